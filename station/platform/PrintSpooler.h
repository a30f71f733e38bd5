#pragma once

// The station's print spooler: RAW jobs and the list of installed printers. The Linux build
// speaks to CUPS, the Windows build to winspool. Every call blocks on the spooler, so callers run
// it on a worker thread; nothing here touches state shared with another thread.

#include <chrono>
#include <stdexcept>
#include <string>

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace station {

// A job the spooler did not take; what() is the text staff are shown, with the spooler's code,
// in the station's words. cause() keeps the system's own text where one was translated, for the
// log; empty otherwise.
class SpoolerError : public std::runtime_error
{
public:
    explicit SpoolerError(const std::string &text, std::string cause = {})
        : std::runtime_error(text), m_cause(std::move(cause))
    {
    }
    const std::string &cause() const { return m_cause; }

private:
    std::string m_cause;
};

// A job the spooler never started (it could not be reached, has no such queue, or refused the
// job): nothing of it can print.
class SpoolerJobNotStartedError : public SpoolerError
{
public:
    using SpoolerError::SpoolerError;
};

// How long one job or one printer listing may take with the spooler, all its calls together.
inline constexpr std::chrono::milliseconds kSpoolerBound = std::chrono::seconds(10);

// What the spooler said of the queue that took a job.
struct SpooledJob
{
    // The queue is paused (stopped by staff, or by the spooler after a failure of its printer):
    // the job waits in it and prints once the queue is started again.
    bool queuePaused = false;
};

// Hands bytes unchanged to printerName as one RAW job titled documentName, within bound. Throws
// SpoolerJobNotStartedError for what fails before a job exists, else SpoolerError, with
// "打印服务未响应：" and the cause when the spooler cannot be reached or does not answer in time;
// "找不到打印机「name」(code)" when it has no such queue; a text naming the spooler's status with
// its code when it refuses the job (its service unavailable, the queue not accepting jobs, the job
// refused), else "打印机「name」无法开始打印(code)" or "打印机「name」写入失败(code)".
SpooledJob spoolRawJob(const QString &printerName, const QString &documentName,
                       const QByteArray &bytes, std::chrono::milliseconds bound = kSpoolerBound);

// What staff call a printer of this platform's spooler: "Windows 打印机" on Windows, "打印队列"
// where CUPS's queues are the printers.
QString spoolerPrinterKindLabel();
// The same, short, before a printer's name: "Windows" on Windows, "打印队列" with CUPS.
QString spoolerPrinterPrefix();

// The printers installed on the station, in the spooler's order; empty when the spooler cannot
// be asked or does not answer within bound.
QStringList installedPrinterNames(std::chrono::milliseconds bound = kSpoolerBound);

} // namespace station
