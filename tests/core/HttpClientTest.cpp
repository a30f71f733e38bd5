/*
 * Checks the HTTP client's time limits, its error reporting and its choice of proxy. The timeout
 * test drives a real exchange with a local server in small steps: the manual clock advances, the
 * client checks its deadlines, the server sends some bytes, and the test waits until the client
 * has counted them. This order keeps the outcome independent of the machine's speed. The proxy
 * test needs no network, since it passes its own environment lookup to proxyForUrl.
 */
#include "station/core/HttpClient.h"

#include "station/core/Clock.h"
#include "station/core/HttpProxy.h"
#include "tests/support/ConnectProxy.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/TaskSupport.h"
#include "tests/support/TlsTestCerts.h"

#include <gtest/gtest.h>

#include <map>

using namespace station;
using namespace station::test;
using namespace std::chrono_literals;

namespace {

// One beat of a scripted exchange: the test's clock moves on, then the server sends the bytes
// (none: only the clock moves).
struct Beat
{
    std::chrono::milliseconds advance;
    QByteArray bytes;
};

std::vector<Beat> beats(std::initializer_list<std::vector<Beat>> parts)
{
    std::vector<Beat> all;
    for (const std::vector<Beat> &part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

std::vector<Beat> times(int count, const Beat &beat)
{
    return std::vector<Beat>(static_cast<std::size_t>(count), beat);
}

QByteArray head(int contentLength)
{
    return "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(contentLength) + "\r\n\r\n";
}

struct Bounds
{
    // In this bound and in the total one, 0ms means that no such limit applies.
    std::chrono::milliseconds header;
    std::chrono::milliseconds receive;
    std::chrono::milliseconds total;
};

struct TimeoutCase
{
    const char *name;
    Bounds bounds;
    // In the case that stops halfway, 4 of 100 bytes are in at 50 ms. After 399 ms more the
    // exchange must still be running, and the last millisecond completes the 400 ms of silence.
    std::vector<Beat> beats;
    // Empty: the whole answer is in after the last beat. Else the exchange is still running
    // after every beat but the last, and the last ends it with this text.
    QString failure;
};

// The clock is the test's and moves only between beats, each after the client has taken in
// every byte sent so far; so each bound is seen one millisecond short of passing, then passing.
// Each case runs direct and over TLS through a CONNECT proxy, whose answer to CONNECT is neither
// the server's headers nor bytes of its answer.
TEST(HttpClientTest, TimeOutsBoundSilenceHeadersAndTheWhole)
{
    // The header bound runs from the request and is not restarted by arriving lines: six beats of
    // 100 ms and one of 99 ms make 699, and one more reaches 700. The silence bound starts anew
    // with each piece, so twenty waits of 1499 ms pass under a limit of 1500 ms. The total bound
    // ignores progress: 5 × 100 + 99 + 1 gives 600 ms, with five pieces of 4 bytes received. Once
    // the headers are complete their bound is over, so the last case may take ten more seconds.
    const std::vector<TimeoutCase> cases = {
        {"a long answer whose pieces come just inside the silence allowed",
         {0ms, 1500ms, 0ms},
         beats({{{0ms, head(80)}}, times(20, {1499ms, "data"})}),
         {}},
        {"headers that keep arriving but never end",
         {700ms, 1500ms, 0ms},
         beats({{{0ms, "HTTP/1.1 200 OK\r\n"}},
                times(6, {100ms, "X-Slow: 1\r\n"}),
                {{99ms, {}}, {1ms, {}}}}),
         QStringLiteral("Operation timed out: no response headers within 700 ms")},
        {"an interim answer is not the headers",
         {700ms, 1500ms, 0ms},
         {{0ms, "HTTP/1.1 100 Continue\r\n\r\n"}, {699ms, {}}, {1ms, {}}},
         QStringLiteral("Operation timed out: no response headers within 700 ms")},
        {"no answer at all",
         {0ms, 300ms, 0ms},
         {{299ms, {}}, {1ms, {}}},
         QStringLiteral("Operation timed out: no data received for 300 ms")},
        {"an answer that stops halfway",
         {0ms, 400ms, 0ms},
         {{0ms, head(100)}, {50ms, "data"}, {399ms, {}}, {1ms, {}}},
         QStringLiteral("Operation timed out: no data received for 400 ms")},
        {"the whole exchange capped",
         {0ms, 1500ms, 600ms},
         beats({{{0ms, head(80)}}, times(5, {100ms, "data"}), {{99ms, {}}, {1ms, {}}}}),
         QStringLiteral(
             "Operation timed out after 600 milliseconds with 20 out of 80 bytes received")},
        {"headers in time, then a long body",
         {700ms, 1500ms, 0ms},
         beats({{{0ms, "HTTP/1.1 200 OK\r\n"},
                 {300ms, "X-Slow: 1\r\n"},
                 {399ms, "Content-Length: 40\r\n\r\n"}},
                times(10, {1000ms, "data"})}),
         {}},
    };
    const TlsTestCerts &certs = sharedTlsTestCerts();
    ASSERT_TRUE(certs.ok());
    // A failed assertion ends its case only.
    auto check = [&certs](const TimeoutCase &c, bool viaProxy) {
        std::optional<TlsServerFiles> tls;
        if (viaProxy)
            tls = TlsServerFiles{certs.caFile(), certs.serverCertFile(), certs.serverKeyFile()};
        // The server keeps each request unanswered, so that the beats decide what it sends and
        // when.
        ScriptedHttpServer server(
            [](const backoffice::ParsedRequest &) { return ScriptedAnswer::held(); }, tls);
        ConnectProxy proxy;
        // Declared after the proxy, so the route is withdrawn before the proxy it points to is
        // destroyed.
        const ProxyScope route(viaProxy ? &proxy : nullptr);
        auto clock = std::make_shared<ManualClock>(DateTime::local(2025, 3, 1, 12, 0));
        HttpClient http(clock);
        HttpRequest request;
        request.url = server.url(viaProxy ? QStringLiteral("https") : QStringLiteral("http"),
                                 QStringLiteral("/page"));
        if (viaProxy) {
            request.caFile = certs.caFile();
            request.clientCertFile = certs.clientCertFile();
            request.clientKeyFile = certs.clientKeyFile();
        }
        request.body = "{}";
        request.headerTimeout = c.bounds.header;
        request.receiveTimeout = c.bounds.receive;
        request.totalTimeout = c.bounds.total;
        std::optional<HttpResponse> response;
        // The lambda needs a name: its captures live in the lambda object, and the coroutine still
        // uses them after it has been suspended.
        auto run = [&]() -> QCoro::Task<void> { response = co_await http.exchange(request); };
        QCoro::Task<void> running = run();
        // The clock must not move before the request has reached the server. The 30 seconds here
        // are real time, a guard against hanging, and have no bearing on the bounds under test.
        ASSERT_TRUE(waitUntil([&] { return server.heldCount() == 1; }, 30s));

        std::int64_t sent = 0;
        for (std::size_t i = 0; i < c.beats.size(); ++i) {
            SCOPED_TRACE("beat " + std::to_string(i));
            const Beat &beat = c.beats[i];
            const bool last = i + 1 == c.beats.size();
            clock->advanceMicroseconds(std::chrono::microseconds(beat.advance).count());
            // Has the client compare its bounds with the new time now.
            http.checkDeadlines();
            // The last beat of a failing case ends the exchange, so the check below for a pending
            // one would not hold.
            if (last && !c.failure.isEmpty())
                break;
            // Still pending after this beat, which shows that a limit one millisecond away has not
            // fired early.
            ASSERT_EQ(http.pendingCount(), 1);
            if (beat.bytes.isEmpty())
                continue;
            // The connection stays open after these bytes, so later beats can add to the same
            // answer.
            server.answerHeld({{{0ms, beat.bytes}}, ScriptedAnswer::End::held});
            sent += beat.bytes.size();
            // If the clock moved before the bytes were taken in, their arrival would be dated too
            // late. The exact match also shows that the proxy's reply to CONNECT is not counted.
            ASSERT_TRUE(waitUntil([&] { return http.receivedBytes() == sent; }, 30s));
        }

        ASSERT_TRUE(waitUntil([&] { return response.has_value(); }, 30s));
        EXPECT_EQ(server.requests().size(), 1u);
        EXPECT_EQ(proxy.tunnels, viaProxy ? 1 : 0);
        EXPECT_EQ(http.pendingCount(), 0);
        if (c.failure.isEmpty()) {
            // The dereference is evaluated only if the check fails, when there is an error to
            // show.
            EXPECT_FALSE(response->transportError) << response->transportError->toStdString();
            EXPECT_EQ(response->status, 200);
            EXPECT_EQ(response->body.size(), response->header("content-length").toInt());
        } else {
            EXPECT_EQ(response->transportError.value_or(QString()), c.failure);
            EXPECT_EQ(response->transportFailure, TransportFailure::timeout);
            // The status is 0 even where a 200 had already arrived, so a partial answer cannot
            // pass for a complete one.
            EXPECT_EQ(response->status, 0);
        }
    };
    for (const bool viaProxy : {false, true}) {
        for (const TimeoutCase &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (viaProxy ? ", through a proxy" : ", direct"));
            check(c, viaProxy);
        }
    }
}

TEST(HttpClientTest, SendThrowsWhatExchangeReturns)
{
    ScriptedHttpServer server(
        [](const backoffice::ParsedRequest &) { return ScriptedAnswer::drop(); });
    HttpClient http;
    HttpRequest request;
    request.url = server.url(QStringLiteral("http"), QStringLiteral("/"));
    // A transport failure must come out of send as an exception; the test asks only that it has
    // some text.
    const std::optional<std::string> failure = failureTextOf(http.send(request), 10s);
    ASSERT_TRUE(failure);
    EXPECT_FALSE(failure->empty());
}

// The proxy the station hands curl for a URL, from the environment as curl reads it.
TEST(HttpClientTest, TheProxyComesFromTheEnvironmentAsCurlReadsIt)
{
    using Env = std::map<std::string, QByteArray>;
    struct Row
    {
        const char *name;
        const char *url;
        Env env;
        // An empty text means that the request goes direct.
        const char *proxy;
    };
    const QByteArray p = "http://proxy:3128";
    const std::vector<Row> rows = {
        {"none set", "https://agency.es/ws", {}, ""},
        {"https_proxy", "https://agency.es/ws", {{"https_proxy", p}}, "http://proxy:3128"},
        {"upper case for https",
         "https://agency.es/ws",
         {{"HTTPS_PROXY", "https://tls:443"}},
         "https://tls:443"},
        {"lower case first",
         "https://agency.es/ws",
         {{"https_proxy", "http://lower:1"}, {"HTTPS_PROXY", "http://upper:2"}},
         "http://lower:1"},
        {"set and empty stops the search",
         "https://agency.es/ws",
         {{"https_proxy", ""}, {"all_proxy", p}},
         ""},
        {"HTTP_PROXY in upper case is never read", "http://cloud.es/", {{"HTTP_PROXY", p}}, ""},
        {"http_proxy for http", "http://cloud.es/", {{"http_proxy", p}}, "http://proxy:3128"},
        {"the other scheme's is not taken", "http://cloud.es/", {{"https_proxy", p}}, ""},
        {"all_proxy",
         "https://agency.es/ws",
         {{"all_proxy", "socks5h://s:1080"}},
         "socks5h://s:1080"},
        {"ALL_PROXY", "https://agency.es/ws", {{"ALL_PROXY", p}}, "http://proxy:3128"},
        {"no_proxy *", "https://agency.es/ws", {{"https_proxy", p}, {"no_proxy", "*"}}, ""},
        {"no_proxy the host, any case",
         "https://Agency.ES/ws",
         {{"https_proxy", p}, {"no_proxy", "other.es, agency.es"}},
         ""},
        {"no_proxy a domain above it",
         "https://www1.agency.es/ws",
         {{"https_proxy", p}, {"NO_PROXY", ".agency.es"}},
         ""},
        {"no_proxy: a name that only ends alike is no domain above it",
         "https://notagency.es/ws",
         {{"https_proxy", p}, {"no_proxy", "agency.es"}},
         "http://proxy:3128"},
        {"no_proxy: a name below the host is not it",
         "https://agency.es/ws",
         {{"https_proxy", p}, {"no_proxy", "www.agency.es"}},
         "http://proxy:3128"},
        {"no_proxy an address",
         "https://127.0.0.1:8443/ws",
         {{"https_proxy", p}, {"no_proxy", "localhost 127.0.0.1"}},
         ""},
        {"no_proxy a range",
         "https://10.1.2.3/ws",
         {{"https_proxy", p}, {"no_proxy", "10.0.0.0/8"}},
         ""},
        {"no_proxy a range the address is not in",
         "https://11.1.2.3/ws",
         {{"https_proxy", p}, {"no_proxy", "10.0.0.0/8"}},
         "http://proxy:3128"},
        {"no_proxy an IPv6 address",
         "https://[::1]:8443/ws",
         {{"https_proxy", p}, {"no_proxy", "::1"}},
         ""},
        {"lower-case no_proxy first",
         "https://agency.es/ws",
         {{"https_proxy", p}, {"no_proxy", "other.es"}, {"NO_PROXY", "agency.es"}},
         "http://proxy:3128"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Keeps an unset variable (nullopt) apart from one set to nothing. The row with an empty
        // https_proxy depends on this: an unset one would let the search go on to all_proxy.
        const auto env = [&row](const char *name) -> std::optional<QByteArray> {
            const auto it = row.env.find(name);
            if (it == row.env.end())
                return std::nullopt;
            return it->second;
        };
        EXPECT_EQ(proxyForUrl(QString::fromLatin1(row.url), env).toStdString(), row.proxy);
    }
    // The scheme is compared without regard to case, and a proxy given without a scheme does not
    // count as TLS.
    EXPECT_TRUE(isTlsProxy(QStringLiteral("HTTPS://tls:443")));
    EXPECT_FALSE(isTlsProxy(QStringLiteral("http://proxy:3128")));
    EXPECT_FALSE(isTlsProxy(QStringLiteral("proxy:3128")));
}

} // namespace
