#pragma once

// Delivers one finished ESC/POS stream to one kitchen printer, unchanged and once: as a RAW job
// through the station's print spooler or over TCP to a network printer.

#include "station/core/Errors.h"
#include "station/platform/PrintSpooler.h"
#include "station/printing/KitchenPrintTarget.h"

#include <chrono>
#include <memory>
#include <optional>

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

namespace station {

// The printer was never reached: no connection to it was made, or the spooler started no job.
// Nothing of the bytes can print, so they may go to another target without printing twice.
// cause() keeps the system's own text of why, where the message gives it in the station's words.
class PrinterNotReachedError : public PrintTransportError
{
public:
    explicit PrinterNotReachedError(std::string message, std::string cause = {})
        : PrintTransportError(std::move(message)), m_cause(std::move(cause))
    {
    }
    const std::string &cause() const { return m_cause; }

private:
    std::string m_cause;
};

// What a send that completed says of its printer.
struct PrintDelivery
{
    // The spooler took the bytes into a paused queue: they print once the queue is started.
    bool queuePaused = false;
};

class PrintTransport
{
public:
    virtual ~PrintTransport() = default;
    // Completes when the bytes have been handed over; fails with the transport's error. The
    // transport must outlive the task.
    virtual QCoro::Task<PrintDelivery> send(QByteArray bytes) = 0;
};

struct PrintTransportOptions
{
    // Bounds the connect and, separately, the flush of a network printer.
    std::chrono::milliseconds networkTimeout = std::chrono::seconds(5);
    // Bounds all the spooler's calls of one job together.
    std::chrono::milliseconds spoolerTimeout = kSpoolerBound;
};

inline constexpr const char16_t *kSpoolerDocumentPrefix = u"VAVAre 厨打 ";

// Only builds the transport; nothing is opened. printerName is the back office's name.
std::unique_ptr<PrintTransport> transportForTarget(const KitchenPrintTarget &target,
                                                   const QString &printerName,
                                                   const PrintTransportOptions &options = {});

// Where the printer prints: "网口：host:port", or the spooler's name for its printers and the
// printer's ("Windows：name" on Windows, "打印队列：name" with CUPS).
QString printTargetText(const KitchenPrintTarget &target, const QString &printerName);

// What staff are told of a delivery that went out but will not print yet, none when it prints:
// "打印机「name」已暂停" for a paused queue. printerName is the back office's name.
std::optional<QString> deliveryWarning(const PrintDelivery &delivery, const QString &printerName);

} // namespace station
