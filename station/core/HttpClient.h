#pragma once

// The station's one HTTP client: libcurl's multi interface driven by the Qt event loop, so that
// callers write `auto reply = co_await http.post(request);` on the UI thread. Headers travel
// exactly as given, redirects are never followed, and a request is sent once.

#include "station/core/Errors.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

namespace station {

class Clock;

// The request never got a complete answer: no connection, a time-out, a TLS failure.
class HttpTransportError : public StationError
{
public:
    using StationError::StationError;
};

struct HttpRequest
{
    QString url;
    QByteArray method = "POST";
    // Sent in this order with these exact values. An "accept-encoding" header (any letter case)
    // also turns on decoding of the answer in the encodings it names.
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    std::chrono::milliseconds connectTimeout{std::chrono::seconds(15)};
    // Once connected: the wait for the answer's status line and headers; 0 = none.
    std::chrono::milliseconds headerTimeout{0};
    // Once connected: the longest time without a byte moving either way, so the wait for the
    // answer's first byte and any stall after it, however long the answer keeps arriving; 0 = none.
    std::chrono::milliseconds receiveTimeout{std::chrono::seconds(60)};
    // The whole exchange, from the start of the request to the last byte of the answer; 0 = none.
    std::chrono::milliseconds totalTimeout{std::chrono::minutes(10)};
    // TLS: client certificate chain and key as PEM files, and a CA file replacing the system's
    // for every TLS peer of the request (the server, and a proxy reached over TLS).
    QString clientCertFile;
    QString clientKeyFile;
    QString caFile;
    // The same chain and key as PEM bytes already read, in place of the files.
    QByteArray clientCertPem;
    QByteArray clientKeyPem;
    // A new connection for this request, closed after it: one send is one request.
    bool freshConnection = false;
    bool forbidReuse = false;
    // Called once when the first bytes of the request have been handed to the TLS session with
    // the server itself (past any proxy's tunnel, after the handshake): from then on the
    // request may have reached it. Never when the connection or the handshake failed. Runs
    // inside the transfer, before the answer is handed back; it must not throw.
    std::function<void()> onRequestWritten;
    // Called after onRequestWritten when the server then ended the session with a TLS alert
    // refusing the client certificate (TLS 1.3 sends it after the handshake, at the first read):
    // the request was never taken. Not for a close, a reset or a time-out, after which the
    // request may have been read. Runs as onRequestWritten does. Such a request goes on a fresh
    // connection, whose TLS alerts are read for it.
    std::function<void()> onRequestRefused;
};

// What ended an exchange without an answer, for callers that word it for a person: the
// transport's own description is a library's English.
// tls: no secure session could be made; certificateRefused: the server asked for a client
// certificate and its TLS alert then refused the one sent, or the lack of one; peerUntrusted:
// this station's own check refused the peer's certificate; proxyRefused: the proxy refused the
// way to the server (its TLS alert, its answer to CONNECT, a SOCKS proxy's refusal or a SOCKS
// handshake that failed); clientCertificate: the
// certificate or key given could not be used; connectionLost: the connection ended after the
// request went out, before the whole answer was in.
enum class TransportFailure {
    none,
    connect,
    timeout,
    tls,
    certificateRefused,
    peerUntrusted,
    proxyRefused,
    clientCertificate,
    connectionLost,
    tooLarge,
    other
};

// What a SOCKS proxy's answer refused: the station's login (none given, or one it does not
// take), the way to the server (its rules), or reaching the server at all; other: its handshake
// failed otherwise.
enum class SocksRefusal { none, login, server, unreachable, other };

struct HttpResponse
{
    int status = 0;
    // Header names in lower case; a repeated header keeps its last value.
    std::map<QByteArray, QByteArray> headers;
    QByteArray body;
    // Set (status 0) when the exchange failed without an answer; only exchange() gives these.
    std::optional<QString> transportError;
    TransportFailure transportFailure = TransportFailure::none;
    // The fatal TLS alert that ended the session the failure was on, as TLS names it in lower
    // case ("unknown ca"); empty when none was read. Always set with certificateRefused.
    QString refusalAlert;
    // With proxyRefused: the status of the proxy's answer to CONNECT; 0 when its TLS alert
    // refused the station.
    int proxyStatus = 0;
    // With proxyRefused by a SOCKS proxy: what it refused.
    SocksRefusal socksRefusal = SocksRefusal::none;
    // With tls or peerUntrusted: the failure was on the TLS session with the proxy.
    bool atProxy = false;

    bool isSuccess() const { return status >= 200 && status <= 299; }
    QByteArray header(const QByteArray &lowerName) const;
};

class HttpClient : public QObject
{
    Q_OBJECT
public:
    // The request's time-outs run on the clock given, the system's when none is.
    explicit HttpClient(std::shared_ptr<const Clock> clock = nullptr, QObject *parent = nullptr);
    ~HttpClient() override;

    // Completes with the answer whatever its status; fails with HttpTransportError when there is
    // none, and with ArgumentError, before anything is sent, for a header name or value holding
    // a control character or a URL that is not http or https.
    QCoro::Task<HttpResponse> send(HttpRequest request);
    // The same, but a failure without an answer comes back in transportError instead of being
    // thrown, for callers that map it to their own error without a try block around co_await.
    QCoro::Task<HttpResponse> exchange(HttpRequest request);
    QCoro::Task<HttpResponse> post(HttpRequest request)
    {
        request.method = "POST";
        return send(std::move(request));
    }

    int pendingCount() const;
    // Bytes of answers, head and body, taken in so far by this client's requests.
    std::int64_t receivedBytes() const;
    // Ends at once each request whose time-out has passed on the clock. The client's own timer
    // does this when a time-out falls due; a test that moved its clock calls it. Not from a
    // request's hooks, which run inside the transfer.
    void checkDeadlines();

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace station
