#include "station/printing/SpoolerTransport.h"

#include "station/core/Errors.h"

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

// Not a coroutine itself: g++ 12 destroys a lambda handed to a coroutine by value twice.
template <class T, class F> QFuture<WorkerResult<T>> startOnWorker(F function)
{
    return QtConcurrent::run([function = std::move(function)]() {
        WorkerResult<T> r;
        try {
            r.value = function();
        } catch (...) {
            r.error = std::current_exception();
        }
        return r;
    });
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
