// Load on the host link: N stations, one request in flight each, against a host in a second
// process on loopback. Reports actions per second, round-trip and push latency percentiles, and
// beside them the executor-only cost of the same actions, measured after each run inside the
// host process, on the host's own service and database. The stalled-station case adds a station
// that connects and never reads while the orders grow, until the pushes have filled its socket
// buffers and reached the host's own bound of unsent bytes; its figures stand beside the same
// run without that station. Every station proves the store key in its hello, as in the store;
// the handshake case times that greeting on new connections beside a bare TCP connect and a
// ping on a proven link. The closing table prints the medians of the repetitions.
//
//   bench_hostlink_link [benchmark flags]      the load generator (starts the host itself)
//   bench_hostlink_link --serve <folder>       the host process; "exec" on its standard input
//                                              times the executor alone and answers "EXEC p50"

#include "bench/support/MedianReporter.h"
#include "station/hostlink/HostActionServer.h"
#include "station/hostlink/HostLinkAuth.h"
#include "station/hostlink/HostLinkClient.h"
#include "station/platform/AppPaths.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <map>
#include <memory>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QSocketNotifier>
#include <QElapsedTimer>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <unistd.h>

using namespace station;

namespace {

constexpr std::int64_t kUser = 7;
using Clock = std::chrono::steady_clock;

// The store key that the host and every station of the benchmark hold.
QByteArray benchStoreKey()
{
    return QByteArray(kStoreKeyBytes, 'b');
}

HostLinkOptions benchLinkOptions()
{
    HostLinkOptions options;
    options.expectedStoreId = QStringLiteral("7");
    options.storeKey = benchStoreKey();
    options.deviceNumber = QStringLiteral("bench");
    return options;
}

double micros(Clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1));
    return v[i];
}

bool spinUntil(const std::function<bool()> &done, int timeoutMs = 10000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    return true;
}

constexpr int kExecutorActions = 300;
// The stalled-station case: rounds of a fixed count, each adding this many lines to every
// station's table, so that every push carries a longer ticket. With 8 stations the pushes to one
// peer add up to about 15 MB, past the host's 8 MiB of unsent bytes and the socket buffers (up
// to 4 MB on the host's side; the stalled side's stays small, as it never reads).
constexpr int kGrowingRounds = 34;
constexpr int kGrowingLines = 16;

Json lines(int count = 1)
{
    Json out = Json::array();
    for (int i = 0; i < count; ++i)
        out.push_back(Json{{"productId", std::to_string(11 + i)},
                           {"name", "宫保鸡丁"},
                           {"unitPriceCents", 1250},
                           {"quantity", 2}});
    return out;
}

// Action k of a station: open table t with one line (2009), then void it (2006).
Json actionData(const QString &table, bool open, int lineCount = 1)
{
    Json data{{"tableId", table}};
    if (open) {
        data["defaultSeats"] = 2;
        data["lines"] = lines(lineCount);
    }
    return data;
}

// The cost of the served actions on the executor alone: the duplicate look-up and the recorded
// execution, as the server runs them, without the link.
double executorOnlyP50(HostActionService &service, int run)
{
    std::vector<double> samples;
    samples.reserve(kExecutorActions);
    const std::string table = "exec" + std::to_string(run);
    for (int k = 0; k < kExecutorActions; ++k) {
        const bool open = k % 2 == 0;
        Json request{{"command", 140},
                     {"actionType", open ? 2009 : 2006},
                     {"userId", kUser},
                     {"requestId", "exec-" + std::to_string(run) + "-" + std::to_string(k)},
                     {"actionData", actionData(QString::fromStdString(table), open)}};
        const auto t0 = Clock::now();
        const QString id = HostActionService::requestIdOf(request);
        if (!service.duplicateReply(id))
            service.executeAndRecord(request, id);
        samples.push_back(micros(Clock::now() - t0));
    }
    return percentile(samples, 0.5);
}

int serve(const QString &folder)
{
    AppPaths::overrideDirs(QDir(folder).filePath("support"), QDir(folder).filePath("config"));
    PosDatabasePtr database = openDatabases(VavAreDatabaseRole::host);
    auto service = std::make_shared<HostActionService>(std::make_shared<PosRepository>(database));
    HostServerOptions options;
    options.bindHost = QHostAddress::LocalHost;
    options.preferredPort = 0;
    options.portAttempts = 1;
    options.maxConnections = 256;
    QLoggingCategory::setFilterRules(QStringLiteral("VavAreHostServer.info=false"));
    HostActionServer server({}, QStringLiteral("7"), QStringLiteral("店"), service, kUser,
                            benchStoreKey(), options);
    server.bindHostServer();
    std::printf("PORT %d\n", server.boundPort());
    std::fflush(stdout);

    // Between runs the load generator asks for the executor's own cost, on this service.
    QSocketNotifier input(0, QSocketNotifier::Read);
    int execRun = 0;
    QObject::connect(&input, &QSocketNotifier::activated, &input, [&] {
        char buffer[64];
        const ssize_t n = ::read(0, buffer, sizeof buffer);
        if (n <= 0) {
            QCoreApplication::quit();
            return;
        }
        if (std::string(buffer, static_cast<std::size_t>(n)).find("exec") == std::string::npos)
            return;
        const double p50 = executorOnlyP50(*service, ++execRun);
        std::printf("EXEC %.3f\n", p50);
        std::fflush(stdout);
    });
    return QCoreApplication::exec();
}

struct HostProcess
{
    QTemporaryDir folder;
    QProcess process;
    int port = 0;
    // The host's log (standard error), kept to see why it dropped a connection.
    QByteArray log;

    HostProcess()
    {
        process.start(QCoreApplication::applicationFilePath(),
                      {QStringLiteral("--serve"), folder.path()});
        process.waitForStarted();
        QByteArray out;
        spinUntil([&] {
            out += process.readAllStandardOutput();
            return out.contains('\n');
        });
        port = out.trimmed().mid(5).toInt();
        QObject::connect(&process, &QProcess::readyReadStandardError, &process,
                         [this] { log += process.readAllStandardError(); });
    }
    ~HostProcess()
    {
        process.closeWriteChannel();
        if (!process.waitForFinished(2000)) {
            process.kill();
            process.waitForFinished();
        }
    }

    // The executor-only p50 in microseconds, timed by the host on its own service; 0 when the
    // host does not answer in time.
    double executorP50()
    {
        process.readAllStandardOutput();
        process.write("exec\n");
        QByteArray out;
        if (!spinUntil(
                [&] {
                    out += process.readAllStandardOutput();
                    return out.contains('\n');
                },
                60000))
            return 0;
        return out.trimmed().mid(5).toDouble();
    }
};

HostProcess &host()
{
    static HostProcess s_host;
    return s_host;
}

QCoro::Task<void> oneAction(std::shared_ptr<HostLinkClient> client, Json data, int actionType,
                            QString requestId, std::vector<double> *latencies, int *done)
{
    const auto t0 = Clock::now();
    try {
        co_await client->sendHostAction(std::move(data), actionType, 31, QStringLiteral("bench"),
                                        kUser, requestId);
        latencies->push_back(micros(Clock::now() - t0));
    } catch (...) {
    }
    ++*done;
}

// A station that connects, proves the key in its hello as every station does, and then never
// reads: its receive buffer is one byte in Qt from then on, and the kernel's stays as small as
// it starts, since nothing is read from it.
std::unique_ptr<QTcpSocket> connectStalledStation()
{
    auto stuck = std::make_unique<QTcpSocket>();
    stuck->connectToHost(QHostAddress::LocalHost, static_cast<quint16>(host().port));
    spinUntil([&] { return stuck->state() == QAbstractSocket::ConnectedState; });
    FrameReader reader(kClientMaxFrameBytes);
    const auto nextFrame = [&]() -> Json {
        std::optional<Json> frame;
        spinUntil([&] {
            reader.append(stuck->readAll());
            frame = reader.next();
            return frame.has_value();
        });
        return frame.value_or(Json::object());
    };
    const QString hostNonce = QString::fromStdString(nextFrame().value("nonce", std::string()));
    const QString nonce = newLinkNonce();
    const HostLinkOptions options = benchLinkOptions();
    stuck->write(
        encodeFrame(Json{{"command", 110},
                         {"sequence", 1},
                         {"nonce", nonce},
                         {"deviceNumber", options.deviceNumber},
                         {"proof", stationProof(options.storeKey, hostNonce, nonce,
                                                *options.expectedStoreId, options.deviceNumber)}}));
    nextFrame(); // the hello reply; no push comes before it
    stuck->setReadBufferSize(1);
    return stuck;
}

// stations: the stations that take part; stalled: one more station that never reads; growing:
// every station adds lines to its own table each round instead of opening and voiding it.
void runLinkLoad(benchmark::State &state, int stations, bool stalled, bool growing)
{
    static int s_run = 0;
    const int run = ++s_run;
    const qsizetype logBefore = host().log.size();

    std::vector<std::shared_ptr<HostLinkClient>> clients;
    std::map<QString, Clock::time_point> sentAt;
    std::vector<double> pushLatencies;
    std::vector<Subscription> subscriptions;
    std::size_t pushesSeen = 0;
    for (int i = 0; i < stations; ++i) {
        auto c = createHostLinkClient(QStringLiteral("127.0.0.1:%1").arg(host().port),
                                      benchLinkOptions());
        subscriptions.push_back(c->hostPushEvents([&](const HostPushEvent &e) {
            const QString key = e.order ? e.order->tableId + QStringLiteral(":o")
                                        : *e.clearedTableId + QStringLiteral(":c");
            if (auto it = sentAt.find(key); it != sentAt.end())
                pushLatencies.push_back(micros(Clock::now() - it->second));
            ++pushesSeen;
        }));
        bool connected = false;
        auto task = c->connectHostLink();
        task.then([&connected] { connected = true; });
        spinUntil([&] { return connected || c->isConnected(); });
        clients.push_back(c);
    }
    std::unique_ptr<QTcpSocket> stuck = stalled ? connectStalledStation() : nullptr;

    // Numeric table ids: a ticket names its table by number, and pushes are matched by it.
    const auto tableOf = [&](int i) { return QString::number(100000 + run * 1000 + i); };
    std::vector<double> latencies;
    std::int64_t actions = 0;
    const auto started = Clock::now();
    std::int64_t round = 0;
    for (auto _ : state) {
        const bool open = growing || round % 2 == 0;
        const int actionType = !open ? 2006 : growing && round > 0 ? 2001 : 2009;
        int done = 0;
        std::size_t pushesBefore = pushesSeen;
        for (int i = 0; i < stations; ++i) {
            sentAt[tableOf(i) + (open ? QStringLiteral(":o") : QStringLiteral(":c"))] =
                Clock::now();
            oneAction(clients[static_cast<std::size_t>(i)],
                      actionData(tableOf(i), open, growing ? kGrowingLines : 1), actionType,
                      QStringLiteral("r%1-%2-%3").arg(run).arg(i).arg(round), &latencies, &done);
        }
        spinUntil([&] { return done == stations; });
        // Every station hears every push of the round before the next round starts.
        spinUntil([&] {
            return pushesSeen - pushesBefore >= static_cast<std::size_t>(stations * stations);
        });
        actions += stations;
        ++round;
    }
    const double perAction =
        actions > 0 ? micros(Clock::now() - started) / static_cast<double>(actions) : 0;
    if (growing || round % 2 == 1) { // leave the tables free for the next run
        int done = 0;
        for (int i = 0; i < stations; ++i)
            oneAction(clients[static_cast<std::size_t>(i)], actionData(tableOf(i), false), 2006,
                      QStringLiteral("r%1-%2-end").arg(run).arg(i), &latencies, &done);
        spinUntil([&] { return done == stations; });
    }
    for (auto &c : clients)
        c->disconnectHostLink();
    stuck.reset();
    // Let the host see the connections go and log what it dropped before reading its log.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 100)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const QByteArray runLog = host().log.mid(logBefore);
    const double executorP50 = host().executorP50();

    state.counters["actions_per_s"] =
        benchmark::Counter(static_cast<double>(actions), benchmark::Counter::kIsRate);
    state.counters["rtt_p50_us"] = percentile(latencies, 0.5);
    state.counters["rtt_p99_us"] = percentile(latencies, 0.99);
    state.counters["rtt_p999_us"] = percentile(latencies, 0.999);
    state.counters["push_p50_us"] = percentile(pushLatencies, 0.5);
    state.counters["push_p99_us"] = percentile(pushLatencies, 0.99);
    state.counters["push_p999_us"] = percentile(pushLatencies, 0.999);
    state.counters["executor_p50_us"] = executorP50;
    // The host runs actions one at a time, so with N stations a round trip waits for up to N
    // executions; what the link itself costs is the time per action beyond the executor's.
    state.counters["link_per_action_us"] = perAction - executorP50;
    if (stalled) {
        state.counters["stalled_dropped_at_bound"] = runLog.contains("unsent bytes") ? 1 : 0;
        state.counters["stalled_dropped_stalling"] = runLog.contains("no write progress") ? 1 : 0;
    }
}

// New connections, one after another: a bare TCP connect, then a link client's connect with the
// whole greeting (challenge, hello with the station's proof, reply with the host's), then one
// ping on that proven link for the round trip it is measured in.
void BM_Handshake(benchmark::State &state)
{
    const QString url = QStringLiteral("127.0.0.1:%1").arg(host().port);
    std::vector<double> connects;
    std::vector<double> handshakes;
    std::vector<double> pings;
    for (auto _ : state) {
        {
            QTcpSocket bare;
            const auto t0 = Clock::now();
            bare.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(host().port));
            spinUntil([&] { return bare.state() == QAbstractSocket::ConnectedState; });
            connects.push_back(micros(Clock::now() - t0));
            bare.abort();
        }
        auto client = createHostLinkClient(url, benchLinkOptions());
        bool connected = false;
        const auto t0 = Clock::now();
        auto task = client->connectHostLink();
        task.then([&connected] { connected = true; });
        spinUntil([&] { return connected; });
        handshakes.push_back(micros(Clock::now() - t0));

        bool ponged = false;
        const auto t1 = Clock::now();
        auto ping = client->hostLinkRequest(Json{{"command", 6}});
        ping.then([&ponged](Json) { ponged = true; });
        spinUntil([&] { return ponged; });
        pings.push_back(micros(Clock::now() - t1));
        client->disconnectHostLink();
    }
    const double connect = percentile(connects, 0.5);
    const double handshake = percentile(handshakes, 0.5);
    const double ping = percentile(pings, 0.5);
    state.counters["tcp_connect_p50_us"] = connect;
    state.counters["connect_and_greet_p50_us"] = handshake;
    state.counters["ping_p50_us"] = ping;
    // What the greeting adds to the TCP connect, in round trips of the proven link.
    state.counters["greeting_round_trips"] = ping > 0 ? (handshake - connect) / ping : 0;
}

void BM_LinkLoad(benchmark::State &state)
{
    runLinkLoad(state, static_cast<int>(state.range(0)), false, false);
}

void BM_StalledStation(benchmark::State &state)
{
    runLinkLoad(state, static_cast<int>(state.range(0)), state.range(1) != 0, true);
}

const int kStations[] = {1, 4, 16, 64};
constexpr int kStalledStations = 8;

std::string linkName(int stations)
{
    return "BM_LinkLoad/stations:" + std::to_string(stations) + "/real_time";
}

std::string stalledName(int stations, bool stalled)
{
    return "BM_StalledStation/stations:" + std::to_string(stations) +
           "/stalled:" + (stalled ? "1" : "0") + "/iterations:" + std::to_string(kGrowingRounds) +
           "/real_time";
}

} // namespace

BENCHMARK(BM_LinkLoad)
    ->ArgNames({"stations"})
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Arg(64)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Handshake)->Iterations(200)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StalledStation)
    ->ArgNames({"stations", "stalled"})
    ->Args({kStalledStations, 0})
    ->Args({kStalledStations, 1})
    ->Iterations(kGrowingRounds)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc >= 3 && QByteArray(argv[1]) == "--serve")
        return serve(QString::fromLocal8Bit(argv[2]));
    QLoggingCategory::setFilterRules(QStringLiteral("VavAreHostServer.info=false"));
    std::vector<char *> args;
    station::bench::initializeWithRepetitions(argc, argv, args, 3);
    station::bench::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nmedians of the repetitions\n");
    std::printf("  %-22s %10s %11s %11s %12s %12s %12s\n", "case", "actions/s", "rtt p50 us",
                "rtt p99 us", "push p99 us", "executor us", "link us/act");
    const auto row = [&](const std::string &label, const std::string &name) {
        if (!reporter.find(name))
            return;
        const auto c = [&](const char *key) { return reporter.counter(name, key); };
        std::printf("  %-22s %10.0f %11.0f %11.0f %12.0f %12.1f %12.1f\n", label.c_str(),
                    c("actions_per_s"), c("rtt_p50_us"), c("rtt_p99_us"), c("push_p99_us"),
                    c("executor_p50_us"), c("link_per_action_us"));
    };
    for (int stations : kStations)
        row(std::to_string(stations) + " stations", linkName(stations));
    const std::string one = linkName(1);
    if (reporter.find(one))
        std::printf("\none station, action round trip over the executor alone at p50: %+.1f us\n",
                    reporter.counter(one, "rtt_p50_us") - reporter.counter(one, "executor_p50_us"));
    const std::string handshake = "BM_Handshake/iterations:200/real_time";
    if (reporter.find(handshake))
        std::printf(
            "new connection: tcp connect %.0f us, connect and greeting %.0f us, ping %.0f us; the "
            "greeting adds %.2f round trips\n",
            reporter.counter(handshake, "tcp_connect_p50_us"),
            reporter.counter(handshake, "connect_and_greet_p50_us"),
            reporter.counter(handshake, "ping_p50_us"),
            reporter.counter(handshake, "greeting_round_trips"));
    const std::string base = stalledName(kStalledStations, false);
    const std::string stalled = stalledName(kStalledStations, true);
    row(std::to_string(kStalledStations) + ", growing", base);
    row(std::to_string(kStalledStations) + ", growing, stalled", stalled);
    if (reporter.find(base) && reporter.find(stalled)) {
        const auto ratio = [&](const char *key) {
            const double b = reporter.counter(base, key);
            return b > 0 ? reporter.counter(stalled, key) / b : 0.0;
        };
        std::printf(
            "\nthe other stations with a stalled one / without it: rtt p99 %.2f, push p99 %.2f\n",
            ratio("rtt_p99_us"), ratio("push_p99_us"));
        std::printf("the stalled station was dropped by the host at its unsent-bytes bound: %s%s\n",
                    reporter.counter(stalled, "stalled_dropped_at_bound") > 0 ? "yes" : "no",
                    reporter.counter(stalled, "stalled_dropped_stalling") > 0
                        ? " (dropped for no write progress)"
                        : "");
    }
    benchmark::Shutdown();
    return 0;
}
