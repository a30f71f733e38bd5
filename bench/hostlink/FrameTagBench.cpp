// What the frame tags cost an action round trip. The host's ends of the connections of a store
// of 1 or 64 stations and the sending station's end, on loopback in one process, each a
// FrameConnection as the host and the station use them: the station sends an action request of
// an order of three dishes, the host answers with the reply and pushes the ticket to every
// station, and the round trip ends when the reply is in (the other stations' ends only drain
// their pushes). The same round trips run untagged and tagged, alternating in blocks, so that
// both see the same machine, each block on connections of its own; the tags' own work (the request
// and the reply tagged and checked, the push tagged for every station and checked by the sender) is
// timed beside them.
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

QByteArray replyFrame()
{
    return encodeFrame(Json{
        {"command", 141}, {"sequence", 1}, {"code", 0}, {"message", ""}, {"data", ticketData()}});
}

QByteArray pushFrame()
{
    return encodeFrame(Json{{"command", 200},
                            {"actionType", 2002},
                            {"userId", 7},
                            {"cashierUid", 31},
                            {"data", ticketData()}});
}

// The two ends of the sending station's connection on loopback, and the host's ends of the other
// stations' connections, whose far ends only drain what arrives (their own reading happens on
// machines of their own in the store).
struct Link
{
    QTcpServer server;
    FrameConnection *station = nullptr;
    FrameConnection *host = nullptr;
    std::vector<FrameConnection *> othersAtHost;
    std::vector<QTcpSocket *> others;
    bool replied = false;
    const QByteArray reply = replyFrame();
    const QByteArray push = pushFrame();

    Link(bool tagged, int stations)
    {
        server.listen(QHostAddress::LocalHost, 0);
        const QByteArray key(32, 's');
        for (int i = 0; i < stations; ++i) {
            auto *socket = new QTcpSocket(&server);
            socket->connectToHost(QHostAddress::LocalHost, server.serverPort());
            waitUntil([&] { return server.hasPendingConnections(); });
            auto *atHost = new FrameConnection(server.nextPendingConnection(),
                                               FrameLimits{kHostMaxFrameBytes}, &server);
            waitUntil([&] { return socket->state() == QAbstractSocket::ConnectedState; });
            if (tagged)
                atHost->startTags(key, kHostFrameDirection);
            if (i == 0) {
                host = atHost;
                station = new FrameConnection(socket, FrameLimits{kClientMaxFrameBytes}, &server);
                if (tagged)
                    station->startTags(key, kStationFrameDirection);
                continue;
            }
            othersAtHost.push_back(atHost);
            QObject::connect(socket, &QTcpSocket::readyRead, socket,
                             [socket] { socket->readAll(); });
            others.push_back(socket);
        }
        // As the host serves an action: the reply, then the push to every station.
        host->onFrame = [this](const Json &) {
            host->sendEncoded(reply);
            host->sendEncoded(push);
            for (FrameConnection *other : othersAtHost)
                other->sendEncoded(push);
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
constexpr int kWarmUp = 5;

// A block of round trips on a link of its own: only one link lives at a time, so that neither
// variant's sockets wait behind the other's in the event dispatcher.
void block(bool tagged, int stations, const QByteArray &frame, std::vector<double> &times)
{
    Link link(tagged, stations);
    for (int i = 0; i < kWarmUp; ++i)
        link.roundTrip(frame);
    for (int i = 0; i < kBlock; ++i)
        times.push_back(link.roundTrip(frame));
}

void BM_TagCostPerRoundTrip(benchmark::State &state)
{
    const int stations = static_cast<int>(state.range(0));
    const QByteArray frame = encodeFrame(request());
    std::vector<double> plainTimes;
    std::vector<double> taggedTimes;
    bool taggedFirst = false;
    for (auto _ : state) {
        block(taggedFirst, stations, frame, taggedFirst ? taggedTimes : plainTimes);
        block(!taggedFirst, stations, frame, taggedFirst ? plainTimes : taggedTimes);
        taggedFirst = !taggedFirst;
    }
    const QByteArray reply = replyFrame();
    const QByteArray push = pushFrame();
    // The tag's own work per round trip, the same frames: the request tagged and checked, the
    // reply tagged and checked, and the push tagged for every station and checked by the sender.
    FrameTagger host(QByteArray(32, 's'), kHostFrameDirection);
    FrameTagger station(QByteArray(32, 's'), kStationFrameDirection);
    std::vector<double> work;
    for (int i = 0; i < 2000; ++i) {
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(station.next(frame.constData(), frame.size()));
        benchmark::DoNotOptimize(station.next(frame.constData(), frame.size()));
        benchmark::DoNotOptimize(host.next(reply.constData(), reply.size()));
        benchmark::DoNotOptimize(host.next(reply.constData(), reply.size()));
        for (int k = 0; k <= stations; ++k)
            benchmark::DoNotOptimize(host.next(push.constData(), push.size()));
        work.push_back(micros(Clock::now() - t0));
    }
    state.counters["untagged_rtt_p50_us"] = median(plainTimes);
    state.counters["tagged_rtt_p50_us"] = median(taggedTimes);
    state.counters["tag_cost_us"] = median(taggedTimes) - median(plainTimes);
    state.counters["tag_work_us"] = median(work);
    state.counters["request_bytes"] = static_cast<double>(frame.size());
    state.counters["reply_bytes"] = static_cast<double>(reply.size());
    state.counters["push_bytes"] = static_cast<double>(push.size());
}

} // namespace

BENCHMARK(BM_TagCostPerRoundTrip)
    ->ArgNames({"stations"})
    ->Arg(1)
    ->Arg(64)
    ->Iterations(40)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::vector<char *> args;
    station::bench::initializeWithRepetitions(argc, argv, args, 3);
    station::bench::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf(
        "\naction round trip p50 (request %.0f B, reply %.0f B, push %.0f B to every station); "
        "goal: the tags add at most +50 us\n",
        reporter.counter("BM_TagCostPerRoundTrip/stations:1/iterations:40/real_time",
                         "request_bytes"),
        reporter.counter("BM_TagCostPerRoundTrip/stations:1/iterations:40/real_time",
                         "reply_bytes"),
        reporter.counter("BM_TagCostPerRoundTrip/stations:1/iterations:40/real_time",
                         "push_bytes"));
    for (int stations : {1, 64}) {
        const std::string name = "BM_TagCostPerRoundTrip/stations:" + std::to_string(stations) +
                                 "/iterations:40/real_time";
        if (!reporter.find(name))
            continue;
        std::printf(
            "  %2d stations: untagged %.1f us, tagged %.1f us: the tags add %+.1f us; their "
            "own work %.1f us\n",
            stations, reporter.counter(name, "untagged_rtt_p50_us"),
            reporter.counter(name, "tagged_rtt_p50_us"), reporter.counter(name, "tag_cost_us"),
            reporter.counter(name, "tag_work_us"));
    }
    benchmark::Shutdown();
    return 0;
}
