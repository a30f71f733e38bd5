#include "station/printing/SpoolerTransport.h"

#include "station/core/Errors.h"

#include <QFuture>
#include <QPromise>

#include <QCoro/QCoroFuture>

#include <exception>
#include <thread>

namespace station {

namespace {

// The worker hands its failure back as the exception object itself: a future would turn any
// exception that is not a QException into a QUnhandledException and lose its type and message.
template <class T> struct WorkerResult
{
    T value{};
    std::exception_ptr error;
};

// Each call runs on a detached thread of its own, not on Qt's global pool: the application waits
// for that pool's threads when it ends, so a spooler that hangs would hold the station's exit
// until its own bound, past the bound a stop gives its tickets. A detached thread ends with the
// process; it holds only copies of what it was given.
// Not a coroutine itself: g++ 12 destroys a lambda handed to a coroutine by value twice.
template <class T, class F> QFuture<WorkerResult<T>> startOnWorker(F function)
{
    QPromise<WorkerResult<T>> promise;
    QFuture<WorkerResult<T>> future = promise.future();
    promise.start();
    std::thread([promise = std::move(promise), function = std::move(function)]() mutable {
        WorkerResult<T> r;
        try {
            r.value = function();
        } catch (...) {
            r.error = std::current_exception();
        }
        promise.addResult(std::move(r));
        promise.finish();
    }).detach();
    return future;
}

template <class T> T valueOrThrow(WorkerResult<T> result)
{
    if (result.error)
        std::rethrow_exception(result.error);
    return std::move(result.value);
}

} // namespace

PrintDelivery printRawToWindowsPrinter(const QString &windowsPrinterName,
                                       const QString &documentName, const QByteArray &bytes,
                                       std::chrono::milliseconds timeout)
{
    try {
        return PrintDelivery{
            spoolRawJob(windowsPrinterName, documentName, bytes, timeout).queuePaused};
    } catch (const SpoolerJobNotStartedError &e) {
        throw PrinterNotReachedError(e.what(), e.cause());
    } catch (const SpoolerError &e) {
        throw PrintTransportError(e.what());
    }
}

QCoro::Task<PrintDelivery> SpoolerTransport::sendViaSpooler(QByteArray bytes) const
{
    // Copies for the worker: it shares nothing with this object, which the caller may drop.
    QFuture<WorkerResult<PrintDelivery>> job = startOnWorker<PrintDelivery>(
        [name = windowsPrinterName, document = documentName, bytes = std::move(bytes),
         timeout = timeout] { return printRawToWindowsPrinter(name, document, bytes, timeout); });
    WorkerResult<PrintDelivery> result = co_await job;
    co_return valueOrThrow(std::move(result));
}

QStringList listWindowsPrinters(std::chrono::milliseconds timeout)
{
    return installedPrinterNames(timeout);
}

QCoro::Task<QStringList> listWindowsPrintersInBackground(std::chrono::milliseconds timeout)
{
    QFuture<WorkerResult<QStringList>> listing =
        startOnWorker<QStringList>([timeout] { return listWindowsPrinters(timeout); });
    WorkerResult<QStringList> result = co_await listing;
    co_return valueOrThrow(std::move(result));
}

} // namespace station
