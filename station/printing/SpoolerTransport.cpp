#include "station/printing/SpoolerTransport.h"

#include "station/core/Errors.h"
#include "station/platform/PrintSpooler.h"

#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

#include <exception>

namespace station {

namespace {

// The worker hands its failure back as the exception object itself: Qt Concurrent would turn any
// exception that is not a QException into a QUnhandledException and lose its type and message.
template <class T> struct WorkerResult
{
    T value{};
    std::exception_ptr error;
};

template <class T, class F> QCoro::Task<T> runOnWorker(F function)
{
    WorkerResult<T> result = co_await QtConcurrent::run([function]() {
        WorkerResult<T> r;
        try {
            r.value = function();
        } catch (...) {
            r.error = std::current_exception();
        }
        return r;
    });
    if (result.error)
        std::rethrow_exception(result.error);
    co_return std::move(result.value);
}

} // namespace

void printRawToWindowsPrinter(const QString &windowsPrinterName, const QString &documentName,
                              const QByteArray &bytes)
{
    try {
        spoolRawJob(windowsPrinterName, documentName, bytes);
    } catch (const SpoolerError &e) {
        throw PrintTransportError(e.what());
    }
}

QCoro::Task<void> SpoolerTransport::sendViaSpooler(QByteArray bytes) const
{
    // Copies for the worker: it shares nothing with this object, which the caller may drop.
    co_await runOnWorker<bool>([name = windowsPrinterName, document = documentName, bytes = std::move(bytes)] {
        printRawToWindowsPrinter(name, document, bytes);
        return true;
    });
}

QStringList listWindowsPrinters()
{
    return installedPrinterNames();
}

QCoro::Task<QStringList> listWindowsPrintersInBackground()
{
    co_return co_await runOnWorker<QStringList>([] { return listWindowsPrinters(); });
}

} // namespace station
