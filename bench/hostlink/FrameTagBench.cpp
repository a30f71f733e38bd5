// What the frame tags cost an action round trip. The host's ends of the connections of a store
// of 1, 16 or 64 stations, each a FrameConnection as the host uses them, and the sending
// station's end on a thread of its own (a station is a machine of its own in the store), all on
// loopback in one process: the station sends an action request of an order of three dishes, the
// host answers as it serves an action (the reply and the sender's own push, handed to the system
// at once, then the push to every other station), and the round trip ends when the reply is in.
// The next request goes once every station has its push (the other stations' ends only drain
// them). The same round trips run untagged and tagged, alternating in blocks, so that both see
// the same machine, each block on connections of its own; the tags' own work (the request and
// the reply tagged and checked, the push tagged for every station and checked by the sender) is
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
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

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

// The sending station's end: a blocking socket that its own thread writes and reads, with the
// station's tags when the link is tagged.
class SendingStation
{
public:
    explicit SendingStation(quint16 port) : m_reader(kClientMaxFrameBytes)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::connect(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
        const int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~SendingStation() { ::close(m_fd); }

    void startTags(const QByteArray &key)
    {
        m_tags = std::make_unique<FrameTagger>(key, kStationFrameDirection);
        m_reader.requireTags(key, kHostFrameDirection);
    }

    // Sends the request and returns once the reply is in, in microseconds; then reads on until
    // its own push has come.
    double roundTrip(QByteArray request)
    {
        if (m_tags)
            request.append(m_tags->next(request.constData(), request.size()));
        const auto t0 = Clock::now();
        ::send(m_fd, request.constData(), static_cast<std::size_t>(request.size()), 0);
        readUntil(141);
        const double time = micros(Clock::now() - t0);
        readUntil(200);
        return time;
    }

private:
    void readUntil(int command)
    {
        char buffer[16384];
        for (;;) {
            while (std::optional<Json> frame = m_reader.next()) {
                if (frame->value("command", 0) == command)
                    return;
            }
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return;
            m_reader.append(QByteArray(buffer, static_cast<qsizetype>(n)));
        }
    }

    int m_fd = -1;
    FrameReader m_reader;
    std::unique_ptr<FrameTagger> m_tags;
};

// The host's ends of the store's connections, the sending station's among them, and the other
// stations' far ends, which only drain what arrives (their own reading happens on machines of
// their own in the store).
struct Link
{
    QTcpServer server;
    std::unique_ptr<SendingStation> station;
    FrameConnection *host = nullptr;
    std::vector<FrameConnection *> othersAtHost;
    std::vector<QTcpSocket *> others;
    std::atomic<std::int64_t> drained{0};
    const QByteArray reply = replyFrame();
    const QByteArray push = pushFrame();
    std::int64_t pushBytes = 0;

    Link(bool tagged, int stations)
    {
        server.listen(QHostAddress::LocalHost, 0);
        const QByteArray key(32, 's');
        pushBytes = push.size() + (tagged ? kFrameTagBytes : 0);
        for (int i = 0; i < stations; ++i) {
            QTcpSocket *socket = nullptr;
            if (i == 0)
                station = std::make_unique<SendingStation>(server.serverPort());
            else {
                socket = new QTcpSocket(&server);
                socket->connectToHost(QHostAddress::LocalHost, server.serverPort());
            }
            waitUntil([&] { return server.hasPendingConnections(); });
            auto *atHost = new FrameConnection(server.nextPendingConnection(),
                                               FrameLimits{kHostMaxFrameBytes}, &server);
            if (tagged)
                atHost->startTags(key, kHostFrameDirection);
            if (i == 0) {
                host = atHost;
                if (tagged)
                    station->startTags(key);
                continue;
            }
            waitUntil([&] { return socket->state() == QAbstractSocket::ConnectedState; });
            othersAtHost.push_back(atHost);
            QObject::connect(socket, &QTcpSocket::readyRead, socket,
                             [this, socket] { drained += socket->readAll().size(); });
            others.push_back(socket);
        }
        // As the host serves an action: the reply and the sender's own push go at once, then the
        // push to every other station.
        host->onFrame = [this](const Json &) {
            host->sendEncoded(reply);
            host->sendEncoded(push);
            host->flush();
            for (FrameConnection *other : othersAtHost)
                other->sendEncoded(push);
        };
    }

    // The round trips, timed on the station's thread while this thread serves as the host; each
    // after every station has the push of the one before.
    std::vector<double> roundTrips(const QByteArray &frame, int count)
    {
        std::vector<double> times;
        std::atomic<bool> done{false};
        const std::int64_t perRound = pushBytes * static_cast<std::int64_t>(others.size());
        std::thread sender([&] {
            for (int i = 0; i < count; ++i) {
                while (drained.load() < perRound * i)
                    std::this_thread::yield();
                times.push_back(station->roundTrip(frame));
            }
            done = true;
        });
        waitUntil([&] { return done.load(); }, 60000);
        sender.join();
        return times;
    }
};

constexpr int kBlock = 50;
constexpr int kWarmUp = 5;

// A block of round trips on a link of its own: only one link lives at a time, so that neither
// variant's sockets wait behind the other's in the event dispatcher.
void block(bool tagged, int stations, const QByteArray &frame, std::vector<double> &times)
{
    Link link(tagged, stations);
    const std::vector<double> block = link.roundTrips(frame, kWarmUp + kBlock);
    times.insert(times.end(), block.begin() + kWarmUp, block.end());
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
    ->Arg(16)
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
    for (int stations : {1, 16, 64}) {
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
