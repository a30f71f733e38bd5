#pragma once

// A kitchen printer reached through the station's print spooler, as one RAW job per send, all
// its spooler calls within one bound. The spooler calls run on a worker thread; the UI thread
// only awaits them.

#include "station/platform/PrintSpooler.h"
#include "station/printing/PrintTransport.h"

#include <QStringList>

#include <QCoro/QCoroTask>

namespace station {

class SpoolerTransport : public PrintTransport
{
public:
    SpoolerTransport(QString windowsPrinterName, QString documentName,
                     std::chrono::milliseconds timeout = kSpoolerBound)
        : windowsPrinterName(std::move(windowsPrinterName)), documentName(std::move(documentName)),
          timeout(timeout)
    {
    }

    QCoro::Task<PrintDelivery> send(QByteArray bytes) override
    {
        return sendViaSpooler(std::move(bytes));
    }
    QCoro::Task<PrintDelivery> sendViaSpooler(QByteArray bytes) const;

    QString windowsPrinterName;
    QString documentName;
    std::chrono::milliseconds timeout;
};

// The RAW job itself; blocks, so it runs on a worker. Fails with a PrintTransportError, a
// PrinterNotReachedError when the spooler started no job.
PrintDelivery printRawToWindowsPrinter(const QString &windowsPrinterName,
                                       const QString &documentName, const QByteArray &bytes,
                                       std::chrono::milliseconds timeout = kSpoolerBound);

// The installed printers in the spooler's order; empty when the spooler refuses the listing or
// does not answer within the bound.
QStringList listWindowsPrinters(std::chrono::milliseconds timeout = kSpoolerBound);
// listWindowsPrinters on a worker thread.
QCoro::Task<QStringList>
listWindowsPrintersInBackground(std::chrono::milliseconds timeout = kSpoolerBound);

} // namespace station
