// Load on the host link: N stations (1, 4, 16, 64), one request in flight each, against a host in
// a second process on loopback. The stations run in up to eight processes, each asleep in its
// event loop until its sockets have something, so that the host is what saturates; the CPU the host
// and the generator use during the rounds stands beside the figures (cores: "host_cpu",
// "generator_cpu", "generator_busiest_process_cpu"). Reports actions per second, round-trip and
// push latency percentiles, and beside them the executor-only cost of the same actions, measured
// after each run inside the host process, on the host's own service and database. The
// stalled-station case adds a station that connects and never reads while the orders grow, until
// the pushes have filled its socket buffers and reached the host's own bound of unsent bytes; its
// figures stand beside the same run without that station. The one-sender case has one action in
// flight in the whole store: one station acts at a time, each in turn, and every station hears
// its push before the next acts, so that its round trip is what one action costs the link with
// that many stations listening. Every station proves the store key in its
// hello, as in the store; the handshake case times that greeting on new connections beside a bare
// TCP connect and a ping on a proven link. The closing table prints the medians of the repetitions.
//
//   bench_hostlink_link [benchmark flags]      the load generator (starts the host itself)
//   bench_hostlink_link --serve <folder>       the host process; "exec" on its standard input
//                                              times the executor alone and answers "EXEC p50"
//   bench_hostlink_link --stations <address> <run> <first> <count> <total> <sent-times file>
//                                              one group of the generator's stations

#include "bench/hostlink/LinkBenchSupport.h"
#include "bench/support/MedianReporter.h"
#include "station/hostlink/HostActionServer.h"
#include "station/hostlink/HostLinkAuth.h"
#include "station/hostlink/HostLinkClient.h"
#include "station/platform/AppPaths.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

using namespace station;

using namespace station::bench;

namespace {

constexpr std::int64_t kUser = kBenchUser;
using Clock = BenchClock;

constexpr int kExecutorActions = 300;
// The stalled-station case: rounds of a fixed count, each adding this many lines to every
// station's table, so that every push carries a longer ticket. With 8 stations the pushes to one
// peer add up to about 15 MB, past the host's 8 MiB of unsent bytes and the socket buffers (up
// to 4 MB on the host's side; the stalled side's stays small, as it never reads).
constexpr int kGrowingRounds = 34;
constexpr int kGrowingLines = 16;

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
                     {"cashierUid", 31},
                     {"requestId", "exec-" + std::to_string(run) + "-" + std::to_string(k)},
                     {"actionData", benchActionData(QString::fromStdString(table), open)}};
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

    HostProcess()
    {
        // The host's log goes to a file rather than a pipe: the generator's main thread sleeps
        // through a run, and a full pipe would stop the host.
        process.setStandardErrorFile(logPath());
        process.start(QCoreApplication::applicationFilePath(),
                      {QStringLiteral("--serve"), folder.path()});
        process.waitForStarted();
        QByteArray out;
        waitUntil([&] {
            out += process.readAllStandardOutput();
            return out.contains('\n');
        });
        port = out.trimmed().mid(5).toInt();
    }
    ~HostProcess()
    {
        process.closeWriteChannel();
        if (!process.waitForFinished(2000)) {
            process.kill();
            process.waitForFinished();
        }
    }

    QString logPath() const { return folder.filePath(QStringLiteral("host.log")); }
    // The host's log (its standard error) so far, to see why it dropped a connection.
    QByteArray log() const
    {
        QFile file(logPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    double cpuSeconds() const { return processCpuSeconds(process.processId()); }

    // The executor-only p50 in microseconds, timed by the host on its own service; 0 when the
    // host does not answer in time.
    double executorP50()
    {
        process.readAllStandardOutput();
        process.write("exec\n");
        QByteArray out;
        if (!waitUntil(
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

// Numeric table ids: a ticket names its table by number, and pushes are matched by it.
std::int64_t tableBase(int run)
{
    return 100000 + static_cast<std::int64_t>(run) * 1000;
}

// One group of the generator's stations: bare link clients, each connected and greeted in turn.
int runLinkStations(const QString &url, int run, int first, int count, int total,
                    const QString &sentTimesPath)
{
    StationGroupPlan plan;
    plan.run = run;
    plan.first = first;
    plan.count = count;
    plan.total = total;
    plan.sentTimesPath = sentTimesPath;
    plan.tableOf = [run](int station) { return tableBase(run) + station; };
    plan.makeStation = [&url](int) {
        std::shared_ptr<HostLinkClient> c = createHostLinkClient(url, benchLinkOptions());
        bool settled = false;
        auto task = c->connectHostLink();
        task.then([&settled] { settled = true; },
                  [&settled](const std::exception &) { settled = true; });
        waitUntil([&] { return settled; });
        return c;
    };
    return runStationGroup(plan);
}

// stations: the stations that take part; stalled: one more station that never reads; growing:
// every station adds lines to its own table each round instead of opening and voiding it;
// oneSender: one station acts in a round, each in turn opening its table and then voiding it.
void runLinkLoad(benchmark::State &state, int stations, bool stalled, bool growing,
                 bool oneSender = false)
{
    static int s_run = 0;
    const int run = ++s_run;
    const qsizetype logBefore = host().log().size();

    const QString url = QStringLiteral("127.0.0.1:%1").arg(host().port);
    const QString sentTimes = host().folder.filePath(QStringLiteral("sent-%1").arg(run));
    {
        QFile file(sentTimes);
        if (file.open(QIODevice::WriteOnly))
            file.resize(static_cast<qint64>(stations) * 8);
    }
    // One group after another: each connects its stations one at a time, as the host lets only a
    // few connections from one address wait for their hello.
    std::vector<std::unique_ptr<StationGroup>> groups;
    bool connected = true;
    const int perProcess = stationsPerProcess(stations);
    for (int first = 0; first < stations; first += perProcess) {
        groups.push_back(std::make_unique<StationGroup>(QStringList{
            QStringLiteral("--stations"), url, QString::number(run), QString::number(first),
            QString::number(std::min(perProcess, stations - first)), QString::number(stations),
            sentTimes}));
        connected = groups.back()->answered("ready") && connected;
    }
    std::unique_ptr<QTcpSocket> stuck = stalled ? connectStalledStation(host().port) : nullptr;

    std::int64_t round = 0;
    const auto runRound = [&](int actionType, bool open, int lineCount, bool countPushes,
                              int sender = -1) {
        return runGroupsRound(groups, ++round, actionType, open, lineCount, countPushes, 30000,
                              sender);
    };

    std::int64_t actions = 0;
    int failedRounds = 0;
    const double mainCpu0 = processCpuSeconds();
    const double hostCpu0 = host().cpuSeconds();
    const auto started = Clock::now();
    std::int64_t rounds = 0;
    for (auto _ : state) {
        const bool open = growing || rounds % 2 == 0;
        const int actionType = !open ? 2006 : growing && rounds > 0 ? 2001 : 2009;
        const int sender = oneSender ? static_cast<int>((rounds / 2) % stations) : -1;
        if (!runRound(actionType, open, growing ? kGrowingLines : 1, true, sender))
            ++failedRounds;
        actions += oneSender ? 1 : stations;
        ++rounds;
    }
    const double wall = std::chrono::duration<double>(Clock::now() - started).count();
    const double mainCpu = processCpuSeconds() - mainCpu0;
    const double hostCpu = host().cpuSeconds() - hostCpu0;
    const double perAction = actions > 0 ? wall * 1e6 / static_cast<double>(actions) : 0;
    if (growing || rounds % 2 == 1) // leave the tables free for the next run
        runRound(2006, false, 1, false, oneSender ? static_cast<int>((rounds / 2) % stations) : -1);

    std::vector<double> latencies;
    std::vector<double> pushLatencies;
    double groupsCpu = 0;
    double busiestGroup = 0;
    for (auto &g : groups) {
        double cpu = 0;
        g->finish(cpu, latencies, pushLatencies);
        groupsCpu += cpu;
        busiestGroup = std::max(busiestGroup, cpu);
    }
    groups.clear();
    stuck.reset();
    QFile::remove(sentTimes);
    // Let the host see the connections go and log what it dropped before reading its log.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 100)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const QByteArray runLog = host().log().mid(logBefore);
    const double executorP50 = host().executorP50();

    if (!connected)
        state.SkipWithError("a station did not connect");
    state.counters["stations"] = stations;
    state.counters["generator_processes"] = static_cast<double>(
        (stations + stationsPerProcess(stations) - 1) / stationsPerProcess(stations));
    state.counters["failed_rounds"] = failedRounds;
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
    // Cores busy during the rounds: the host process, the whole generator (its groups and the
    // main process) and its busiest group. The host serves on one thread, so a host near 1 is
    // the host saturated.
    state.counters["host_cpu"] = wall > 0 ? hostCpu / wall : 0;
    state.counters["generator_cpu"] = wall > 0 ? (groupsCpu + mainCpu) / wall : 0;
    state.counters["generator_busiest_process_cpu"] = wall > 0 ? busiestGroup / wall : 0;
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
            waitUntil([&] { return bare.state() == QAbstractSocket::ConnectedState; });
            connects.push_back(micros(Clock::now() - t0));
            bare.abort();
        }
        auto client = createHostLinkClient(url, benchLinkOptions());
        bool connected = false;
        const auto t0 = Clock::now();
        auto task = client->connectHostLink();
        task.then([&connected] { connected = true; });
        waitUntil([&] { return connected; });
        handshakes.push_back(micros(Clock::now() - t0));

        bool ponged = false;
        const auto t1 = Clock::now();
        auto ping = client->hostLinkRequest(Json{{"command", 6}});
        ping.then([&ponged](Json) { ponged = true; });
        waitUntil([&] { return ponged; });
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

void BM_OneSender(benchmark::State &state)
{
    runLinkLoad(state, static_cast<int>(state.range(0)), false, false, true);
}

void BM_StalledStation(benchmark::State &state)
{
    runLinkLoad(state, static_cast<int>(state.range(0)), state.range(1) != 0, true);
}

const int kStations[] = {1, 4, 16, 64};
const int kOneSenderStations[] = {1, 16, 64};
constexpr int kOneSenderActions = 1000;
constexpr int kStalledStations = 8;

std::string linkName(int stations)
{
    return "BM_LinkLoad/stations:" + std::to_string(stations) + "/real_time";
}

std::string oneSenderName(int stations)
{
    return "BM_OneSender/stations:" + std::to_string(stations) +
           "/iterations:" + std::to_string(kOneSenderActions) + "/real_time";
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
BENCHMARK(BM_OneSender)
    ->ArgNames({"stations"})
    ->Arg(1)
    ->Arg(16)
    ->Arg(64)
    ->Iterations(kOneSenderActions)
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
    if (argc >= 8 && QByteArray(argv[1]) == "--stations")
        return runLinkStations(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]),
                               std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]),
                               QString::fromLocal8Bit(argv[7]));
    QLoggingCategory::setFilterRules(QStringLiteral("VavAreHostServer.info=false"));
    std::vector<char *> args;
    station::bench::initializeWithRepetitions(argc, argv, args, 3);
    station::bench::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nmedians of the repetitions; cpu in cores busy during the rounds\n");
    std::printf("  %-22s %10s %11s %11s %12s %12s %12s %9s %9s %9s\n", "case", "actions/s",
                "rtt p50 us", "rtt p99 us", "push p99 us", "executor us", "link us/act", "host cpu",
                "gen cpu", "gen max");
    // "figure <case> <name> <value>" lines for a script that sets two builds side by side.
    std::vector<std::string> figures;
    const auto row = [&](const std::string &label, const std::string &name) {
        if (!reporter.find(name))
            return;
        const auto c = [&](const char *key) { return reporter.counter(name, key); };
        std::string figureCase = label;
        std::replace(figureCase.begin(), figureCase.end(), ' ', '_');
        for (const char *key :
             {"actions_per_s", "rtt_p50_us", "rtt_p99_us", "push_p50_us", "push_p99_us",
              "executor_p50_us", "link_per_action_us", "failed_rounds"})
            figures.push_back("figure " + figureCase + " " + key + " " + std::to_string(c(key)));
        std::printf("  %-22s %10.0f %11.0f %11.0f %12.0f %12.1f %12.1f %9.2f %9.2f %9.2f\n",
                    label.c_str(), c("actions_per_s"), c("rtt_p50_us"), c("rtt_p99_us"),
                    c("push_p99_us"), c("executor_p50_us"), c("link_per_action_us"), c("host_cpu"),
                    c("generator_cpu"), c("generator_busiest_process_cpu"));
        if (c("failed_rounds") > 0)
            std::printf("  %-22s %.0f rounds timed out\n", "", c("failed_rounds"));
    };
    for (int stations : kStations)
        row(std::to_string(stations) + " stations", linkName(stations));
    for (int stations : kOneSenderStations)
        row("one sender of " + std::to_string(stations), oneSenderName(stations));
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
    std::printf("\n");
    for (const std::string &line : figures)
        std::printf("%s\n", line.c_str());
    benchmark::Shutdown();
    return 0;
}
