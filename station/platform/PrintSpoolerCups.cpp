// The spooler on Linux: CUPS. Each call opens its own connection to the scheduler named by the
// client configuration (CUPS_SERVER, client.conf), so no connection outlives one job and no
// libcups per-thread default connection is left behind on the worker.

#ifndef _WIN32

#include "station/platform/PrintSpooler.h"

#include <memory>

#include <cups/cups.h>

namespace station {

namespace {

struct HttpCloser
{
    void operator()(http_t *http) const { httpClose(http); }
};
using HttpConnection = std::unique_ptr<http_t, HttpCloser>;

constexpr int kSchedulerConnectMs = 30000;

HttpConnection connectToScheduler()
{
    return HttpConnection(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC,
                                       cupsEncryption(), 1, kSchedulerConnectMs, nullptr));
}

QString codeText(ipp_status_t status)
{
    return QString::number(static_cast<int>(status));
}

[[noreturn]] void fail(const QString &text)
{
    throw SpoolerError(text.toStdString());
}

} // namespace

void spoolRawJob(const QString &printerName, const QString &documentName, const QByteArray &bytes)
{
    const QByteArray name = printerName.toUtf8();
    const QByteArray title = documentName.toUtf8();
    HttpConnection http = connectToScheduler();
    if (!http)
        fail(QStringLiteral("找不到打印机「%1」(%2)")
                 .arg(printerName, codeText(IPP_STATUS_ERROR_SERVICE_UNAVAILABLE)));

    // Asked first, as opening a printer is: the scheduler answers a job for a queue it does not
    // have only with a generic error, and staff need to see that the name is wrong.
    cups_dest_t *dest = cupsGetNamedDest(http.get(), name.constData(), nullptr);
    if (!dest) {
        const ipp_status_t status = cupsLastError();
        fail(QStringLiteral("找不到打印机「%1」(%2)")
                 .arg(printerName,
                      codeText(status == IPP_STATUS_OK ? IPP_STATUS_ERROR_NOT_FOUND : status)));
    }
    cupsFreeDests(1, dest);

    const int job = cupsCreateJob(http.get(), name.constData(), title.constData(), 0, nullptr);
    if (job == 0)
        fail(QStringLiteral("打印机「%1」无法开始打印(%2)")
                 .arg(printerName, codeText(cupsLastError())));

    if (cupsStartDocument(http.get(), name.constData(), job, title.constData(), CUPS_FORMAT_RAW,
                          1) != HTTP_STATUS_CONTINUE) {
        const ipp_status_t status = cupsLastError();
        // The job exists but holds no document; left alone it would wait in the queue for one.
        cupsCancelJob2(http.get(), name.constData(), job, 0);
        fail(QStringLiteral("打印机「%1」无法开始打印(%2)").arg(printerName, codeText(status)));
    }

    const http_status_t written = bytes.isEmpty()
                                      ? HTTP_STATUS_CONTINUE
                                      : cupsWriteRequestData(http.get(), bytes.constData(),
                                                             static_cast<size_t>(bytes.size()));
    // The document is always finished, also after a failed write, so that the scheduler ends the
    // request; its answer says whether the job as a whole was taken.
    const ipp_status_t finished = cupsFinishDocument(http.get(), name.constData());
    if (written != HTTP_STATUS_CONTINUE || finished > IPP_STATUS_OK_EVENTS_COMPLETE) {
        const ipp_status_t status =
            finished > IPP_STATUS_OK_EVENTS_COMPLETE ? finished : cupsLastError();
        fail(QStringLiteral("打印机「%1」写入失败(%2)").arg(printerName, codeText(status)));
    }
}

QStringList installedPrinterNames()
{
    QStringList names;
    HttpConnection http = connectToScheduler();
    if (!http)
        return names;
    cups_dest_t *dests = nullptr;
    const int count = cupsGetDests2(http.get(), &dests);
    for (int i = 0; i < count; ++i) {
        QString name = QString::fromUtf8(dests[i].name);
        // An instance is printed to as "queue/instance".
        if (dests[i].instance)
            name += QLatin1Char('/') + QString::fromUtf8(dests[i].instance);
        names.append(name);
    }
    cupsFreeDests(count, dests);
    return names;
}

} // namespace station

#endif
