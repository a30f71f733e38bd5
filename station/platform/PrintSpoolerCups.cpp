// The spooler on Linux: CUPS. Each call opens its own connection to the scheduler named by the
// client configuration (CUPS_SERVER, client.conf), so no connection outlives one job and no
// libcups per-thread default connection is left behind on the worker. Every wait on that
// connection, the connect included, ends by one deadline per call, so a scheduler that accepts
// but never answers holds a job for the bound and no longer.

#ifndef _WIN32

#include "station/platform/BoundText.h"
#include "station/platform/PrintSpooler.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string.h>

#include <cups/cups.h>

namespace station {

namespace {

using SteadyClock = std::chrono::steady_clock;

// How often a wait looks at the deadline.
constexpr double kWaitSliceSeconds = 0.1;

struct HttpCloser
{
    void operator()(http_t *http) const { httpClose(http); }
};
using HttpConnection = std::unique_ptr<http_t, HttpCloser>;

QString codeText(ipp_status_t status)
{
    return QString::number(static_cast<int>(status));
}

[[noreturn]] void fail(const QString &text, bool jobStarted = true, const QString &cause = {})
{
    if (!jobStarted)
        throw SpoolerJobNotStartedError(text.toStdString(), cause.toStdString());
    throw SpoolerError(text.toStdString(), cause.toStdString());
}

// The system's text of a failed connect in the station's words, none for a text not known here.
// libcups gives strerror's text, in the process's locale, which strerror_r gives here too. It
// reports a scheduler that is not running at a TCP address as "Host is down" (EHOSTDOWN).
std::optional<QString> connectFailureWords(const QString &systemText)
{
    struct Known
    {
        int code;
        const char16_t *words;
    };
    static const Known kKnown[] = {
        {EHOSTDOWN, u"打印服务未运行或地址不可达"},
        {ECONNREFUSED, u"连接被拒绝"},
        {EHOSTUNREACH, u"主机不可达"},
        {ENETUNREACH, u"网络不可达"},
        {ENETDOWN, u"网络未连接"},
        {ETIMEDOUT, u"连接超时"},
        {ENOENT, u"打印服务未运行"},
        {EACCES, u"没有访问权限"},
        {ECONNRESET, u"连接被重置"},
    };
    for (const Known &known : kKnown) {
        char buffer[256];
        if (systemText == QString::fromLocal8Bit(strerror_r(known.code, buffer, sizeof(buffer))))
            return QString::fromUtf16(known.words);
    }
    return std::nullopt;
}

// One connection to the scheduler and the deadline of everything asked on it.
class SchedulerSession
{
public:
    explicit SchedulerSession(std::chrono::milliseconds bound)
        : m_bound(bound), m_deadline(SteadyClock::now() + bound)
    {
        const QString server = QString::fromUtf8(cupsServer());
        // A local socket path has no port.
        m_address = server.startsWith(QLatin1Char('/'))
                        ? server
                        : server + QLatin1Char(':') + QString::number(ippPort());
        const int connectMs = static_cast<int>(std::max<std::int64_t>(bound.count(), 1));
        m_http.reset(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                                  connectMs, nullptr));
        if (m_http)
            httpSetTimeout(m_http.get(), kWaitSliceSeconds, &SchedulerSession::keepWaiting, this);
        else
            m_connectFailure = QString::fromUtf8(cupsLastErrorString());
    }
    SchedulerSession(const SchedulerSession &) = delete;
    SchedulerSession &operator=(const SchedulerSession &) = delete;

    http_t *http() const { return m_http.get(); }
    bool expired() const { return m_expired; }
    // libcups's own text of why no connection was made; empty once connected.
    const QString &connectFailure() const { return m_connectFailure; }

    // "打印服务未响应：" with the cause: no connection, or no answer within the bound.
    QString unansweredText() const
    {
        if (!m_http) {
            const std::optional<QString> words = connectFailureWords(m_connectFailure);
            if (!words)
                return QStringLiteral("打印服务未响应\uFF1A无法连接 %1").arg(m_address);
            return QStringLiteral("打印服务未响应\uFF1A无法连接 %1（%2）").arg(m_address, *words);
        }
        return QStringLiteral("打印服务未响应\uFF1A%1 在 %2内没有应答")
            .arg(m_address, boundText(m_bound));
    }

private:
    // libcups asks after every slice of a wait: 1 to wait on, 0 to give up.
    static int keepWaiting(http_t *, void *data)
    {
        auto *self = static_cast<SchedulerSession *>(data);
        if (SteadyClock::now() < self->m_deadline)
            return 1;
        self->m_expired = true;
        return 0;
    }

    std::chrono::milliseconds m_bound;
    SteadyClock::time_point m_deadline;
    QString m_address;
    QString m_connectFailure;
    HttpConnection m_http;
    bool m_expired = false;
};

// What the scheduler's refusal says, for the statuses staff can act on; none for the others.
std::optional<QString> refusalText(const QString &printerName, ipp_status_t status)
{
    switch (status) {
    case IPP_STATUS_ERROR_NOT_FOUND:
        return QStringLiteral("找不到打印机「%1」(%2)").arg(printerName, codeText(status));
    case IPP_STATUS_ERROR_SERVICE_UNAVAILABLE:
        return QStringLiteral("打印机「%1」的打印服务不可用(%2)")
            .arg(printerName, codeText(status));
    case IPP_STATUS_ERROR_NOT_ACCEPTING_JOBS:
        return QStringLiteral("打印机「%1」不接受打印任务(%2)").arg(printerName, codeText(status));
    case IPP_STATUS_ERROR_FORBIDDEN:
    case IPP_STATUS_ERROR_NOT_AUTHENTICATED:
    case IPP_STATUS_ERROR_NOT_AUTHORIZED:
        return QStringLiteral("打印服务拒绝了打印机「%1」的任务(%2)")
            .arg(printerName, codeText(status));
    default:
        return std::nullopt;
    }
}

// A step of the job failed with status: no answer in time, a refusal by name, or the step's own
// text with the code. jobStarted is false only while the scheduler certainly holds no job of it.
[[noreturn]] void failStep(const SchedulerSession &session, const QString &printerName,
                           ipp_status_t status, const char16_t *stepText, bool jobStarted)
{
    if (session.expired())
        fail(session.unansweredText(), jobStarted);
    if (std::optional<QString> refusal = refusalText(printerName, status))
        fail(*refusal, jobStarted);
    fail(QStringLiteral("打印机「%1」%2(%3)")
             .arg(printerName, QString::fromUtf16(stepText), codeText(status)),
         jobStarted);
}

struct QueueAnswer
{
    ipp_status_t status = IPP_STATUS_OK;
    bool stopped = false;
};

// The scheduler's answer to Get-Printer-Attributes for the queue, as a job's requests name it,
// with the queue's state.
QueueAnswer queueStatus(http_t *http, const QByteArray &name)
{
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof(uri), "ipp", nullptr, "localhost", ippPort(),
                     "/printers/%s", name.constData());
    ipp_t *request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    static const char *const kAttributes[] = {"printer-name", "printer-state"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(std::size(kAttributes)), nullptr, kAttributes);
    ipp_t *response = cupsDoRequest(http, request, "/");
    QueueAnswer answer;
    answer.status = cupsLastError();
    if (ipp_attribute_t *state = ippFindAttribute(response, "printer-state", IPP_TAG_ENUM))
        answer.stopped = ippGetInteger(state, 0) == IPP_PSTATE_STOPPED;
    ippDelete(response);
    return answer;
}

} // namespace

SpooledJob spoolRawJob(const QString &printerName, const QString &documentName,
                       const QByteArray &bytes, std::chrono::milliseconds bound)
{
    const QByteArray name = printerName.toUtf8();
    const QByteArray title = documentName.toUtf8();
    SchedulerSession session(bound);
    http_t *http = session.http();
    if (!http)
        fail(session.unansweredText(), false, session.connectFailure());

    // Asked first, as opening a printer is: the scheduler answers a job for a queue it does not
    // have only with a generic error, and staff need to see that the name is wrong. Asked on this
    // connection: libcups's own look-up falls back to the default connection, which no deadline
    // bounds. A stopped queue still takes the job and holds it: its state is asked here too.
    const QueueAnswer queue = queueStatus(http, name);
    if (queue.status > IPP_STATUS_OK_EVENTS_COMPLETE)
        failStep(session, printerName, queue.status, u"无法开始打印", false);

    const int job = cupsCreateJob(http, name.constData(), title.constData(), 0, nullptr);
    // Refused, the job does not exist; unanswered, the scheduler may have made it.
    if (job == 0)
        failStep(session, printerName, cupsLastError(), u"无法开始打印", session.expired());

    if (cupsStartDocument(http, name.constData(), job, title.constData(), CUPS_FORMAT_RAW, 1) !=
        HTTP_STATUS_CONTINUE) {
        const ipp_status_t status = cupsLastError();
        // The job exists but holds no document; left alone it would wait in the queue for one.
        // Past the deadline this gives up at once, like every other wait.
        cupsCancelJob2(http, name.constData(), job, 0);
        failStep(session, printerName, status, u"无法开始打印", true);
    }

    const http_status_t written =
        bytes.isEmpty()
            ? HTTP_STATUS_CONTINUE
            : cupsWriteRequestData(http, bytes.constData(), static_cast<size_t>(bytes.size()));
    // The document is always finished, also after a failed write, so that the scheduler ends the
    // request; its answer says whether the job as a whole was taken.
    const ipp_status_t finished = cupsFinishDocument(http, name.constData());
    if (written != HTTP_STATUS_CONTINUE || finished > IPP_STATUS_OK_EVENTS_COMPLETE)
        failStep(session, printerName,
                 finished > IPP_STATUS_OK_EVENTS_COMPLETE ? finished : cupsLastError(), u"写入失败",
                 true);
    return SpooledJob{queue.stopped};
}

QString spoolerPrinterKindLabel()
{
    return QStringLiteral("打印队列");
}

QString spoolerPrinterPrefix()
{
    return QStringLiteral("打印队列");
}

QStringList installedPrinterNames(std::chrono::milliseconds bound)
{
    QStringList names;
    SchedulerSession session(bound);
    if (!session.http())
        return names;
    cups_dest_t *dests = nullptr;
    const int count = cupsGetDests2(session.http(), &dests);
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
