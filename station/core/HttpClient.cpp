#include "station/core/HttpClient.h"

#include "station/core/Clock.h"
#include "station/core/CoreLogging.h"
#include "station/core/HttpProxy.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <coroutine>
#include <map>
#include <mutex>

#include <curl/curl.h>
#include <openssl/ssl.h>

namespace station {

namespace {

// Answers above this size are cut off as a failure rather than filling the memory.
constexpr qsizetype kMaxResponseBytes = 64 * 1024 * 1024;

void initCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

TransportFailure failureOf(CURLcode code)
{
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
        return TransportFailure::connect;
    case CURLE_OPERATION_TIMEDOUT:
        return TransportFailure::timeout;
    case CURLE_SSL_CERTPROBLEM:
        return TransportFailure::clientCertificate;
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
        return TransportFailure::connectionLost;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        return TransportFailure::peerUntrusted;
    case CURLE_PROXY:
        return TransportFailure::proxyRefused;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_USE_SSL_FAILED:
        return TransportFailure::tls;
    default:
        return TransportFailure::other;
    }
}

// What the detail curl gives of a failed SOCKS handshake says was refused.
SocksRefusal socksRefusalOf(long detail)
{
    switch (detail) {
    case CURLPX_NO_AUTH:
    case CURLPX_USER_REJECTED:
    case CURLPX_LONG_USER:
    case CURLPX_LONG_PASSWD:
        return SocksRefusal::login;
    case CURLPX_REPLY_NOT_ALLOWED:
    case CURLPX_REPLY_COMMAND_NOT_SUPPORTED:
    case CURLPX_REPLY_ADDRESS_TYPE_NOT_SUPPORTED:
    case CURLPX_REQUEST_FAILED:
        return SocksRefusal::server;
    case CURLPX_REPLY_GENERAL_SERVER_FAILURE:
    case CURLPX_REPLY_NETWORK_UNREACHABLE:
    case CURLPX_REPLY_HOST_UNREACHABLE:
    case CURLPX_REPLY_CONNECTION_REFUSED:
    case CURLPX_REPLY_TTL_EXPIRED:
        return SocksRefusal::unreachable;
    default:
        return SocksRefusal::other;
    }
}

// The fatal alerts by which a TLS server refuses the client's certificate, once it has asked
// for one, with the names TLS gives them.
const char *certificateRefusalName(int alert)
{
    switch (alert) {
    case SSL_AD_HANDSHAKE_FAILURE:
        return "handshake failure";
    case SSL_AD_BAD_CERTIFICATE:
        return "bad certificate";
    case SSL_AD_CERTIFICATE_REVOKED:
        return "certificate revoked";
    case SSL_AD_CERTIFICATE_EXPIRED:
        return "certificate expired";
    case SSL_AD_UNKNOWN_CA:
        return "unknown ca";
    case SSL_AD_CERTIFICATE_REQUIRED:
        return "certificate required";
    default:
        return nullptr;
    }
}

// Any fatal alert by the name TLS gives it.
QString alertName(int alert)
{
    if (const char *refusal = certificateRefusalName(alert))
        return QString::fromLatin1(refusal);
    switch (alert) {
    case SSL_AD_UNEXPECTED_MESSAGE:
        return QStringLiteral("unexpected message");
    case SSL_AD_BAD_RECORD_MAC:
        return QStringLiteral("bad record mac");
    case SSL_AD_RECORD_OVERFLOW:
        return QStringLiteral("record overflow");
    case SSL_AD_UNSUPPORTED_CERTIFICATE:
        return QStringLiteral("unsupported certificate");
    case SSL_AD_CERTIFICATE_UNKNOWN:
        return QStringLiteral("certificate unknown");
    case SSL_AD_ILLEGAL_PARAMETER:
        return QStringLiteral("illegal parameter");
    case SSL_AD_ACCESS_DENIED:
        return QStringLiteral("access denied");
    case SSL_AD_DECODE_ERROR:
        return QStringLiteral("decode error");
    case SSL_AD_DECRYPT_ERROR:
        return QStringLiteral("decrypt error");
    case SSL_AD_PROTOCOL_VERSION:
        return QStringLiteral("protocol version");
    case SSL_AD_INSUFFICIENT_SECURITY:
        return QStringLiteral("insufficient security");
    case SSL_AD_INTERNAL_ERROR:
        return QStringLiteral("internal error");
    case SSL_AD_INAPPROPRIATE_FALLBACK:
        return QStringLiteral("inappropriate fallback");
    case SSL_AD_MISSING_EXTENSION:
        return QStringLiteral("missing extension");
    case SSL_AD_UNSUPPORTED_EXTENSION:
        return QStringLiteral("unsupported extension");
    case SSL_AD_UNRECOGNIZED_NAME:
        return QStringLiteral("unrecognized name");
    case SSL_AD_NO_APPLICATION_PROTOCOL:
        return QStringLiteral("no application protocol");
    default:
        return QStringLiteral("TLS %1").arg(alert);
    }
}

// What one TLS session of a transfer heard from its peer: the first fatal alert, and whether the
// peer asked for a client certificate. Its TLS context holds it for as long as the connection
// lives, which may be longer than the transfer that opened it.
struct TlsPeer
{
    int alert = -1;
    bool certificateRequested = false;
};

void freeTlsPeerSlot(void *, void *slot, CRYPTO_EX_DATA *, int, long, void *)
{
    delete static_cast<std::shared_ptr<TlsPeer> *>(slot);
}

int tlsPeerIndex()
{
    static const int index =
        SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, &freeTlsPeerSlot);
    return index;
}

TlsPeer *tlsPeerOf(const SSL *ssl)
{
    auto *slot = static_cast<std::shared_ptr<TlsPeer> *>(
        SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), tlsPeerIndex()));
    return slot ? slot->get() : nullptr;
}

// OpenSSL tells every alert it reads here, in the handshake or, under TLS 1.3, at the first read
// after it; the transfer's error says only that reading failed.
void tlsInfoCallback(const SSL *ssl, int where, int value)
{
    // Only alerts read from the peer: the bits of SSL_CB_READ_ALERT include the alert bit that
    // our own (written) alerts carry too.
    if ((where & SSL_CB_READ_ALERT) != SSL_CB_READ_ALERT || (value >> 8) != SSL3_AL_FATAL)
        return;
    TlsPeer *peer = tlsPeerOf(ssl);
    if (peer && peer->alert < 0)
        peer->alert = value & 0xff;
}

// Every handshake message read passes here, TLS 1.3's encrypted ones decrypted: a
// CertificateRequest is the peer asking for the client's certificate.
void tlsMessageCallback(int written, int, int contentType, const void *bytes, size_t size, SSL *ssl,
                        void *)
{
    if (written || contentType != SSL3_RT_HANDSHAKE || size == 0 ||
        static_cast<const unsigned char *>(bytes)[0] != SSL3_MT_CERTIFICATE_REQUEST)
        return;
    if (TlsPeer *peer = tlsPeerOf(ssl))
        peer->certificateRequested = true;
}

bool isTokenChar(char c)
{
    if (c >= 'a' && c <= 'z')
        return true;
    if (c >= 'A' && c <= 'Z')
        return true;
    if (c >= '0' && c <= '9')
        return true;
    return QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

void checkHeader(const QByteArray &name, const QByteArray &value)
{
    if (name.isEmpty())
        throw ArgumentError("HTTP header without a name");
    for (char c : name)
        if (!isTokenChar(c))
            throw ArgumentError("HTTP header name holds a character that is not allowed: " +
                                name.toStdString());
    for (char c : value) {
        auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && u != '\t') || u == 0x7f)
            throw ArgumentError("HTTP header " + name.toStdString() + " holds a control character");
    }
}

} // namespace

QByteArray HttpResponse::header(const QByteArray &lowerName) const
{
    auto it = headers.find(lowerName);
    return it == headers.end() ? QByteArray() : it->second;
}

struct Transfer
{
    CURL *easy = nullptr;
    curl_slist *headerList = nullptr;
    HttpRequest request;
    HttpResponse response;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    bool tooLarge = false;
    bool done = false;
    std::coroutine_handle<> waiter;

    // All three time-outs are ours, not curl's, so that they read the client's clock: the whole
    // exchange from the start, the wait for the headers and the longest silence once the
    // connection stands. The timer only wakes the transfer to compare the clock with them.
    enum class Bound { whole, headers, silence };
    std::shared_ptr<const Clock> clock;
    QTimer wakeTimer;
    std::int64_t startedAt = 0;
    std::int64_t connectedAt = 0;
    std::int64_t lastActivity = 0;
    // The client's count of answer bytes; callbacks come only while the client holds the transfer.
    std::int64_t *receivedTotal = nullptr;
    bool connected = false;
    bool headersDone = false;
    int lastStatus = 0;
    curl_off_t lastUploaded = 0;
    bool writtenReported = false;
    // The proxy chosen for the request; through one reached over TLS, the first TLS session of
    // the connection is the proxy's own and the server's is the next, inside the tunnel.
    QString proxy;
    std::shared_ptr<TlsPeer> serverTls = std::make_shared<TlsPeer>();
    std::shared_ptr<TlsPeer> proxyTls = std::make_shared<TlsPeer>();
    int tlsSessions = 0;
    // The session begun last is the one a TLS failure was on: the first failure ends the transfer.
    bool lastTlsAtProxy = false;

    ~Transfer()
    {
        if (easy)
            curl_easy_cleanup(easy);
        if (headerList)
            curl_slist_free_all(headerList);
    }

    void touch()
    {
        if (connected)
            lastActivity = clock->steadyMilliseconds();
    }

    // The time-out that falls due first, with its time on the clock.
    std::optional<std::pair<std::int64_t, Bound>> nearestBound() const
    {
        std::vector<std::pair<std::int64_t, Bound>> bounds;
        if (request.totalTimeout.count() > 0)
            bounds.push_back({startedAt + request.totalTimeout.count(), Bound::whole});
        if (connected && !headersDone && request.headerTimeout.count() > 0)
            bounds.push_back({connectedAt + request.headerTimeout.count(), Bound::headers});
        if (connected && request.receiveTimeout.count() > 0)
            bounds.push_back({lastActivity + request.receiveTimeout.count(), Bound::silence});
        if (bounds.empty())
            return std::nullopt;
        return *std::min_element(bounds.begin(), bounds.end());
    }

    // Bytes moving and headers ending only put the bounds off, so the timer may wake early and
    // is then set again for what is left.
    void wakeAtNearestBound()
    {
        const auto nearest = nearestBound();
        if (!nearest) {
            wakeTimer.stop();
            return;
        }
        const std::int64_t left = nearest->first - clock->steadyMilliseconds();
        wakeTimer.start(std::chrono::milliseconds(std::max<std::int64_t>(left, 0)));
    }

    void reportWritten()
    {
        if (writtenReported || !request.onRequestWritten)
            return;
        writtenReported = true;
        try {
            request.onRequestWritten();
        } catch (const std::exception &e) {
            qCWarning(lcHttp) << "the request-written hook failed:" << e.what();
        }
    }

    // Resumes the waiting coroutine from the event loop, never from inside curl.
    void finish()
    {
        wakeTimer.stop();
        done = true;
        if (auto h = std::exchange(waiter, {})) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [h] { h.resume(); }, Qt::QueuedConnection);
        }
    }
};

// Holds a plain pointer: the awaiting frame owns the transfer. (g++ 12 can destroy a
// co_await operand temporary twice, which would drop an owning copy's count once too often.)
struct TransferAwaiter
{
    Transfer *transfer;
    bool await_ready() const noexcept { return transfer->done; }
    void await_suspend(std::coroutine_handle<> h) noexcept { transfer->waiter = h; }
    void await_resume() const noexcept {}
};

struct HttpClient::Impl
{
    struct SocketWatch
    {
        QSocketNotifier *read = nullptr;
        QSocketNotifier *write = nullptr;
    };

    HttpClient *owner;
    std::shared_ptr<const Clock> clock;
    std::int64_t received = 0;
    CURLM *multi = nullptr;
    QTimer timer;
    std::map<curl_socket_t, SocketWatch> sockets;
    std::map<CURL *, std::shared_ptr<Transfer>> transfers;
    bool closing = false;

    Impl(HttpClient *o, std::shared_ptr<const Clock> c)
        : owner(o), clock(c ? std::move(c) : std::make_shared<SystemClock>())
    {
        initCurlOnce();
        multi = curl_multi_init();
        curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &Impl::socketCallback);
        curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &Impl::timerCallback);
        curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, owner, [this] { act(CURL_SOCKET_TIMEOUT, 0); });
    }

    ~Impl()
    {
        closing = true;
        timer.stop();
        for (auto &[easy, transfer] : transfers) {
            curl_multi_remove_handle(multi, easy);
            transfer->wakeTimer.disconnect();
            transfer->response.transportError = QStringLiteral("HTTP client closed");
            transfer->finish();
        }
        transfers.clear();
        for (auto &[fd, watch] : sockets) {
            delete watch.read;
            delete watch.write;
        }
        sockets.clear();
        curl_multi_cleanup(multi);
    }

    static int socketCallback(CURL *, curl_socket_t fd, int what, void *userp, void *)
    {
        auto *self = static_cast<Impl *>(userp);
        if (!self->closing)
            self->watchSocket(fd, what);
        return 0;
    }

    static int timerCallback(CURLM *, long timeoutMs, void *userp)
    {
        auto *self = static_cast<Impl *>(userp);
        if (self->closing)
            return 0;
        if (timeoutMs < 0)
            self->timer.stop();
        else
            self->timer.start(static_cast<int>(timeoutMs));
        return 0;
    }

    static void retire(QSocketNotifier *&notifier)
    {
        // The notifier may be the one whose signal is being delivered right now.
        if (notifier) {
            notifier->setEnabled(false);
            notifier->deleteLater();
            notifier = nullptr;
        }
    }

    void watchSocket(curl_socket_t fd, int what)
    {
        SocketWatch &watch = sockets[fd];
        bool wantRead = what == CURL_POLL_IN || what == CURL_POLL_INOUT;
        bool wantWrite = what == CURL_POLL_OUT || what == CURL_POLL_INOUT;
        if (what == CURL_POLL_REMOVE) {
            retire(watch.read);
            retire(watch.write);
            sockets.erase(fd);
            return;
        }
        if (wantRead && !watch.read) {
            watch.read = new QSocketNotifier(static_cast<qintptr>(fd), QSocketNotifier::Read);
            QObject::connect(watch.read, &QSocketNotifier::activated, owner,
                             [this, fd] { act(fd, CURL_CSELECT_IN); });
        } else if (!wantRead) {
            retire(watch.read);
        }
        if (wantWrite && !watch.write) {
            watch.write = new QSocketNotifier(static_cast<qintptr>(fd), QSocketNotifier::Write);
            QObject::connect(watch.write, &QSocketNotifier::activated, owner,
                             [this, fd] { act(fd, CURL_CSELECT_OUT); });
        } else if (!wantWrite) {
            retire(watch.write);
        }
    }

    void act(curl_socket_t fd, int events)
    {
        int running = 0;
        curl_multi_socket_action(multi, fd, events, &running);
        collectFinished();
    }

    void collectFinished()
    {
        int left = 0;
        while (CURLMsg *msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg != CURLMSG_DONE)
                continue;
            CURL *easy = msg->easy_handle;
            CURLcode result = msg->data.result;
            auto it = transfers.find(easy);
            if (it == transfers.end())
                continue;
            std::shared_ptr<Transfer> transfer = it->second;
            transfers.erase(it);
            // An answer means the request went out, however its bytes were reported.
            if (result == CURLE_OK && transfer->connected)
                transfer->reportWritten();
            // A refusal of the certificate is the server's alert after it asked for one: an
            // alert before that (no cipher shared, a protocol version) says nothing of it.
            const TlsPeer &server = *transfer->serverTls;
            const char *refusal = result == CURLE_OK || !server.certificateRequested
                                      ? nullptr
                                      : certificateRefusalName(server.alert);
            if (refusal)
                reportRefusedIfWritten(*transfer);
            long connectStatus = 0;
            curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &connectStatus);
            if (result == CURLE_PROXY) {
                long detail = CURLPX_OK;
                curl_easy_getinfo(easy, CURLINFO_PROXY_ERROR, &detail);
                transfer->response.socksRefusal = socksRefusalOf(detail);
            }
            curl_multi_remove_handle(multi, easy);
            if (result == CURLE_OK) {
                long status = 0;
                curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
                transfer->response.status = static_cast<int>(status);
            } else {
                describeFailure(*transfer, result, refusal, connectStatus);
            }
            transfer->finish();
        }
    }

    static void describeFailure(Transfer &t, CURLcode result, const char *refusal,
                                long connectStatus)
    {
        HttpResponse &r = t.response;
        std::string text = t.tooLarge         ? std::string("answer too large")
                           : t.errorBuffer[0] ? std::string(t.errorBuffer)
                                              : std::string(curl_easy_strerror(result));
        r.status = 0;
        r.transportError = QString::fromStdString(text);
        r.transportFailure = t.tooLarge ? TransportFailure::tooLarge : failureOf(result);
        // The proxy's alert refuses the way there only before the server's session stands;
        // once it does, the request may be through.
        if (t.proxyTls->alert >= 0 && !t.connected) {
            r.transportFailure = TransportFailure::proxyRefused;
            r.refusalAlert = alertName(t.proxyTls->alert);
        } else if (connectStatus >= 300) {
            r.transportFailure = TransportFailure::proxyRefused;
            r.proxyStatus = static_cast<int>(connectStatus);
        } else if (refusal) {
            r.transportFailure = TransportFailure::certificateRefused;
            r.refusalAlert = QString::fromLatin1(refusal);
        } else {
            if (t.serverTls->alert >= 0)
                r.refusalAlert = alertName(t.serverTls->alert);
            if (r.transportFailure == TransportFailure::tls ||
                r.transportFailure == TransportFailure::peerUntrusted)
                r.atProxy = t.lastTlsAtProxy;
            if (r.transportFailure == TransportFailure::connectionLost && !t.connected)
                // Ended before the request could go out: the way there (a proxy) failed.
                r.transportFailure = TransportFailure::connect;
        }
    }

    // A request handed to the server whose TLS alert then refused the client certificate.
    static void reportRefusedIfWritten(Transfer &t)
    {
        if (!t.writtenReported || !t.request.onRequestRefused)
            return;
        try {
            t.request.onRequestRefused();
        } catch (const std::exception &e) {
            qCWarning(lcHttp) << "the request-refused hook failed:" << e.what();
        }
    }

    // Ends a transfer that one of our own time-outs has cut off; runs from a timer or a test,
    // never from inside curl.
    void abort(Transfer *t, const QString &reason)
    {
        auto it = transfers.find(t->easy);
        if (it == transfers.end())
            return;
        std::shared_ptr<Transfer> transfer = it->second;
        transfers.erase(it);
        curl_multi_remove_handle(multi, transfer->easy);
        transfer->response.status = 0;
        transfer->response.transportError = reason;
        transfer->response.transportFailure = TransportFailure::timeout;
        transfer->finish();
    }

    // Runs inside curl, where a transfer cannot be ended: a bound already passed is left to the
    // timer, set to fire at once. Comes once the connection to the server stands: past a
    // proxy's tunnel and the TLS handshake with the server, before the request is sent.
    static int prereqCallback(void *userp, char *, char *, int, int)
    {
        auto *t = static_cast<Transfer *>(userp);
        t->connected = true;
        t->connectedAt = t->clock->steadyMilliseconds();
        t->lastActivity = t->connectedAt;
        t->wakeAtNearestBound();
        return CURL_PREREQFUNC_OK;
    }

    static int progressCallback(void *userp, curl_off_t, curl_off_t, curl_off_t,
                                curl_off_t uploaded)
    {
        auto *t = static_cast<Transfer *>(userp);
        if (uploaded != t->lastUploaded) {
            t->lastUploaded = uploaded;
            t->touch();
        }
        return 0;
    }

    // curl tells here each piece of the request it has handed to the connection. Before prereq
    // that can only be a proxy's CONNECT.
    static int debugCallback(CURL *, curl_infotype type, char *, size_t size, void *userp)
    {
        auto *t = static_cast<Transfer *>(userp);
        if ((type == CURLINFO_HEADER_OUT || type == CURLINFO_DATA_OUT) && size > 0 && t->connected)
            t->reportWritten();
        return 0;
    }

    // curl makes a context for each TLS session of the transfer, the proxy's included, and
    // does not say whose it is: the order does.
    static CURLcode sslContextCallback(CURL *, void *sslContext, void *userp)
    {
        auto *t = static_cast<Transfer *>(userp);
        auto *ctx = static_cast<SSL_CTX *>(sslContext);
        const bool atProxy = isTlsProxy(t->proxy) && t->tlsSessions == 0;
        ++t->tlsSessions;
        t->lastTlsAtProxy = atProxy;
        const int index = tlsPeerIndex();
        if (index < 0)
            return CURLE_OK;
        delete static_cast<std::shared_ptr<TlsPeer> *>(SSL_CTX_get_ex_data(ctx, index));
        SSL_CTX_set_ex_data(ctx, index,
                            new std::shared_ptr<TlsPeer>(atProxy ? t->proxyTls : t->serverTls));
        SSL_CTX_set_info_callback(ctx, &tlsInfoCallback);
        SSL_CTX_set_msg_callback(ctx, &tlsMessageCallback);
        return CURLE_OK;
    }

    void checkBounds(Transfer *t)
    {
        const auto nearest = t->nearestBound();
        const std::int64_t now = clock->steadyMilliseconds();
        if (!nearest || now < nearest->first) {
            t->wakeAtNearestBound();
            return;
        }
        const HttpRequest &r = t->request;
        switch (nearest->second) {
        case Transfer::Bound::whole:
            abort(t, wholeExchangeTimedOut(*t, now - t->startedAt));
            break;
        case Transfer::Bound::headers:
            abort(t, QStringLiteral("Operation timed out: no response headers within %1 ms")
                         .arg(r.headerTimeout.count()));
            break;
        case Transfer::Bound::silence:
            abort(t, QStringLiteral("Operation timed out: no data received for %1 ms")
                         .arg(r.receiveTimeout.count()));
            break;
        }
    }

    // Worded as curl words its own time-out, which bounded the whole exchange before.
    static QString wholeExchangeTimedOut(const Transfer &t, std::int64_t elapsed)
    {
        if (!t.connected)
            return QStringLiteral("Connection timed out after %1 milliseconds").arg(elapsed);
        curl_off_t received = 0;
        curl_off_t expected = -1;
        curl_easy_getinfo(t.easy, CURLINFO_SIZE_DOWNLOAD_T, &received);
        curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
        if (expected >= 0)
            return QStringLiteral("Operation timed out after %1 milliseconds with %2 out of %3 "
                                  "bytes received")
                .arg(elapsed)
                .arg(received)
                .arg(expected);
        return QStringLiteral("Operation timed out after %1 milliseconds with %2 bytes received")
            .arg(elapsed)
            .arg(received);
    }

    static size_t writeCallback(char *data, size_t size, size_t count, void *userp)
    {
        auto *t = static_cast<Transfer *>(userp);
        t->touch();
        size_t n = size * count;
        *t->receivedTotal += static_cast<std::int64_t>(n);
        if (t->response.body.size() + static_cast<qsizetype>(n) > kMaxResponseBytes) {
            t->tooLarge = true;
            return 0;
        }
        t->response.body.append(data, static_cast<qsizetype>(n));
        return n;
    }

    static size_t headerCallback(char *data, size_t size, size_t count, void *userp)
    {
        auto *t = static_cast<Transfer *>(userp);
        size_t n = size * count;
        // A proxy's answer to CONNECT ("200 Connection established") comes before the
        // connection to the server stands: it is not the server's answer.
        if (!t->connected)
            return n;
        t->touch();
        *t->receivedTotal += static_cast<std::int64_t>(n);
        QByteArray line = QByteArray(data, static_cast<qsizetype>(n)).trimmed();
        if (line.startsWith("HTTP/")) {
            t->response.headers.clear(); // a new answer (after an interim one) starts here
            const QList<QByteArray> parts = line.split(' ');
            t->lastStatus = parts.size() > 1 ? parts[1].toInt() : 0;
        } else if (line.isEmpty()) {
            // The blank line ends a header block; an interim 1xx answer is not the answer.
            if (t->lastStatus >= 200 || t->lastStatus == 0)
                t->headersDone = true;
        } else if (qsizetype colon = line.indexOf(':'); colon > 0) {
            t->response.headers[line.left(colon).trimmed().toLower()] =
                line.mid(colon + 1).trimmed();
        }
        return n;
    }

    std::shared_ptr<Transfer> start(HttpRequest request)
    {
        auto t = std::make_shared<Transfer>();
        t->request = std::move(request);
        t->clock = clock;
        t->receivedTotal = &received;
        const HttpRequest &r = t->request;
        t->easy = curl_easy_init();
        if (!t->easy)
            throw HttpTransportError("cannot make an HTTP request");
        CURL *e = t->easy;
        const QByteArray url = r.url.toUtf8();
        curl_easy_setopt(e, CURLOPT_URL, url.constData());
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errorBuffer);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Impl::writeCallback);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Impl::headerCallback);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(r.connectTimeout.count()));
        curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &Impl::prereqCallback);
        curl_easy_setopt(e, CURLOPT_PREREQDATA, t.get());
        curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Impl::progressCallback);
        curl_easy_setopt(e, CURLOPT_XFERINFODATA, t.get());
        curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &Impl::sslContextCallback);
        curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, t.get());
        if (r.onRequestWritten) {
            // The debug callback is the one that tells when request bytes go out; nothing is
            // printed.
            curl_easy_setopt(e, CURLOPT_DEBUGFUNCTION, &Impl::debugCallback);
            curl_easy_setopt(e, CURLOPT_DEBUGDATA, t.get());
            curl_easy_setopt(e, CURLOPT_VERBOSE, 1L);
        }
        Transfer *raw = t.get();
        t->wakeTimer.setSingleShot(true);
        QObject::connect(&t->wakeTimer, &QTimer::timeout, owner, [this, raw] { checkBounds(raw); });
        if (r.method == "POST") {
            curl_easy_setopt(e, CURLOPT_POST, 1L);
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(r.body.size()));
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body.constData());
        } else if (r.method == "GET") {
            curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
        } else {
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.constData());
            if (!r.body.isEmpty()) {
                curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                                 static_cast<curl_off_t>(r.body.size()));
                curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body.constData());
            }
        }
        bool hasAccept = false;
        for (const auto &[name, value] : r.headers) {
            const QByteArray lower = name.toLower();
            if (lower == "accept-encoding") {
                // curl sends this value as the header and decodes what it names.
                curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, value.constData());
                continue;
            }
            if (lower == "accept")
                hasAccept = true;
            // "Name;" is curl's way to send a header with an empty value.
            QByteArray line = value.isEmpty() ? name + ';' : name + ": " + value;
            t->headerList = curl_slist_append(t->headerList, line.constData());
        }
        // No header of curl's own beyond Host and Content-Length.
        t->headerList = curl_slist_append(t->headerList, "Expect:");
        if (!hasAccept)
            t->headerList = curl_slist_append(t->headerList, "Accept:");
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headerList);
        if (!r.clientCertFile.isEmpty()) {
            curl_easy_setopt(e, CURLOPT_SSLCERT, r.clientCertFile.toLocal8Bit().constData());
            curl_easy_setopt(e, CURLOPT_SSLCERTTYPE, "PEM");
        }
        if (!r.clientKeyFile.isEmpty()) {
            curl_easy_setopt(e, CURLOPT_SSLKEY, r.clientKeyFile.toLocal8Bit().constData());
            curl_easy_setopt(e, CURLOPT_SSLKEYTYPE, "PEM");
        }
        if (!r.clientCertPem.isEmpty()) {
            curl_blob blob{const_cast<char *>(r.clientCertPem.constData()),
                           static_cast<size_t>(r.clientCertPem.size()), CURL_BLOB_COPY};
            curl_easy_setopt(e, CURLOPT_SSLCERT_BLOB, &blob);
            curl_easy_setopt(e, CURLOPT_SSLCERTTYPE, "PEM");
        }
        if (!r.clientKeyPem.isEmpty()) {
            curl_blob blob{const_cast<char *>(r.clientKeyPem.constData()),
                           static_cast<size_t>(r.clientKeyPem.size()), CURL_BLOB_COPY};
            curl_easy_setopt(e, CURLOPT_SSLKEY_BLOB, &blob);
            curl_easy_setopt(e, CURLOPT_SSLKEYTYPE, "PEM");
        }
        if (!r.caFile.isEmpty()) {
            curl_easy_setopt(e, CURLOPT_CAINFO, r.caFile.toLocal8Bit().constData());
            curl_easy_setopt(e, CURLOPT_PROXY_CAINFO, r.caFile.toLocal8Bit().constData());
        }
        // The proxy is ours to choose, so that we know whose TLS session is whose; an empty one
        // is none, and no_proxy has been applied already.
        t->proxy = proxyForUrl(r.url);
        curl_easy_setopt(e, CURLOPT_PROXY, t->proxy.toUtf8().constData());
        curl_easy_setopt(e, CURLOPT_NOPROXY, "");
        if (r.freshConnection)
            curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
        if (r.forbidReuse)
            curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
        transfers[e] = t;
        t->startedAt = clock->steadyMilliseconds();
        if (curl_multi_add_handle(multi, e) != CURLM_OK) {
            transfers.erase(e);
            throw HttpTransportError("cannot start an HTTP request");
        }
        t->wakeAtNearestBound();
        return t;
    }
};

HttpClient::HttpClient(std::shared_ptr<const Clock> clock, QObject *parent)
    : QObject(parent), m_impl(std::make_unique<Impl>(this, std::move(clock)))
{
}

HttpClient::~HttpClient() = default;

int HttpClient::pendingCount() const
{
    return static_cast<int>(m_impl->transfers.size());
}

std::int64_t HttpClient::receivedBytes() const
{
    return m_impl->received;
}

void HttpClient::checkDeadlines()
{
    std::vector<Transfer *> running;
    for (const auto &[easy, transfer] : m_impl->transfers)
        running.push_back(transfer.get());
    // Ending one takes it out of the map: walk a copy.
    for (Transfer *t : running)
        m_impl->checkBounds(t);
}

QCoro::Task<HttpResponse> HttpClient::exchange(HttpRequest request)
{
    if (!request.url.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) &&
        !request.url.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
        throw ArgumentError("not an http or https URL: " + request.url.toStdString());
    for (const auto &[name, value] : request.headers)
        checkHeader(name, value);
    std::shared_ptr<Transfer> transfer = m_impl->start(std::move(request));
    // From here on only the transfer is touched: the client may be gone when this resumes.
    co_await TransferAwaiter{transfer.get()};
    HttpResponse response = std::move(transfer->response);
    co_return response;
}

QCoro::Task<HttpResponse> HttpClient::send(HttpRequest request)
{
    HttpResponse response = co_await exchange(std::move(request));
    if (response.transportError)
        throw HttpTransportError(response.transportError->toStdString());
    co_return response;
}

} // namespace station
