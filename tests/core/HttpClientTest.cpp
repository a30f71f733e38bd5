#include "station/core/HttpClient.h"

#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/TaskSupport.h"

#include <gtest/gtest.h>

using namespace station;
using namespace station::test;
using namespace std::chrono_literals;

namespace {

// An answer whose head and body arrive in small pieces with a pause before each.
ScriptedAnswer trickled(int headLines, int bodyChunks, std::chrono::milliseconds pause)
{
    ScriptedAnswer answer;
    answer.steps.push_back({0ms, "HTTP/1.1 200 OK\r\nConnection: close\r\n"});
    for (int i = 0; i < headLines; ++i)
        answer.steps.push_back({pause, "X-Slow-" + QByteArray::number(i) + ": 1\r\n"});
    answer.steps.push_back(
        {0ms, "Content-Length: " + QByteArray::number(bodyChunks * 4) + "\r\n\r\n"});
    for (int i = 0; i < bodyChunks; ++i)
        answer.steps.push_back({pause, "data"});
    return answer;
}

struct TimeoutCase
{
    const char *name;
    ScriptedAnswer answer;
    std::chrono::milliseconds headerTimeout;
    std::chrono::milliseconds receiveTimeout;
    std::chrono::milliseconds totalTimeout;
    // Empty: the whole answer arrives; else a piece of the failure text.
    const char *failure;
};

TEST(HttpClientTest, TimeOutsBoundSilenceHeadersAndTheWhole)
{
    // Each pause is far below the silence allowed, so only a real stall or a bound on the whole
    // exchange can end these transfers early.
    ScriptedAnswer stalled{
        {{0ms, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n"}, {50ms, "data"}},
        ScriptedAnswer::End::stayOpen};
    const std::vector<TimeoutCase> cases = {
        {"a long answer that keeps arriving", trickled(0, 20, 100ms), 0ms, 1500ms, 0ms, ""},
        {"headers that keep arriving but never end", trickled(20, 0, 100ms), 700ms, 1500ms, 0ms,
         "no response headers within 700 ms"},
        {"no answer at all", ScriptedAnswer::silence(), 0ms, 300ms, 0ms,
         "no data received for 300 ms"},
        {"an answer that stops halfway", stalled, 0ms, 400ms, 0ms, "no data received for 400 ms"},
        {"the whole exchange capped", trickled(0, 20, 100ms), 0ms, 1500ms, 600ms, "timed out"},
        {"headers in time, then a long body", trickled(2, 10, 100ms), 700ms, 1500ms, 0ms, ""},
    };
    for (const TimeoutCase &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHttpServer server([&](const backoffice::ParsedRequest &) { return c.answer; });
        HttpClient http;
        HttpRequest request;
        request.url = server.url(QStringLiteral("http"), QStringLiteral("/page"));
        request.body = "{}";
        request.headerTimeout = c.headerTimeout;
        request.receiveTimeout = c.receiveTimeout;
        request.totalTimeout = c.totalTimeout;
        const HttpResponse response = runTask(http.exchange(request), 20s);
        EXPECT_EQ(server.requests().size(), 1u);
        if (*c.failure == 0) {
            EXPECT_FALSE(response.transportError) << response.transportError->toStdString();
            EXPECT_EQ(response.status, 200);
            EXPECT_EQ(response.body.size(), response.header("content-length").toInt());
        } else {
            ASSERT_TRUE(response.transportError);
            EXPECT_TRUE(response.transportError->contains(QString::fromLatin1(c.failure)))
                << response.transportError->toStdString();
            EXPECT_EQ(response.status, 0);
        }
        EXPECT_EQ(http.pendingCount(), 0);
    }
}

TEST(HttpClientTest, SendThrowsWhatExchangeReturns)
{
    ScriptedHttpServer server(
        [](const backoffice::ParsedRequest &) { return ScriptedAnswer::drop(); });
    HttpClient http;
    HttpRequest request;
    request.url = server.url(QStringLiteral("http"), QStringLiteral("/"));
    const std::optional<std::string> failure = failureTextOf(http.send(request), 10s);
    ASSERT_TRUE(failure);
    EXPECT_FALSE(failure->empty());
}

} // namespace
