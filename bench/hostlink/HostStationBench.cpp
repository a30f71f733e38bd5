// Load on the host station as a restaurant runs it. The host is the station program's own host
// road in a process of its own: its client database and container, the host service started by
// startHostService (the host database, the executor, the server and the kitchen print hook of
// the program), and its own push listener, which mirrors every push into its client database
// and live tickets. Its host database holds a floor of open tables (20, 200 or 2,000, each with
// kSeededLines lines) and a week of the action log (kWeekOfActions rows). The stations (1, 16,
// 64) are stations too, in up to eight other processes: each has its own client database and
// container, greets with the store key from an address of its own and mirrors every push through
// the station's push listener; each then sends one action at a time (an opening with a line, then
// its void), a round of actions being one of every station, and every station hears every push
// of a round before the next one starts.
//
// Reported beside each other for each floor and station count: actions per second, round-trip
// and push latency percentiles, and the host's CPU per action (the host process's user and
// system time over the rounds, its own mirror included). The stalled-station case runs 8
// stations on the 200-table floor whose tables grow by 16 lines a round, with and without a
// station that connects, greets and never reads. The closing table holds the medians of the
// repetitions and the ratios taken within this run; the "figure" lines after it are for
// host_station_beside.sh, which runs two builds of this program in turns.
//
// The host's databases are on disk, as in the store; the stations' client databases are in
// memory when /dev/shm is there, as every station of a store writes to a disk of its own, and
// here they would all wait on the host's.
//
//   bench_host_station [benchmark flags]
//   bench_host_station --host <folder> <open tables>      the host station; "PORT <n>" once up
//   bench_host_station --stations <port> <open tables> <run> <first> <count> <total> <sent-times>
//                                                         one group of the stations

#include "bench/hostlink/LinkBenchSupport.h"
#include "bench/support/MedianReporter.h"
#include "station/core/DatabaseProviders.h"
#include "station/core/LiveTickets.h"
#include "station/core/MerchantUserId.h"
#include "station/core/StationPrefs.h"
#include "station/core/StoreReaders.h"
#include "station/hostlink/HostActionService.h"
#include "station/hostlink/HostOrderGateway.h"
#include "station/hostlink/HostService.h"
#include "station/platform/AppPaths.h"
#include "station/platform/PreferencesStore.h"
#include "station/printing/StationKitchenPrintService.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSocketNotifier>
#include <QTemporaryDir>

#include <map>

using namespace station;
using namespace station::bench;

namespace {

constexpr int kSeededLines = 10;
constexpr int kWeekOfActions = 50000;
constexpr int kAreas = 4;
constexpr int kMostStations = 64;
// Every case runs about this many actions (and at least kLeastRounds rounds).
constexpr int kActionsPerCase = 384;
constexpr int kLeastRounds = 8;
// The stalled-station case, as in the link's own load benchmark: rounds of a fixed count, each
// adding this many lines to every station's table, so that the pushes to the stalled peer add up
// to about 15 MB, past the host's 8 MiB of unsent bytes and the socket buffers.
constexpr int kGrowingRounds = 34;
constexpr int kGrowingLines = 16;
constexpr int kStalledStations = 8;
constexpr int kStalledFloor = 200;

const int kFloors[] = {20, 200, 2000};
const int kStations[] = {1, 16, 64};

// The floor's tables are 1..N; station s acts on its own table beyond them, on the floor too.
std::int64_t stationTable(int station)
{
    return 100000 + station;
}

QString userText()
{
    return QString::number(kBenchUser);
}

// The store's floor plan as the store download leaves it: kAreas areas, the open tables and the
// stations' own tables.
void writeFloorPlan(Database &db, int tables)
{
    Transaction::run(db, [&] {
        for (int a = 1; a <= kAreas; ++a)
            db.prepare("INSERT OR REPLACE INTO restaurantArea (uId, name, userId, areaType) "
                       "VALUES (?, ?, ?, 0)")
                .bindAll(a, QStringLiteral("区域%1").arg(a), kBenchUser)
                .run();
        const auto table = [&](std::int64_t uid, int order) {
            db.prepare("INSERT OR REPLACE INTO restaurantTable (uId, restaurantAreaUId, number, "
                       "name, enable, tableOrder, tableType, seatingQuantity) VALUES (?, ?, ?, ?, "
                       "1, ?, 0, 4)")
                .bindAll(uid, 1 + order % kAreas, QString::number(uid),
                         QStringLiteral("桌%1").arg(uid), order)
                .run();
        };
        for (int t = 1; t <= tables; ++t)
            table(t, t);
        for (int s = 0; s < kMostStations + kStalledStations; ++s)
            table(stationTable(s), tables + 1 + s);
    });
}

Json actionRequest(int actionType, const QString &requestId, Json data)
{
    return Json{{"command", 140},   {"actionType", actionType}, {"userId", kBenchUser},
                {"cashierUid", 31}, {"requestId", requestId},   {"actionData", std::move(data)}};
}

// The host database as a week of service leaves it: the open tables of the floor, each opened
// with its lines through the executor, and the action log of the week, its rows spread over the
// seven days it keeps.
void seedHostDatabase(int tables)
{
    PosDatabasePtr database = openDatabases(VavAreDatabaseRole::host);
    Database &db = posDbHandle(*database);
    db.exec("PRAGMA synchronous = OFF;"); // the seeding only: this connection is closed after it
    writeFloorPlan(db, tables);
    HostActionService service(std::make_shared<PosRepository>(database));
    for (int t = 1; t <= tables; ++t) {
        const QString id = QStringLiteral("seed-%1").arg(t);
        Json data = benchActionData(QString::number(t), true, kSeededLines);
        service.executeAndRecord(actionRequest(2009, id, std::move(data)), id);
    }
    const std::string ticket =
        service.recordedResult(QStringLiteral("seed-1")).value_or(QString()).toStdString();
    const DateTime now = SystemClock().nowUtc();
    const std::int64_t step = HostActionLog::kRetentionMicros / (kWeekOfActions + 1);
    Transaction::run(db, [&] {
        for (int k = 1; k <= kWeekOfActions; ++k)
            db.prepare("INSERT INTO kavHostActionLog (requestId, actionType, resultJson, "
                       "createdAt) VALUES (?, 2009, ?, ?)")
                .bindAll(QStringLiteral("week-%1").arg(k), ticket,
                         now.addMicroseconds(-step * k).toIsoText())
                .run();
    });
    closePosDatabase(*database);
}

// The ids of the session, the store key and the floor, as the session notifier publishes them.
void publishStore(ProviderContainer &c, const PosRepository &repository)
{
    c.notifier(hostLinkUserIdProvider).set(kBenchUser);
    c.notifier(hostLinkStoreIdProvider).set(userText());
    c.notifier(hostLinkKeyProvider).set(benchStoreKey());
    c.notifier(floorOverlayProvider)
        .setFloorSnapshot(
            FloorSnapshot{queryFloorAreas(repository, kBenchUser), queryFloorTables(repository)});
}

std::shared_ptr<PosRepository> repositoryOf(ProviderContainer &c)
{
    return c.read(posRepositoryProvider);
}

// Runs the events until the task has ended; false when it failed or did not end in time.
template <class T> bool finish(QCoro::Task<T> task, T *result, int timeoutMs)
{
    bool ended = false;
    bool ok = false;
    task.then(
        [&](T value) {
            *result = std::move(value);
            ok = true;
            ended = true;
        },
        [&](const std::exception &e) {
            std::fprintf(stderr, "%s\n", errorText(e).c_str());
            ended = true;
        });
    waitUntil([&] { return ended; }, timeoutMs);
    return ok;
}

int runHostStation(const QString &folder, int tables)
{
    QLoggingCategory::setFilterRules(QStringLiteral("VavAreHostServer.info=false"));
    AppPaths::overrideDirs(QDir(folder).filePath("support"), QDir(folder).filePath("config"));
    try {
        seedHostDatabase(tables);
        PosDatabasePtr client = openDatabases(VavAreDatabaseRole::client);
        writeFloorPlan(posDbHandle(*client), tables);
        ProviderContainer c(std::vector<ProviderOverride>{
            sharedPreferencesProvider.overrideWithValue(std::make_shared<MemoryPreferencesStore>()),
            posDatabaseProvider.overrideWithValue(client),
            // The host's order-placed hook, as the program has it.
            kitchenPrintServiceOverride(),
        });
        publishStore(c, *repositoryOf(c));
        HostService &hostService = readHostService(c);
        hostService.serverOptions.bindHost = QHostAddress::LocalHost;
        hostService.serverOptions.preferredPort = 0;
        hostService.serverOptions.portAttempts = 1;
        DeviceSession session;
        session.merchant =
            MerchantAccount{userText(), QStringLiteral("店主"), QStringLiteral("boss")};
        session.merchant->linkKey = storeKeyText(benchStoreKey());
        session.store = StoreRef{userText(), QStringLiteral("店"), userText()};
        DeviceSession started;
        if (!finish(startHostService(c, session), &started, 60000) || !started.hostBaseUrl)
            return 1;
        c.notifier(hostBaseUrlProvider).set(started.hostBaseUrl);
        // The station's own listener, as the application keeps it: the host station hears its
        // own pushes over the link like every other station.
        Subscription listener = c.listen(hostPushListenerProvider, [] {});
        if (!waitUntil(
                [&] { return static_cast<int>(c.read(liveTicketsProvider).size()) >= tables; },
                120000))
            return 1;
        std::printf("PORT %d\n", hostService.hostPort());
        std::fflush(stdout);
        station::bench::runUntilInputCloses();
        listener.cancel();
        hostService.stopHostService();
        return 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "host station: %s\n", errorText(e).c_str());
        return 1;
    }
}

QString stationsFolderBase()
{
    return QFileInfo(QStringLiteral("/dev/shm")).isWritable() ? QStringLiteral("/dev/shm")
                                                              : QDir::tempPath();
}

// One station of a group: its folder, client database and container, with its push listener.
struct BenchStation
{
    QTemporaryDir folder{stationsFolderBase() + QStringLiteral("/bench-station-XXXXXX")};
    PosDatabasePtr database;
    std::unique_ptr<ProviderContainer> container;
    Subscription listener;

    ~BenchStation()
    {
        listener.cancel();
        container.reset();
        if (database)
            closePosDatabase(*database);
    }
};

int runStations(int port, int tables, int run, int first, int count, int total,
                const QString &sentTimes)
{
    QLoggingCategory::setFilterRules(QStringLiteral("VavAreHostLink.warning=false"));
    std::vector<std::unique_ptr<BenchStation>> stations;
    StationGroupPlan plan;
    plan.run = run;
    plan.first = first;
    plan.count = count;
    plan.total = total;
    plan.sentTimesPath = sentTimes;
    plan.tableOf = stationTable;
    plan.makeStation = [&](int s) -> std::shared_ptr<HostLinkClient> {
        auto station = std::make_unique<BenchStation>();
        AppPaths::overrideDirs(station->folder.filePath("support"),
                               station->folder.filePath("config"));
        station->database = openDatabases(VavAreDatabaseRole::client);
        writeFloorPlan(posDbHandle(*station->database), tables);
        // Each station dials from an address of its own, as on the LAN.
        HostLinkOptions link;
        link.bindAddress = QHostAddress(QStringLiteral("127.0.1.%1").arg(s + 1));
        station->container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            sharedPreferencesProvider.overrideWithValue(std::make_shared<MemoryPreferencesStore>()),
            posDatabaseProvider.overrideWithValue(station->database),
            hostLinkOptionsProvider.overrideWithValue(link),
        });
        ProviderContainer &c = *station->container;
        publishStore(c, *repositoryOf(c));
        c.notifier(hostBaseUrlProvider).set(QStringLiteral("http://127.0.0.1:%1").arg(port));
        station->listener = c.listen(hostPushListenerProvider, [] {});
        std::shared_ptr<HostLinkClient> client = c.read(hostLinkProvider);
        // Up once greeted and its live tickets filled from the host's listing.
        const bool up = waitUntil(
            [&] {
                return client->isConnected() &&
                       static_cast<int>(c.read(liveTicketsProvider).size()) >= tables;
            },
            120000);
        stations.push_back(std::move(station));
        return up ? client : nullptr;
    };
    const int rc = runStationGroup(plan);
    stations.clear();
    return rc;
}

// The host station of one floor, in a process of its own for the whole program.
struct HostProcess
{
    QTemporaryDir folder;
    QProcess process;
    int port = 0;

    explicit HostProcess(int tables)
    {
        // The host's log goes to a file rather than a pipe: the generator's main thread sleeps
        // through a run, and a full pipe would stop the host.
        process.setStandardErrorFile(folder.filePath(QStringLiteral("host.log")));
        process.start(QCoreApplication::applicationFilePath(),
                      {QStringLiteral("--host"), folder.path(), QString::number(tables)});
        process.waitForStarted();
        QByteArray out;
        waitUntil(
            [&] {
                out += process.readAllStandardOutput();
                return out.contains('\n') || process.state() == QProcess::NotRunning;
            },
            600000);
        port = out.startsWith("PORT ") ? out.trimmed().mid(5).toInt() : 0;
    }
    ~HostProcess()
    {
        process.closeWriteChannel();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished();
        }
    }
    double cpuSeconds() const { return processCpuSeconds(process.processId()); }
};

HostProcess &host(int tables)
{
    static std::map<int, std::unique_ptr<HostProcess>> s_hosts;
    std::unique_ptr<HostProcess> &h = s_hosts[tables];
    if (!h)
        h = std::make_unique<HostProcess>(tables);
    return *h;
}

// stations on the floor of `tables`; stalled: one more station that never reads; growing: every
// station adds lines to its own table each round instead of opening and voiding it.
void runHostStationLoad(benchmark::State &state, int tables, int stations, bool stalled,
                        bool growing)
{
    static int s_run = 0;
    const int run = ++s_run;
    HostProcess &h = host(tables);
    if (h.port == 0) {
        state.SkipWithError("the host station did not start");
        for (auto _ : state) {
        }
        return;
    }
    const QString sentTimes = h.folder.filePath(QStringLiteral("sent-%1").arg(run));
    {
        QFile file(sentTimes);
        if (file.open(QIODevice::WriteOnly))
            file.resize(static_cast<qint64>(stations) * 8);
    }
    // The groups start together; each brings its stations up one after another.
    std::vector<std::unique_ptr<StationGroup>> groups;
    const int perProcess = stationsPerProcess(stations);
    for (int first = 0; first < stations; first += perProcess)
        groups.push_back(std::make_unique<StationGroup>(
            QStringList{QStringLiteral("--stations"), QString::number(h.port),
                        QString::number(tables), QString::number(run), QString::number(first),
                        QString::number(std::min(perProcess, stations - first)),
                        QString::number(stations), sentTimes}));
    bool connected = true;
    for (auto &g : groups)
        connected = g->answered("ready", 300000) && connected;
    std::unique_ptr<QTcpSocket> stuck = stalled ? connectStalledStation(h.port) : nullptr;

    std::int64_t round = 0;
    const auto runRound = [&](int actionType, bool open, int lineCount, bool countPushes) {
        return runGroupsRound(groups, ++round, actionType, open, lineCount, countPushes, 120000);
    };
    // A run before that ended part-way may have left a station's table open.
    runRound(2006, false, 1, false);

    std::int64_t actions = 0;
    int failedRounds = 0;
    const double mainCpu0 = processCpuSeconds();
    const double hostCpu0 = h.cpuSeconds();
    const auto started = BenchClock::now();
    std::int64_t rounds = 0;
    for (auto _ : state) {
        const bool open = growing || rounds % 2 == 0;
        const int actionType = !open ? 2006 : growing && rounds > 0 ? 2001 : 2009;
        if (!runRound(actionType, open, growing ? kGrowingLines : 1, true))
            ++failedRounds;
        actions += stations;
        ++rounds;
    }
    const double wall = std::chrono::duration<double>(BenchClock::now() - started).count();
    const double mainCpu = processCpuSeconds() - mainCpu0;
    // The host station mirrors the last pushes of the round after the stations have them.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 200)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const double hostCpu = h.cpuSeconds() - hostCpu0;
    if (growing || rounds % 2 == 1) // leave the tables free for the next run
        runRound(2006, false, 1, false);

    std::vector<double> latencies;
    std::vector<double> pushLatencies;
    double groupsCpu = 0;
    for (auto &g : groups) {
        double cpu = 0;
        g->finish(cpu, latencies, pushLatencies);
        groupsCpu += cpu;
    }
    groups.clear();
    stuck.reset();
    QFile::remove(sentTimes);

    if (!connected)
        state.SkipWithError("a station did not come up");
    state.counters["tables"] = tables;
    state.counters["stations"] = stations;
    state.counters["failed_rounds"] = failedRounds;
    state.counters["actions_per_s"] =
        benchmark::Counter(static_cast<double>(actions), benchmark::Counter::kIsRate);
    state.counters["rtt_p50_us"] = percentile(latencies, 0.5);
    state.counters["rtt_p99_us"] = percentile(latencies, 0.99);
    state.counters["push_p99_us"] = percentile(pushLatencies, 0.99);
    state.counters["host_cpu_us_per_action"] =
        actions > 0 ? hostCpu * 1e6 / static_cast<double>(actions) : 0;
    state.counters["host_cpu"] = wall > 0 ? hostCpu / wall : 0;
    state.counters["generator_cpu"] = wall > 0 ? (groupsCpu + mainCpu) / wall : 0;
}

int roundsFor(int stations)
{
    const int rounds = std::max(kLeastRounds, kActionsPerCase / stations);
    return rounds + rounds % 2; // whole pairs of opening and void
}

// The names the cases register under; the reporter knows them with their iterations.
std::string loadName(int tables, int stations)
{
    return "BM_HostStation/tables:" + std::to_string(tables) +
           "/stations:" + std::to_string(stations);
}

std::string reported(const std::string &name, int iterations)
{
    return name + "/iterations:" + std::to_string(iterations) + "/real_time";
}

std::string loadCase(int tables, int stations)
{
    return reported(loadName(tables, stations), roundsFor(stations));
}

std::string stalledName(bool stalled)
{
    return "BM_HostStationStalled/tables:" + std::to_string(kStalledFloor) +
           "/stations:" + std::to_string(kStalledStations) + "/stalled:" + (stalled ? "1" : "0");
}

void registerCases()
{
    for (int tables : kFloors)
        for (int stations : kStations)
            benchmark::RegisterBenchmark(loadName(tables, stations).c_str(),
                                         [tables, stations](benchmark::State &state) {
                                             runHostStationLoad(state, tables, stations, false,
                                                                false);
                                         })
                ->Iterations(roundsFor(stations))
                ->UseRealTime()
                ->Unit(benchmark::kMicrosecond);
    for (bool stalled : {false, true})
        benchmark::RegisterBenchmark(stalledName(stalled).c_str(),
                                     [stalled](benchmark::State &state) {
                                         runHostStationLoad(state, kStalledFloor, kStalledStations,
                                                            stalled, true);
                                     })
            ->Iterations(kGrowingRounds)
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond);
}

// The closing table, the ratios within the run and the figure lines.
void report(const MedianReporter &reporter)
{
    std::printf("\nmedians of the repetitions; %d lines on each open table, %d rows of action "
                "log; the stations' databases in %s\n",
                kSeededLines, kWeekOfActions, stationsFolderBase().toUtf8().constData());
    std::printf("  %-8s %-8s %10s %11s %11s %12s %16s %9s %9s\n", "tables", "stations", "actions/s",
                "rtt p50 us", "rtt p99 us", "push p99 us", "host cpu/act us", "host cpu",
                "gen cpu");
    std::vector<std::string> figures;
    const auto row = [&](const std::string &caseName, const std::string &label, int tables,
                         int stations) {
        const MedianReporter::Figures *f = reporter.find(caseName);
        if (!f)
            return;
        const auto c = [&](const char *key) { return reporter.counter(caseName, key); };
        std::printf("  %-8d %-8d %10.0f %11.0f %11.0f %12.0f %16.0f %9.2f %9.2f\n", tables,
                    stations, c("actions_per_s"), c("rtt_p50_us"), c("rtt_p99_us"),
                    c("push_p99_us"), c("host_cpu_us_per_action"), c("host_cpu"),
                    c("generator_cpu"));
        if (c("failed_rounds") > 0)
            std::printf("  %-17s %.0f rounds timed out\n", "", c("failed_rounds"));
        for (const char *key : {"actions_per_s", "rtt_p50_us", "rtt_p99_us", "push_p99_us",
                                "host_cpu_us_per_action", "failed_rounds"}) {
            char line[256];
            std::snprintf(line, sizeof line, "figure %s %s %.4f", label.c_str(), key, c(key));
            figures.emplace_back(line);
        }
    };
    for (int tables : kFloors)
        for (int stations : kStations)
            row(loadCase(tables, stations),
                "tables=" + std::to_string(tables) + ",stations=" + std::to_string(stations),
                tables, stations);
    for (bool stalled : {false, true})
        row(reported(stalledName(stalled), kGrowingRounds),
            std::string("stalled=") + (stalled ? "1" : "0") + ",tables=" +
                std::to_string(kStalledFloor) + ",stations=" + std::to_string(kStalledStations),
            kStalledFloor, kStalledStations);

    std::printf("\nwithin this run: host cpu per action on each floor over the 20-table floor\n");
    for (int stations : kStations) {
        const std::string small = loadCase(kFloors[0], stations);
        const double base = reporter.counter(small, "host_cpu_us_per_action");
        if (base <= 0)
            continue;
        std::printf("  %2d stations:", stations);
        for (int tables : kFloors) {
            const double cpu =
                reporter.counter(loadCase(tables, stations), "host_cpu_us_per_action");
            if (cpu <= 0)
                continue;
            const double r = cpu / base;
            std::printf("  %d tables %.2f", tables, r);
            char line[256];
            std::snprintf(line, sizeof line,
                          "figure ratio,tables=%d/%d,stations=%d host_cpu_per_action %.4f", tables,
                          kFloors[0], stations, r);
            figures.emplace_back(line);
        }
        std::printf("\n");
    }
    const double without =
        reporter.counter(reported(stalledName(false), kGrowingRounds), "rtt_p99_us");
    const double with = reporter.counter(reported(stalledName(true), kGrowingRounds), "rtt_p99_us");
    const double pushWithout =
        reporter.counter(reported(stalledName(false), kGrowingRounds), "push_p99_us");
    const double pushWith =
        reporter.counter(reported(stalledName(true), kGrowingRounds), "push_p99_us");
    if (without > 0 && pushWithout > 0) {
        std::printf("the other stations with a stalled one / without it: rtt p99 %.2f, push p99 "
                    "%.2f\n",
                    with / without, pushWith / pushWithout);
        char line[256];
        std::snprintf(line, sizeof line, "figure ratio,stalled/not rtt_p99 %.4f", with / without);
        figures.emplace_back(line);
        std::snprintf(line, sizeof line, "figure ratio,stalled/not push_p99 %.4f",
                      pushWith / pushWithout);
        figures.emplace_back(line);
    }
    std::printf("\n");
    for (const std::string &line : figures)
        std::printf("%s\n", line.c_str());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc >= 4 && QByteArray(argv[1]) == "--host")
        return runHostStation(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]));
    if (argc >= 9 && QByteArray(argv[1]) == "--stations")
        return runStations(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]),
                           std::atoi(argv[5]), std::atoi(argv[6]), std::atoi(argv[7]),
                           QString::fromLocal8Bit(argv[8]));
    std::printf("load average at start: %s\n", loadAverage().c_str());
    registerCases();
    std::vector<char *> args;
    initializeWithRepetitions(argc, argv, args, 3);
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    report(reporter);
    std::printf("load average at the end: %s\n", loadAverage().c_str());
    benchmark::Shutdown();
    return 0;
}
