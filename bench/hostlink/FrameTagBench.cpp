// What the frame tags cost an action round trip. Two ends of one loopback connection in one
// process, each a FrameConnection as the host and the station use them: the station sends an
// action request of an order of three dishes, the host answers with the reply and the push of
// the ticket, and the round trip ends when the reply is in. The same round trips run untagged
// and tagged, alternating in blocks, so that both see the same machine; the tag's own work (tag
// and check of the request, the reply and the push) is timed beside them.
//
//   bench_hostlink_tags [benchmark flags]

#include "bench/support/MedianReporter.h"
#include "station/hostlink/FrameCodec.h"
#include "station/hostlink/FrameConnection.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

using namespace station;

namespace {

using Clock = std::chrono::steady_clock;

double micros(Clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

bool waitUntil(const std::function<bool()> &done, int timeoutMs = 5000)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

Json orderLines()
{
    Json lines = Json::array();
    const char *names[] = {"宫保鸡丁", "鱼香肉丝", "米饭"};
    for (int i = 0; i < 3; ++i)
        lines.push_back(Json{{"productId", std::to_string(11 + i)},
                             {"name", names[i]},
                             {"unitPriceCents", 1250 - 300 * i},
                             {"quantity", 1 + i}});
    return lines;
}

Json request()
{
    return Json{{"command", 140},
                {"sequence", 1},
                {"actionType", 2002},
                {"userId", 7},
                {"cashierUid", 31},
                {"deviceId", "18c4f2a9b3d1e7f05a1"},
                {"requestId", "0b8f4c1e-6a2d-4e3f-9b7a-5c1d2e3f4a5b"},
                {"actionData",
                 {{"tableId", "101"},
                  {"defaultSeats", 4},
                  {"isKitchenPrintOnPendingOrder", 1},
                  {"lines", orderLines()}}}};
}

Json ticketData()
{
    Json lines = orderLines();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        lines[i]["lineId"] = "l-101-" + std::to_string(i);
        lines[i]["batchId"] = "b-101-1";
        lines[i]["batchCreatedAt"] = "2026-12-16T20:15:00.000";
        lines[i]["batchCashierUid"] = 31;
        lines[i]["kitchenStatus"] = "pending";
    }
    return Json{{"ticket",
                 {{"tableId", "101"},
                  {"guests", 4},
                  {"openedAt", "2026-12-16T20:01:12.345"},
                  {"lines", lines}}},
                {"placedLineIds", {"l-101-0", "l-101-1", "l-101-2"}}};
}

// The two ends of one connection on loopback.
struct Link
{
    QTcpServer server;
    FrameConnection *station = nullptr;
    FrameConnection *host = nullptr;
    bool replied = false;
    QByteArray reply;
    QByteArray push;

    explicit Link(bool tagged)
    {
        server.listen(QHostAddress::LocalHost, 0);
        auto *socket = new QTcpSocket();
        socket->connectToHost(QHostAddress::LocalHost, server.serverPort());
        waitUntil([&] { return server.hasPendingConnections(); });
        host = new FrameConnection(server.nextPendingConnection(), FrameLimits{kHostMaxFrameBytes},
                                   &server);
        waitUntil([&] { return socket->state() == QAbstractSocket::ConnectedState; });
        station = new FrameConnection(socket, FrameLimits{kClientMaxFrameBytes}, &server);
        const Json data = ticketData();
        reply = encodeFrame(
            Json{{"command", 141}, {"sequence", 1}, {"code", 0}, {"message", ""}, {"data", data}});
        push = encodeFrame(Json{{"command", 200},
                                {"actionType", 2002},
                                {"userId", 7},
                                {"cashierUid", 31},
                                {"data", data}});
        if (tagged) {
            const QByteArray key(32, 's');
            host->startTags(key, kHostFrameDirection);
            station->startTags(key, kStationFrameDirection);
        }
        host->onFrame = [this](const Json &) {
            host->sendEncoded(reply);
            host->sendEncoded(push);
        };
        station->onFrame = [this](const Json &frame) {
            if (frame.value("command", 0) == 141)
                replied = true;
        };
    }

    double roundTrip(const QByteArray &frame)
    {
        replied = false;
        const auto t0 = Clock::now();
        station->sendEncoded(frame);
        waitUntil([&] { return replied; });
        return micros(Clock::now() - t0);
    }
};

constexpr int kBlock = 50;

void BM_TagCostPerRoundTrip(benchmark::State &state)
{
    Link plain(false);
    Link tagged(true);
    const QByteArray frame = encodeFrame(request());
    std::vector<double> plainTimes;
    std::vector<double> taggedTimes;
    for (auto _ : state) {
        for (int i = 0; i < kBlock; ++i)
            plainTimes.push_back(plain.roundTrip(frame));
        for (int i = 0; i < kBlock; ++i)
            taggedTimes.push_back(tagged.roundTrip(frame));
    }
    // The tag's own work per round trip, the same frames: the request, the reply and the push,
    // each tagged by its sender and checked by its receiver.
    FrameTagger host(QByteArray(32, 's'), kHostFrameDirection);
    FrameTagger station(QByteArray(32, 's'), kStationFrameDirection);
    std::vector<double> work;
    for (int i = 0; i < 2000; ++i) {
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(station.next(frame.constData(), frame.size()));
        benchmark::DoNotOptimize(station.next(frame.constData(), frame.size()));
        benchmark::DoNotOptimize(host.next(plain.reply.constData(), plain.reply.size()));
        benchmark::DoNotOptimize(host.next(plain.reply.constData(), plain.reply.size()));
        benchmark::DoNotOptimize(host.next(plain.push.constData(), plain.push.size()));
        benchmark::DoNotOptimize(host.next(plain.push.constData(), plain.push.size()));
        work.push_back(micros(Clock::now() - t0));
    }
    state.counters["untagged_rtt_p50_us"] = median(plainTimes);
    state.counters["tagged_rtt_p50_us"] = median(taggedTimes);
    state.counters["tag_cost_us"] = median(taggedTimes) - median(plainTimes);
    state.counters["tag_work_us"] = median(work);
    state.counters["request_bytes"] = static_cast<double>(frame.size());
    state.counters["reply_bytes"] = static_cast<double>(plain.reply.size());
}

} // namespace

BENCHMARK(BM_TagCostPerRoundTrip)->Iterations(40)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::vector<char *> args;
    station::bench::initializeWithRepetitions(argc, argv, args, 3);
    station::bench::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const std::string name = "BM_TagCostPerRoundTrip/iterations:40/real_time";
    if (reporter.find(name))
        std::printf(
            "\naction round trip p50: untagged %.1f us, tagged %.1f us: the tags add %+.1f us "
            "(goal: at most +50 us); their own work %.1f us\n",
            reporter.counter(name, "untagged_rtt_p50_us"),
            reporter.counter(name, "tagged_rtt_p50_us"), reporter.counter(name, "tag_cost_us"),
            reporter.counter(name, "tag_work_us"));
    benchmark::Shutdown();
    return 0;
}
