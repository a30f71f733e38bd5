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
// of a round before the next one starts. The cycle cases (16 and 64 stations on every floor)
// serve each station's table as a restaurant does instead: an opening with a line, eight
// additions of a line, and the settle in cash, round after round. Those full stations cost the
// generator several cores at 64 stations, so the raw cycle cases (BM_HostStationCycleRaw) run
// the same cycle on raw station connections (RawStation.h) on threads of this process: greeted
// and tagged as a station is, each sends its next action as soon as its reply has come, and reads
// the others' pushes without parsing them, so that the host is what saturates.
//
// Reported beside each other for each floor and station count: actions per second, round-trip
// and push latency percentiles, and the host's CPU per action (the host process's user and
// system time over the rounds, its own mirror included). The stalled-station case runs 8
// stations on the 200-table floor whose tables grow by 16 lines a round, with and without a
// station that connects, greets and never reads. Beside each one-station case, one fdatasync of a
// page on the host's disk is timed in the same run, and the round trip is reported over it: of a
// station (its own work in it) and of a raw station alone, whose round trip is the host's. Run
// under libbench_slow_sync.so (SlowSync.cpp) the disk syncs as slowly as a slower disk would, and
// the ratio counts the syncs an action waits for. The closing table holds the medians of the
// repetitions and the ratios taken within this run; the "figure" lines after it are for
// host_station_beside.sh, which runs two builds of this program in turns.
//
// Beside the load, the host station at a food court's size, each figure beside a plain read in
// the same run: the listing of every open order (3010) on a station's road (a station in this
// process asks the host station over 127.0.0.1 and reads the reply into its tickets) at 2,000
// tables of 10 lines and 400 of 50, each listing followed by the fair read (the host's own two
// queries through SQLite's C interface on the host database, every column fetched, on one
// connection with its statements prepared once and its cache warm: see FairRead) and the
// listing's time over it per run (goal at most 1.3 in every run); the floor of 2,000 tables of
// 50 lines, too large to list, which the station is told in words once while its link stays up;
// and the host station's own screens on floors of 2,000 tables of 10 and 50 lines: how long
// their tickets took to fill at start, and from each action of a station to the host station's
// own tickets showing it (goal within a second). The listing is measured on a floor unchanged
// since the host last listed it (the host writes the text it kept), on floors that stations'
// actions changed before each listing (not timed), of which the host reads again the tables they
// wrote, and on a floor another program wrote, which the host reads whole. The raw listing cases
// (BM_HostStationListingRaw) ask as a raw station does instead and time the reply to its last
// byte, its orders unparsed, on the unchanged floor and on floors changed by one and ten actions.
//
// The host's databases are on disk, as in the store; the stations' client databases are in
// memory when /dev/shm is there, as every station of a store writes to a disk of its own, and
// here they would all wait on the host's.
//
//   bench_host_station [benchmark flags]    STATION_BENCH_HOST_WRAPPER: a command to run the
//                                          host station under (valgrind --tool=callgrind …)
//   bench_host_station --host <folder> <open tables> <lines>
//                                          the host station; "PORT <n> FILLED <ms> BYTES <b>" once
//                                          up
//   bench_host_station --stations <port> <open tables> <run> <first> <count> <total> <sent-times>
//                                                         one group of the stations

#include "bench/hostlink/LinkBenchSupport.h"
#include "bench/hostlink/RawStation.h"
#include "bench/support/MedianReporter.h"
#include "station/core/DatabaseProviders.h"
#include "station/core/LiveTickets.h"
#include "station/core/MerchantUserId.h"
#include "station/core/StationPrefs.h"
#include "station/core/StoreReaders.h"
#include "station/hostlink/HostActionService.h"
#include "station/hostlink/HostBaseUrlNotifier.h"
#include "station/hostlink/HostLinkKeyNotifier.h"
#include "station/hostlink/HostLinkOptionsProvider.h"
#include "station/hostlink/HostLinkProvider.h"
#include "station/hostlink/HostLinkStoreIdNotifier.h"
#include "station/hostlink/HostPushListener.h"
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

#include <latch>
#include <map>
#include <thread>

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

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
// The restaurant's cycle on every station's table: an opening, kCycleAdditions additions and the
// settle, on these station counts, and whole cycles of about kCycleActions actions.
constexpr int kCycleAdditions = 8;
constexpr int kCycleRounds = kCycleAdditions + 2;
constexpr int kCycleActions = 2 * kActionsPerCase;
const int kCycleStations[] = {16, 64};
// After the last action of a run, the host's CPU is read once this has passed: past the pause
// after which the host station writes its own copy of the changes (a second), so that the last
// of those writes is counted.
constexpr int kHostSettleMs = 1300;
// The raw cycle also runs one station alone: its round trip is the host's own, with no station's
// work in it, and is read beside one fdatasync of the host's disk.
const int kRawStations[] = {1, 16, 64};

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
void seedHostDatabase(int tables, int lines)
{
    PosDatabasePtr database = openDatabases(VavAreDatabaseRole::host);
    Database &db = posDbHandle(*database);
    db.exec("PRAGMA synchronous = OFF;"); // the seeding only: this connection is closed after it
    writeFloorPlan(db, tables);
    HostActionService service(std::make_shared<PosRepository>(database));
    for (int t = 1; t <= tables; ++t) {
        const QString id = QStringLiteral("seed-%1").arg(t);
        Json data = benchActionData(QString::number(t), true, lines);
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

// The probe table of the own-screens cases: a station's table, on the floor plan.
const int kProbeStation = kMostStations;

// How often the host station's own tickets of the probe table changed, and when last (steady
// nanoseconds): a file mapped by the host station and this program.
class OwnSeen
{
public:
    explicit OwnSeen(const QString &path) : m_file(path)
    {
        if (!m_file.open(QIODevice::ReadWrite) || (m_file.size() < 16 && !m_file.resize(16)))
            return;
        m_slots = reinterpret_cast<std::atomic<std::int64_t> *>(m_file.map(0, 16));
    }
    bool isValid() const { return m_slots != nullptr; }
    std::atomic<std::int64_t> &count() { return m_slots[0]; }
    std::atomic<std::int64_t> &at() { return m_slots[1]; }

private:
    QFile m_file;
    std::atomic<std::int64_t> *m_slots = nullptr;
};

QString ownSeenPath(const QString &folder)
{
    return QDir(folder).filePath(QStringLiteral("own-seen"));
}

QString hostDatabasePath(const QString &folder)
{
    return QDir(folder).filePath(QStringLiteral("support/host/PosDB/posDB.db"));
}

int runHostStation(const QString &folder, int tables, int lines)
{
    QLoggingCategory::setFilterRules(QStringLiteral("VavAreHostServer.info=false"));
    AppPaths::overrideDirs(QDir(folder).filePath("support"), QDir(folder).filePath("config"));
    try {
        seedHostDatabase(tables, lines);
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
        const std::size_t listingBytes =
            hostService.actionService()
                ->dispatchHostAction(Json{{"actionType", 3010}, {"userId", kBenchUser}})
                .dataText.size();
        OwnSeen seen(ownSeenPath(folder));
        Subscription probe =
            c.listen(tableTicketProvider(QString::number(stationTable(kProbeStation))), [&seen] {
                if (!seen.isValid())
                    return;
                seen.at().store(steadyNanos());
                seen.count().fetch_add(1);
            });
        // The station's own listener, as the application keeps it.
        const auto fillStart = BenchClock::now();
        Subscription listener = c.listen(hostPushListenerProvider, [] {});
        if (!waitUntil(
                [&] { return static_cast<int>(c.read(liveTicketsProvider).size()) >= tables; },
                120000))
            return 1;
        const double filledMs =
            std::chrono::duration<double, std::milli>(BenchClock::now() - fillStart).count();
        std::printf("PORT %d FILLED %.1f BYTES %zu\n", hostService.hostPort(), filledMs,
                    listingBytes);
        std::fflush(stdout);
        station::bench::runUntilInputCloses();
        listener.cancel();
        probe.cancel();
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

// A command the host station runs under when set, e.g. "valgrind --tool=callgrind": its
// instructions per action do not depend on how busy the machine is.
constexpr const char *kHostWrapper = "STATION_BENCH_HOST_WRAPPER";

// The host station of one floor, in a process of its own for the whole program.
struct HostProcess
{
    QTemporaryDir folder;
    QProcess process;
    int port = 0;
    double filledMs = 0;
    double listingBytes = 0;

    HostProcess(int tables, int lines)
    {
        // The host's log goes to a file rather than a pipe: the generator's main thread sleeps
        // through a run, and a full pipe would stop the host.
        process.setStandardErrorFile(folder.filePath(QStringLiteral("host.log")));
        QStringList command = QProcess::splitCommand(qEnvironmentVariable(kHostWrapper));
        command << QCoreApplication::applicationFilePath() << QStringLiteral("--host")
                << folder.path() << QString::number(tables) << QString::number(lines);
        process.start(command.takeFirst(), command);
        process.waitForStarted();
        QByteArray out;
        waitUntil(
            [&] {
                out += process.readAllStandardOutput();
                return out.contains('\n') || process.state() == QProcess::NotRunning;
            },
            600000);
        const QList<QByteArray> words = out.trimmed().split(' ');
        if (words.size() == 6 && words[0] == "PORT") {
            port = words[1].toInt();
            filledMs = words[3].toDouble();
            listingBytes = words[5].toDouble();
        }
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
    // Under callgrind started with --instr-atstart=no: counts from zero when on, and writes its
    // counts out when turned off, so that a run's dump holds the run alone.
    void countInstructions(bool on) const
    {
        if (!qEnvironmentVariable(kHostWrapper).contains(QStringLiteral("callgrind")))
            return;
        const QString pid = QString::number(process.processId());
        if (on) {
            QProcess::execute(QStringLiteral("callgrind_control"),
                              {QStringLiteral("-i"), QStringLiteral("on"), pid});
            QProcess::execute(QStringLiteral("callgrind_control"), {QStringLiteral("-z"), pid});
        } else {
            QProcess::execute(QStringLiteral("callgrind_control"), {QStringLiteral("-d"), pid});
            QProcess::execute(QStringLiteral("callgrind_control"),
                              {QStringLiteral("-i"), QStringLiteral("off"), pid});
        }
    }
};

std::map<std::pair<int, int>, std::unique_ptr<HostProcess>> &hosts()
{
    static std::map<std::pair<int, int>, std::unique_ptr<HostProcess>> s_hosts;
    return s_hosts;
}

HostProcess &host(int tables, int lines = kSeededLines)
{
    std::unique_ptr<HostProcess> &h = hosts()[{tables, lines}];
    if (!h)
        h = std::make_unique<HostProcess>(tables, lines);
    return *h;
}

// What every station does to its own table round by round: opens it with a line and voids it;
// adds lines to it every round; or serves it as a restaurant does, one cycle of kCycleRounds: an
// opening with a line, kCycleAdditions additions of a line, and its settle in cash.
enum class LoadKind { openAndVoid, growing, cycle };

struct RoundAction
{
    int actionType = 2009;
    bool open = true;
    int lines = 1; // placed, or for a settle, held by the table
};

RoundAction roundAction(LoadKind kind, std::int64_t round)
{
    switch (kind) {
    case LoadKind::growing:
        return {round > 0 ? 2001 : 2009, true, kGrowingLines};
    case LoadKind::cycle: {
        const std::int64_t step = round % kCycleRounds;
        if (step == kCycleRounds - 1)
            return {2007, false, kCycleAdditions + 1};
        return {step == 0 ? 2009 : 2001, true, 1};
    }
    default:
        return round % 2 == 0 ? RoundAction{} : RoundAction{2006, false, 1};
    }
}

// One fdatasync of a page written in the folder, at the median of kSyncs: what a commit of the
// host's database waits for at least, on the same disk.
double fdatasyncMicros(const QString &folder)
{
    constexpr int kSyncs = 200;
    const QByteArray path = QDir(folder).filePath(QStringLiteral("sync-probe")).toLocal8Bit();
    const int fd = ::open(path.constData(), O_CREAT | O_RDWR | O_TRUNC, 0600);
    if (fd < 0)
        return 0;
    std::vector<double> times;
    const std::string page(4096, 'p');
    for (int i = 0; i < kSyncs; ++i) {
        const auto t0 = BenchClock::now();
        if (::pwrite(fd, page.data(), page.size(), 0) != static_cast<ssize_t>(page.size()) ||
            ::fdatasync(fd) != 0)
            break;
        times.push_back(micros(BenchClock::now() - t0));
    }
    ::close(fd);
    ::unlink(path.constData());
    return percentile(times, 0.5);
}

// stations on the floor of `tables`; stalled: one more station that never reads.
void runHostStationLoad(benchmark::State &state, int tables, int stations, bool stalled,
                        LoadKind kind)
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
        const RoundAction a = roundAction(kind, rounds);
        if (!runRound(a.actionType, a.open, a.lines, true))
            ++failedRounds;
        actions += stations;
        ++rounds;
    }
    const double wall = std::chrono::duration<double>(BenchClock::now() - started).count();
    const double mainCpu = processCpuSeconds() - mainCpu0;
    // The host station mirrors the last pushes of the round after the stations have them.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < kHostSettleMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const double hostCpu = h.cpuSeconds() - hostCpu0;
    if (roundAction(kind, rounds - 1).open) // leave the tables free for the next run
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
    if (stations == 1)
        state.counters["fdatasync_p50_us"] = fdatasyncMicros(h.folder.path());
    state.counters["rtt_p99_us"] = percentile(latencies, 0.99);
    state.counters["push_p99_us"] = percentile(pushLatencies, 0.99);
    state.counters["host_cpu_us_per_action"] =
        actions > 0 ? hostCpu * 1e6 / static_cast<double>(actions) : 0;
    state.counters["host_cpu"] = wall > 0 ? hostCpu / wall : 0;
    state.counters["generator_cpu"] = wall > 0 ? (groupsCpu + mainCpu) / wall : 0;
}

// The restaurant's cycle on raw station connections (RawStation.h), each on a thread of its own
// and its own table: every station sends one action at a time and sends the next as soon as its
// reply has come, whole cycles of kCycleRounds actions (about kRawActionsPerCase in all), the
// pushes of the others read on the way. One iteration is the whole run.
constexpr int kRawActionsPerCase = 2560;

int rawCyclesFor(int stations)
{
    return std::max(1, kRawActionsPerCase / (stations * kCycleRounds));
}

void runHostStationCycleRaw(benchmark::State &state, int tables, int stations)
{
    static int s_run = 0;
    const int run = ++s_run;
    HostProcess &h = host(tables);
    std::vector<std::unique_ptr<RawStation>> raw;
    bool connected = h.port != 0;
    for (int s = 0; s < stations && connected; ++s) {
        const std::string from = "127.0.3." + std::to_string(s + 1);
        raw.push_back(std::make_unique<RawStation>(h.port, from.c_str()));
        connected = raw.back()->up();
    }
    if (!connected) {
        state.SkipWithError("the host station did not take a raw station");
        for (auto _ : state) {
        }
        return;
    }
    const auto tableOf = [](int s) { return QString::number(stationTable(s)); };
    // A run before that ended part-way may have left a station's table open.
    for (int s = 0; s < stations; ++s)
        raw[static_cast<std::size_t>(s)]->act(2006, benchActionData(tableOf(s), false),
                                              QStringLiteral("raw%1-%2-clear").arg(run).arg(s));
    std::uint64_t refusedBefore = 0;
    for (const auto &r : raw)
        refusedBefore += r->refusedReplies();

    const int cycles = rawCyclesFor(stations);
    std::vector<std::vector<double>> latencies(static_cast<std::size_t>(stations));
    std::vector<int> failures(static_cast<std::size_t>(stations), 0);
    double wall = 0, hostCpu = 0, mainCpu = 0;
    for (auto _ : state) {
        std::latch go(stations + 1);
        std::vector<std::thread> threads;
        for (int s = 0; s < stations; ++s)
            threads.emplace_back([&, s] {
                RawStation &station = *raw[static_cast<std::size_t>(s)];
                std::vector<double> &times = latencies[static_cast<std::size_t>(s)];
                times.reserve(static_cast<std::size_t>(cycles * kCycleRounds));
                go.arrive_and_wait();
                for (int round = 0; round < cycles * kCycleRounds; ++round) {
                    const RoundAction a = roundAction(LoadKind::cycle, round);
                    const auto t0 = BenchClock::now();
                    if (!station.act(a.actionType,
                                     benchRoundData(tableOf(s), a.actionType, a.open, a.lines),
                                     QStringLiteral("raw%1-%2-%3").arg(run).arg(s).arg(round))) {
                        ++failures[static_cast<std::size_t>(s)];
                        return;
                    }
                    times.push_back(micros(BenchClock::now() - t0));
                }
            });
        h.countInstructions(true);
        const double mainCpu0 = processCpuSeconds();
        const double hostCpu0 = h.cpuSeconds();
        const auto started = BenchClock::now();
        go.arrive_and_wait();
        for (std::thread &t : threads)
            t.join();
        wall = std::chrono::duration<double>(BenchClock::now() - started).count();
        mainCpu = processCpuSeconds() - mainCpu0;
        // The host tells its own floor of the last actions after their replies.
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < kHostSettleMs)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        hostCpu = h.cpuSeconds() - hostCpu0;
        h.countInstructions(false);
    }
    std::vector<double> all;
    std::int64_t actions = 0;
    std::uint64_t refused = 0, pushes = 0;
    int failed = 0;
    for (int s = 0; s < stations; ++s) {
        const auto &times = latencies[static_cast<std::size_t>(s)];
        all.insert(all.end(), times.begin(), times.end());
        actions += static_cast<std::int64_t>(times.size());
        failed += failures[static_cast<std::size_t>(s)];
        refused += raw[static_cast<std::size_t>(s)]->refusedReplies();
        pushes += raw[static_cast<std::size_t>(s)]->pushes();
    }
    raw.clear();
    if (failed > 0)
        state.SkipWithError("a raw station's link failed");
    // Each action waits for one commit on the host's disk: the disk's pace in the same run.
    state.counters["fdatasync_p50_us"] = fdatasyncMicros(h.folder.path());
    state.counters["tables"] = tables;
    state.counters["stations"] = stations;
    state.counters["failed_rounds"] = failed;
    state.counters["refused"] = static_cast<double>(refused - refusedBefore);
    state.counters["pushes_read"] = static_cast<double>(pushes);
    state.counters["actions"] = static_cast<double>(actions);
    state.counters["actions_per_s"] = wall > 0 ? static_cast<double>(actions) / wall : 0;
    state.counters["rtt_p50_us"] = percentile(all, 0.5);
    state.counters["rtt_p99_us"] = percentile(all, 0.99);
    state.counters["push_p99_us"] = 0;
    state.counters["host_cpu_us_per_action"] =
        actions > 0 ? hostCpu * 1e6 / static_cast<double>(actions) : 0;
    state.counters["host_cpu"] = wall > 0 ? hostCpu / wall : 0;
    state.counters["generator_cpu"] = wall > 0 ? mainCpu / wall : 0;
}

// The fair read of the listing: the host's own two queries through SQLite's C interface, every
// column of every row fetched as it is stored, as fast as a plain read of those rows goes: one
// connection for the run, its two statements prepared once and reset between reads, a page cache
// that holds every page they read (in SQLite's default 2 MB most of them are read from the
// system again each time: measured a third slower on the unchanged floor of 2,000 tables), and
// one read before the timed ones. Once the host has written, SQLite drops the cache of every
// other connection, so a read after a change reads its pages again, as any reader beside the host
// does. No memory map: a read after a change was measured twice as slow with one.
class FairRead
{
public:
    FairRead(const QString &path, int openFlags)
    {
        if (sqlite3_open_v2(path.toUtf8().constData(), &m_db, openFlags, nullptr) != SQLITE_OK)
            return;
        sqlite3_exec(m_db, "PRAGMA cache_size = -65536", nullptr, nullptr, nullptr);
        static const char *const kQueries[] = {
            "SELECT tableUid, peopleCount, pendingOrderUid, createdDateTime, additionalInfo FROM "
            "tablestatus WHERE userId = ?1 AND IFNULL(status, 0) <> 0 ORDER BY id",
            "SELECT uid, productUid, productName, sellPrice, quantity, orderBatchUid, orderBatch, "
            "kitchenStatus, createdDateTime, pendingOrderUid FROM pendingOrderItem WHERE userId = "
            "?1 AND pendingOrderUid IN (SELECT pendingOrderUid FROM tablestatus WHERE userId = ?1 "
            "AND IFNULL(status, 0) <> 0) ORDER BY pendingOrderUid, id"};
        for (const char *sql : kQueries) {
            sqlite3_stmt *q = nullptr;
            if (sqlite3_prepare_v2(m_db, sql, -1, &q, nullptr) != SQLITE_OK)
                return;
            sqlite3_bind_int64(q, 1, kBenchUser);
            m_queries.push_back(q);
        }
        m_ok = read().has_value(); // the pages in the cache before the timed reads
    }
    ~FairRead()
    {
        for (sqlite3_stmt *q : m_queries)
            sqlite3_finalize(q);
        sqlite3_close(m_db);
    }
    FairRead(const FairRead &) = delete;
    FairRead &operator=(const FairRead &) = delete;

    bool isOpen() const { return m_ok; }
    sqlite3 *handle() const { return m_db; }

    // A sum over every value fetched, none when a query failed.
    std::optional<std::int64_t> read()
    {
        std::int64_t sum = 0;
        for (sqlite3_stmt *q : m_queries) {
            const int columns = sqlite3_column_count(q);
            int rc = SQLITE_ROW;
            while ((rc = sqlite3_step(q)) == SQLITE_ROW) {
                for (int i = 0; i < columns; ++i) {
                    switch (sqlite3_column_type(q, i)) {
                    case SQLITE_INTEGER:
                        sum += sqlite3_column_int64(q, i);
                        break;
                    case SQLITE_FLOAT:
                        sum += static_cast<std::int64_t>(sqlite3_column_double(q, i));
                        break;
                    case SQLITE_TEXT:
                        sum += sqlite3_column_text(q, i)[0];
                        sum += sqlite3_column_bytes(q, i);
                        break;
                    default:
                        break;
                    }
                }
            }
            sqlite3_reset(q); // the bound user stays
            if (rc != SQLITE_DONE)
                return std::nullopt;
        }
        return sum;
    }

private:
    sqlite3 *m_db = nullptr;
    std::vector<sqlite3_stmt *> m_queries;
    bool m_ok = false;
};

// A station of this process, greeted by the host station from an address of its own.
std::shared_ptr<HostLinkClient> benchStation(int port, int address)
{
    HostLinkOptions link = benchLinkOptions();
    link.replyTimeout = std::chrono::seconds(120);
    link.bindAddress = QHostAddress(QStringLiteral("127.0.2.%1").arg(address));
    std::shared_ptr<HostLinkClient> client =
        createHostLinkClient(QStringLiteral("127.0.0.1:%1").arg(port), link);
    client->connectHostLink();
    if (!waitUntil([&] { return client->isConnected(); }, 60000))
        return nullptr;
    return client;
}

struct ListingOutcome
{
    bool done = false;
    std::size_t tickets = 0;
    std::optional<std::string> refused;
    bool failed = false;
};

QCoro::Task<void> listOnce(std::shared_ptr<HostLinkClient> client, ListingOutcome *out)
{
    try {
        out->tickets = (co_await client->listOpenOrders(kBenchUser)).tickets.size();
    } catch (const HostActionException &e) {
        out->refused = e.message();
    } catch (...) {
        out->failed = true;
    }
    out->done = true;
}

// Each run's listing over its fair reads, by case, for "in every run".
std::map<std::string, std::vector<double>> &runRatios()
{
    static std::map<std::string, std::vector<double>> s_ratios;
    return s_ratios;
}

std::map<std::string, std::string> &refusals()
{
    static std::map<std::string, std::string> s_refusals;
    return s_refusals;
}

// How the floor changes before each listing (not timed): not at all, so that the host writes the
// text it kept; by one station's action; by ten stations' actions on their own tables; by a busy
// service, an action on each of the stations' own tables; or by another
// program's write to the host database, which the host cannot tell apart and reads whole, as it
// reads its first listing after it starts.
enum class FloorChange { unchanged, changed, ten, busy, elsewhere };

const char *floorText(FloorChange floor)
{
    switch (floor) {
    case FloorChange::changed:
        return "changed";
    case FloorChange::ten:
        return "ten";
    case FloorChange::busy:
        return "busy";
    case FloorChange::elsewhere:
        return "elsewhere";
    default:
        return "unchanged";
    }
}

// What a run of listings measured, and its counters; the ratio of each run is kept for "in every
// run".
struct ListingRun
{
    int tables = 0;
    int lines = 0;
    double replyBytes = 0;
    double listingSeconds = 0;
    double readSeconds = 0;
    double hostCpu = 0;
    bool linkStayed = false;
    std::optional<std::string> refused;
    bool shortListing = false;
};

void finishListing(benchmark::State &state, const std::string &name, const ListingRun &r)
{
    const auto n = static_cast<double>(state.iterations());
    state.counters["tables"] = r.tables;
    state.counters["lines"] = r.lines;
    state.counters["reply_bytes"] = r.replyBytes;
    state.counters["listing_ms"] = n > 0 ? r.listingSeconds / n * 1e3 : 0;
    state.counters["fair_read_ms"] = n > 0 ? r.readSeconds / n * 1e3 : 0;
    state.counters["link_stayed"] = r.linkStayed ? 1 : 0;
    state.counters["host_cpu_ms"] = n > 0 ? r.hostCpu / n * 1e3 : 0;
    state.counters["refused"] = r.refused ? 1 : 0;
    if (r.refused) {
        refusals()[name] = *r.refused;
        return;
    }
    if (r.shortListing)
        state.SkipWithError("a listing failed or came back short");
    const double ratio = r.readSeconds > 0 ? r.listingSeconds / r.readSeconds : 0;
    state.counters["ratio"] = ratio;
    runRatios()[name].push_back(ratio);
}

// The tables that stations' actions change before each listing, by how the floor changes.
std::vector<QString> changedTablesOf(FloorChange floor)
{
    std::vector<QString> tables;
    if (floor == FloorChange::busy || floor == FloorChange::ten)
        for (int s = 0; s < (floor == FloorChange::ten ? 10 : kMostStations); ++s)
            tables.push_back(QString::number(stationTable(s)));
    else
        tables.push_back(QString::number(stationTable(kProbeStation + 1)));
    return tables;
}

void runListing(benchmark::State &state, const std::string &name, int tables, int lines,
                FloorChange floor)
{
    HostProcess &h = host(tables, lines);
    std::shared_ptr<HostLinkClient> client = h.port ? benchStation(h.port, 1) : nullptr;
    const int openFlags =
        floor == FloorChange::elsewhere ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY;
    FairRead fair(hostDatabasePath(h.folder.path()), openFlags);
    sqlite3 *db = fair.handle();
    if (!client || !fair.isOpen()) {
        state.SkipWithError("the host station or its database did not open");
        for (auto _ : state) {
        }
        return;
    }
    int downs = 0;
    Subscription counting = client->onLinkDown([&downs] { ++downs; });
    const double hostCpu0 = h.cpuSeconds();
    double listingSeconds = 0;
    double readSeconds = 0;
    bool shortListing = false;
    std::optional<std::string> refused;
    const std::vector<QString> changedTables = changedTablesOf(floor);
    bool open = false;
    static int s_change = 0;
    const auto change = [&](bool opening) {
        if (floor == FloorChange::elsewhere) {
            sqlite3_busy_timeout(db, 60000);
            // A column the listing does not show, changed: a write of the same value is no write.
            if (sqlite3_exec(db,
                             "UPDATE tablestatus SET remark = IIF(remark IS NULL, '', NULL) "
                             "WHERE id = (SELECT MIN(id) FROM tablestatus)",
                             nullptr, nullptr, nullptr) != SQLITE_OK)
                std::fprintf(stderr, "the write beside the host failed: %s\n", sqlite3_errmsg(db));
            return;
        }
        int done = 0;
        std::vector<double> ignored;
        for (const QString &table : changedTables)
            sendBenchAction(client, benchActionData(table, opening, 1), opening ? 2009 : 2006,
                            QStringLiteral("change-%1").arg(++s_change), &ignored, &done);
        waitUntil([&] { return done == static_cast<int>(changedTables.size()); }, 60000);
    };
    change(false); // a run before may have left them open
    const bool changed = floor != FloorChange::unchanged;
    // Once before the timed listings, on a link that has just greeted: the floor as the host
    // last listed it, and a run that starts warm.
    ListingOutcome first;
    listOnce(client, &first);
    waitUntil([&] { return first.done; }, 120000);
    for (auto _ : state) {
        if (changed) {
            state.PauseTiming();
            open = !open;
            change(open);
            state.ResumeTiming();
        }
        ListingOutcome out;
        const auto t0 = BenchClock::now();
        listOnce(client, &out);
        waitUntil([&] { return out.done; }, 120000);
        const auto t1 = BenchClock::now();
        benchmark::DoNotOptimize(fair.read());
        const auto t2 = BenchClock::now();
        listingSeconds += std::chrono::duration<double>(t1 - t0).count();
        readSeconds += std::chrono::duration<double>(t2 - t1).count();
        if (out.refused)
            refused = out.refused;
        else if (out.failed ||
                 out.tickets !=
                     static_cast<std::size_t>(tables) +
                         (open && floor != FloorChange::elsewhere ? changedTables.size() : 0))
            shortListing = true;
    }
    if (open)
        change(false);
    const double hostCpu = h.cpuSeconds() - hostCpu0;
    const bool linkStayed = client->isConnected() && downs == 0;
    client->disconnectHostLink();
    finishListing(state, name,
                  ListingRun{tables, lines, h.listingBytes, listingSeconds, readSeconds, hostCpu,
                             linkStayed, refused, shortListing});
}

// The listing as a raw station asks for it (RawStation.h): the request, then the reply frame read
// to its last byte and its tag checked, its orders never parsed; the floor changed before each
// listing (not timed) by the same connection's actions. Beside it, the same fair read.
void runListingRaw(benchmark::State &state, const std::string &name, int tables, int lines,
                   FloorChange floor)
{
    HostProcess &h = host(tables, lines);
    std::unique_ptr<RawStation> raw =
        h.port ? std::make_unique<RawStation>(h.port, "127.0.4.1", 120000) : nullptr;
    FairRead fair(hostDatabasePath(h.folder.path()), SQLITE_OPEN_READONLY);
    if (!raw || !raw->up() || !fair.isOpen()) {
        state.SkipWithError("the host station or its database did not open");
        for (auto _ : state) {
        }
        return;
    }
    const std::vector<QString> changedTables = changedTablesOf(floor);
    static int s_change = 0;
    bool linkStayed = true;
    const auto change = [&](bool opening) {
        for (const QString &table : changedTables)
            linkStayed = raw->act(opening ? 2009 : 2006, benchActionData(table, opening, 1),
                                  QStringLiteral("raw-change-%1").arg(++s_change)) &&
                         linkStayed;
    };
    change(false); // a run before may have left them open
    BenchClock::time_point lastByte;
    std::size_t replyBytes = raw->list(lastByte); // the floor as the host last listed it
    const std::uint64_t refusedBefore = raw->refusedReplies();
    ListingRun r{tables, lines};
    const double hostCpu0 = h.cpuSeconds();
    bool open = false;
    for (auto _ : state) {
        if (floor != FloorChange::unchanged) {
            state.PauseTiming();
            open = !open;
            change(open);
            state.ResumeTiming();
        }
        const auto t0 = BenchClock::now();
        const std::size_t bytes = raw->list(lastByte);
        const auto t1 = BenchClock::now();
        benchmark::DoNotOptimize(fair.read());
        const auto t2 = BenchClock::now();
        r.listingSeconds += std::chrono::duration<double>(lastByte - t0).count();
        r.readSeconds += std::chrono::duration<double>(t2 - t1).count();
        r.shortListing = r.shortListing || bytes == 0 || bytes < replyBytes / 2;
        replyBytes = std::max(replyBytes, bytes);
    }
    if (open)
        change(false);
    r.hostCpu = h.cpuSeconds() - hostCpu0;
    r.replyBytes = static_cast<double>(replyBytes);
    r.linkStayed = linkStayed && !r.shortListing;
    r.shortListing = r.shortListing || raw->refusedReplies() != refusedBefore;
    finishListing(state, name, r);
}

// A station's action on the probe table, opened and voided in turns, until the host station's
// own tickets of the table show it.
void runOwnScreens(benchmark::State &state, int tables, int lines)
{
    HostProcess &h = host(tables, lines);
    std::shared_ptr<HostLinkClient> client = h.port ? benchStation(h.port, 2) : nullptr;
    OwnSeen seen(ownSeenPath(h.folder.path()));
    if (!client || !seen.isValid()) {
        state.SkipWithError("the host station did not start");
        for (auto _ : state) {
        }
        return;
    }
    const QString table = QString::number(stationTable(kProbeStation));
    static int s_request = 0;
    const auto act = [&](bool open) {
        int done = 0;
        std::vector<double> ignored;
        sendBenchAction(client, benchActionData(table, open, lines), open ? 2009 : 2006,
                        QStringLiteral("own-%1").arg(++s_request), &ignored, &done);
        waitUntil([&] { return done > 0; }, 60000);
        return !ignored.empty();
    };
    act(false); // a run before may have left it open
    std::vector<double> latencies;
    int missed = 0;
    std::int64_t iteration = 0;
    for (auto _ : state) {
        const std::int64_t before = seen.count().load();
        const std::int64_t sent = steadyNanos();
        const bool ok = act(iteration++ % 2 == 0);
        if (ok && waitUntil([&] { return seen.count().load() > before; }, 5000))
            latencies.push_back(static_cast<double>(seen.at().load() - sent) / 1e6);
        else
            ++missed;
    }
    if (iteration % 2 == 1)
        act(false);
    client->disconnectHostLink();
    state.counters["tables"] = tables;
    state.counters["lines"] = lines;
    state.counters["filled_ms"] = h.filledMs;
    state.counters["own_p50_ms"] = percentile(latencies, 0.5);
    state.counters["own_max_ms"] = percentile(latencies, 1.0);
    state.counters["missed"] = missed;
}

struct SizeCase
{
    int tables;
    int lines;
    FloorChange floor = FloorChange::unchanged;
    // Asked for by a raw station rather than on a station's road.
    bool raw = false;
};
const SizeCase kListingSizes[] = {{2000, 10, FloorChange::unchanged, true},
                                  {2000, 10, FloorChange::changed, true},
                                  {2000, 10, FloorChange::ten, true},
                                  {400, 50, FloorChange::unchanged, true},
                                  {400, 50, FloorChange::changed, true},
                                  {400, 50, FloorChange::ten, true},
                                  {2000, 10, FloorChange::unchanged},
                                  {2000, 10, FloorChange::changed},
                                  {2000, 10, FloorChange::ten},
                                  {2000, 10, FloorChange::busy},
                                  {2000, 10, FloorChange::elsewhere},
                                  {400, 50, FloorChange::unchanged},
                                  {400, 50, FloorChange::changed},
                                  {400, 50, FloorChange::ten},
                                  {400, 50, FloorChange::busy},
                                  {400, 50, FloorChange::elsewhere},
                                  {2000, 50, FloorChange::unchanged}};
const SizeCase kOwnScreenSizes[] = {{2000, 10}, {2000, 50}};
constexpr int kListingIterations = 10;
constexpr int kOwnScreenActions = 20;

std::string listingName(const SizeCase &c)
{
    return std::string(c.raw ? "BM_HostStationListingRaw" : "BM_HostStationListing") +
           "/tables:" + std::to_string(c.tables) + "/lines:" + std::to_string(c.lines) +
           "/floor:" + floorText(c.floor);
}

std::string ownScreensName(const SizeCase &c)
{
    return "BM_HostStationOwnScreens/tables:" + std::to_string(c.tables) +
           "/lines:" + std::to_string(c.lines);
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

// Whole cycles of about kCycleActions actions, at least one.
int cycleRoundsFor(int stations)
{
    const int cycles = std::max(1, (kCycleActions / stations + kCycleRounds / 2) / kCycleRounds);
    return cycles * kCycleRounds;
}

std::string cycleName(int tables, int stations)
{
    return "BM_HostStationCycle/tables:" + std::to_string(tables) +
           "/stations:" + std::to_string(stations);
}

std::string cycleCase(int tables, int stations)
{
    return reported(cycleName(tables, stations), cycleRoundsFor(stations));
}

std::string rawCycleName(int tables, int stations)
{
    return "BM_HostStationCycleRaw/tables:" + std::to_string(tables) +
           "/stations:" + std::to_string(stations);
}

std::string rawCycleCase(int tables, int stations)
{
    return reported(rawCycleName(tables, stations), 1);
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
                                                                LoadKind::openAndVoid);
                                         })
                ->Iterations(roundsFor(stations))
                ->UseRealTime()
                ->Unit(benchmark::kMicrosecond);
    for (int tables : kFloors)
        for (int stations : kCycleStations)
            benchmark::RegisterBenchmark(cycleName(tables, stations).c_str(),
                                         [tables, stations](benchmark::State &state) {
                                             runHostStationLoad(state, tables, stations, false,
                                                                LoadKind::cycle);
                                         })
                ->Iterations(cycleRoundsFor(stations))
                ->UseRealTime()
                ->Unit(benchmark::kMicrosecond);
    for (int tables : kFloors)
        for (int stations : kRawStations)
            benchmark::RegisterBenchmark(rawCycleName(tables, stations).c_str(),
                                         [tables, stations](benchmark::State &state) {
                                             runHostStationCycleRaw(state, tables, stations);
                                         })
                ->Iterations(1)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
    for (bool stalled : {false, true})
        benchmark::RegisterBenchmark(stalledName(stalled).c_str(),
                                     [stalled](benchmark::State &state) {
                                         runHostStationLoad(state, kStalledFloor, kStalledStations,
                                                            stalled, LoadKind::growing);
                                     })
            ->Iterations(kGrowingRounds)
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond);
    for (const SizeCase &c : kListingSizes) {
        const std::string name = listingName(c);
        benchmark::RegisterBenchmark(name.c_str(),
                                     [c, name](benchmark::State &state) {
                                         if (c.raw)
                                             runListingRaw(state, name, c.tables, c.lines, c.floor);
                                         else
                                             runListing(state, name, c.tables, c.lines, c.floor);
                                     })
            ->Iterations(kListingIterations)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
    for (const SizeCase &c : kOwnScreenSizes)
        benchmark::RegisterBenchmark(
            ownScreensName(c).c_str(),
            [c](benchmark::State &state) { runOwnScreens(state, c.tables, c.lines); })
            ->Iterations(kOwnScreenActions)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
}

// The food court's figures: the listing beside its fair read, the floor too large to list, and
// the host station's own screens.
void reportFoodCourt(const MedianReporter &reporter, std::vector<std::string> &figures)
{
    char line[512];
    bool header = false;
    for (const SizeCase &c : kListingSizes) {
        const std::string name = listingName(c);
        const std::string full = reported(name, kListingIterations);
        if (!reporter.find(full))
            continue;
        const auto k = [&](const char *key) { return reporter.counter(full, key); };
        if (!header) {
            std::printf(
                "\nthe listing (3010) beside the fair read in the same run, medians (goal: "
                "listing / read at most 1.30 in every run); road: on a station's road, raw: "
                "a raw station's request and the reply read to its last byte unparsed\n");
            std::printf(
                "  the floor unchanged since the last listing, or changed before each one "
                "by one action, by ten or %d on as many tables, or by another program (read "
                "whole, as the first listing after the host starts)\n",
                kMostStations);
            std::printf("  %-5s %-7s %-6s %-9s %12s %11s %11s %12s %8s  %s\n", "", "tables",
                        "lines", "floor", "reply bytes", "listing ms", "read ms", "host cpu ms",
                        "ratio", "every run");
            header = true;
        }
        if (const auto r = refusals().find(name); r != refusals().end()) {
            std::printf("  %-5s %-7d %-6d %-9s %12.0f  refused in words: \"%s\"; link stayed up: "
                        "%s\n",
                        c.raw ? "raw" : "road", c.tables, c.lines, floorText(c.floor),
                        k("reply_bytes"), r->second.c_str(), k("link_stayed") > 0 ? "yes" : "no");
            std::snprintf(line, sizeof line,
                          "figure listing,tables=%d,lines=%d,floor=%s link_stayed %.4f", c.tables,
                          c.lines, floorText(c.floor), k("link_stayed"));
            figures.emplace_back(line);
            continue;
        }
        std::string runs;
        double worst = 0;
        for (double r : runRatios()[name]) {
            char one[16];
            std::snprintf(one, sizeof one, " %.2f", r);
            runs += one;
            worst = std::max(worst, r);
        }
        std::printf("  %-5s %-7d %-6d %-9s %12.0f %11.2f %11.2f %12.2f %8.2f %s (worst %.2f)\n",
                    c.raw ? "raw" : "road", c.tables, c.lines, floorText(c.floor), k("reply_bytes"),
                    k("listing_ms"), k("fair_read_ms"), k("host_cpu_ms"), k("ratio"), runs.c_str(),
                    worst);
        for (const char *key : {"listing_ms", "fair_read_ms", "host_cpu_ms", "ratio"}) {
            std::snprintf(line, sizeof line, "figure %s,tables=%d,lines=%d,floor=%s %s %.4f",
                          c.raw ? "listing-raw" : "listing", c.tables, c.lines, floorText(c.floor),
                          key, k(key));
            figures.emplace_back(line);
        }
    }
    header = false;
    for (const SizeCase &c : kOwnScreenSizes) {
        const std::string full = reported(ownScreensName(c), kOwnScreenActions);
        if (!reporter.find(full))
            continue;
        const auto k = [&](const char *key) { return reporter.counter(full, key); };
        if (!header) {
            std::printf("\nthe host station's own screens, medians (goal: every action shown "
                        "within 1000 ms)\n");
            std::printf("  %-7s %-6s %10s %14s %14s %7s\n", "tables", "lines", "filled ms",
                        "action p50 ms", "action max ms", "missed");
            header = true;
        }
        std::printf("  %-7d %-6d %10.0f %14.2f %14.2f %7.0f\n", c.tables, c.lines, k("filled_ms"),
                    k("own_p50_ms"), k("own_max_ms"), k("missed"));
        for (const char *key : {"filled_ms", "own_p50_ms", "own_max_ms", "missed"}) {
            std::snprintf(line, sizeof line, "figure own_screens,tables=%d,lines=%d %s %.4f",
                          c.tables, c.lines, key, k(key));
            figures.emplace_back(line);
        }
    }
}

// The closing table, the ratios within the run and the figure lines.
void report(const MedianReporter &reporter)
{
    std::printf("\nmedians of the repetitions; %d lines on each open table, %d rows of action "
                "log; the stations' databases in %s\n",
                kSeededLines, kWeekOfActions, stationsFolderBase().toUtf8().constData());
    std::printf("  %-10s %-8s %-8s %10s %11s %11s %12s %16s %9s %9s\n", "load", "tables",
                "stations", "actions/s", "rtt p50 us", "rtt p99 us", "push p99 us",
                "host cpu/act us", "host cpu", "gen cpu");
    std::vector<std::string> figures;
    const auto row = [&](const std::string &caseName, const std::string &label, int tables,
                         int stations) {
        const MedianReporter::Figures *f = reporter.find(caseName);
        if (!f)
            return;
        const auto c = [&](const char *key) { return reporter.counter(caseName, key); };
        const std::string kind = label.rfind("tables=", 0) == 0 ? "void"
                                 : label.rfind("stalled=", 0) == 0
                                     ? "stalled"
                                     : label.substr(0, label.find(','));
        std::printf("  %-10s %-8d %-8d %10.0f %11.0f %11.0f %12.0f %16.0f %9.2f %9.2f\n",
                    kind.c_str(), tables, stations, c("actions_per_s"), c("rtt_p50_us"),
                    c("rtt_p99_us"), c("push_p99_us"), c("host_cpu_us_per_action"), c("host_cpu"),
                    c("generator_cpu"));
        if (c("failed_rounds") > 0)
            std::printf("  %-17s %.0f rounds timed out\n", "", c("failed_rounds"));
        if (c("refused") > 0)
            std::printf("  %-17s %.0f actions refused\n", "", c("refused"));
        if (c("fdatasync_p50_us") > 0 && stations > 1)
            std::printf("  %-17s one fdatasync of the host's disk %.0f us (p50)\n", "",
                        c("fdatasync_p50_us"));
        for (const char *key : {"actions_per_s", "rtt_p50_us", "rtt_p99_us", "push_p99_us",
                                "host_cpu_us_per_action", "failed_rounds", "fdatasync_p50_us"}) {
            if (std::string_view(key) == "fdatasync_p50_us" && c(key) <= 0)
                continue;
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
    for (int tables : kFloors)
        for (int stations : kCycleStations)
            row(cycleCase(tables, stations),
                "cycle,tables=" + std::to_string(tables) + ",stations=" + std::to_string(stations),
                tables, stations);
    for (int tables : kFloors)
        for (int stations : kRawStations)
            row(rawCycleCase(tables, stations),
                "cycle-raw,tables=" + std::to_string(tables) +
                    ",stations=" + std::to_string(stations),
                tables, stations);
    for (bool stalled : {false, true})
        row(reported(stalledName(stalled), kGrowingRounds),
            std::string("stalled=") + (stalled ? "1" : "0") + ",tables=" +
                std::to_string(kStalledFloor) + ",stations=" + std::to_string(kStalledStations),
            kStalledFloor, kStalledStations);

    std::printf("\nwithin this run: host cpu per action on each floor over the 20-table floor "
                "(goal for the cycle: at most 1.20 at 2000 tables)\n");
    const auto floorRatios = [&](const char *label, int stations, auto caseOf) {
        const double base =
            reporter.counter(caseOf(kFloors[0], stations), "host_cpu_us_per_action");
        if (base <= 0)
            return;
        std::printf("  %-6s %2d stations:", label, stations);
        for (int tables : kFloors) {
            const double cpu = reporter.counter(caseOf(tables, stations), "host_cpu_us_per_action");
            if (cpu <= 0)
                continue;
            const double r = cpu / base;
            std::printf("  %d tables %.2f", tables, r);
            char line[256];
            std::snprintf(line, sizeof line,
                          "figure ratio,%s,tables=%d/%d,stations=%d host_cpu_per_action %.4f",
                          label, tables, kFloors[0], stations, r);
            figures.emplace_back(line);
        }
        std::printf("\n");
    };
    for (int stations : kStations)
        floorRatios("void", stations, loadCase);
    for (int stations : kCycleStations)
        floorRatios("cycle", stations, cycleCase);
    for (int stations : kRawStations)
        floorRatios("raw", stations, rawCycleCase);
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
    // The raw station's round trip is the host's alone; a full station's holds its own work too.
    std::printf("one station's round trip (p50) over one fdatasync of the host's disk (p50) in the "
                "same run (goal at most 3.00):\n");
    const auto syncRatios = [&](const char *label, const char *figure, auto caseOf) {
        std::printf("  %-22s", label);
        for (int tables : kFloors) {
            const std::string one = caseOf(tables, 1);
            const double sync = reporter.counter(one, "fdatasync_p50_us");
            if (sync <= 0)
                continue;
            const double r = reporter.counter(one, "rtt_p50_us") / sync;
            std::printf("  %d tables %.2f (fdatasync %.0f us)", tables, r, sync);
            char line[256];
            std::snprintf(line, sizeof line,
                          "figure ratio,%stables=%d,stations=1 rtt_over_fdatasync %.4f", figure,
                          tables, r);
            figures.emplace_back(line);
        }
        std::printf("\n");
    };
    syncRatios("station, open and void", "", loadCase);
    syncRatios("raw, the cycle", "cycle-raw,", rawCycleCase);
    reportFoodCourt(reporter, figures);
    std::printf("\n");
    for (const std::string &line : figures)
        std::printf("%s\n", line.c_str());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc >= 5 && QByteArray(argv[1]) == "--host")
        return runHostStation(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]),
                              std::atoi(argv[4]));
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
