// The host link under a flood of strangers on the guest network: connections from many
// loopback addresses (127.0.0.2 onwards, four from each) that connect again as soon as the host
// closes them, half of them holding half a frame, half closing as soon as the challenge is in,
// against a host station in a process of its own with the options of the store (the server and
// the station's own mirror of the pushes). Measured while it lasts: how many tries of a new
// station to greet and run its first action succeed (with the station's own quick retries within
// 3 s) and how long those took, whether 64 stations greeting at once are all proven, and the
// action round trip of proven stations beside the same stations unloaded. At its end and after
// it: the host's memory beside what it held before, and the lines its log gained. The same work
// without strangers first gives the unloaded round trips, warms the host's caches and is the row
// of 0 addresses. Without strangers: 64 stations greeting at once (as after a host restart), each
// from its own address, with no retry. The stations come from 127.0.0.1 beside the strangers,
// the generator's proven ones and the new ones alike.
//
//   bench_hostlink_flood [benchmark flags]
//   bench_hostlink_flood --serve <folder>                  the host process
//   bench_hostlink_flood --strangers <port> <first> <n>    strangers from n addresses

#include "bench/support/EventLoopSupport.h"
#include "bench/support/MedianReporter.h"
#include "station/core/DatabaseProviders.h"
#include "station/core/MerchantUserId.h"
#include "station/core/StationPrefs.h"
#include "station/hostlink/HostActionServer.h"
#include "station/hostlink/HostLinkAuth.h"
#include "station/hostlink/HostLinkClient.h"
#include "station/hostlink/HostBaseUrlNotifier.h"
#include "station/hostlink/HostLinkKeyNotifier.h"
#include "station/hostlink/HostLinkStoreIdNotifier.h"
#include "station/hostlink/HostPushListener.h"
#include "station/platform/AppPaths.h"
#include "station/platform/OpenFileLimit.h"
#include "station/platform/PreferencesStore.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

using namespace station;

namespace {

constexpr std::int64_t kUser = 7;
using Clock = std::chrono::steady_clock;

QByteArray benchStoreKey()
{
    return QByteArray(kStoreKeyBytes, 'b');
}

HostLinkOptions stationOptions()
{
    HostLinkOptions options;
    options.expectedStoreId = QStringLiteral("7");
    options.storeKey = benchStoreKey();
    options.deviceNumber = QStringLiteral("bench");
    return options;
}

double millis(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

bool waitUntil(const std::function<bool()> &done, int timeoutMs = 30000)
{
    return station::bench::waitUntil(
        [&] {
            // Clients let go of are deleted later, which a loop run by hand does not do by itself.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return done();
        },
        timeoutMs);
}

void pause(int ms)
{
    QDeadlineTimer deadline(ms);
    waitUntil([&] { return deadline.hasExpired(); }, ms + 1000);
}

QHostAddress loopbackAddress(int last)
{
    return QHostAddress(QStringLiteral("127.0.0.%1").arg(last));
}

// --- the host process ---------------------------------------------------------------------

// The host station as a restaurant runs it: the server, and the station's own link client that
// mirrors every push into its client database.
int serve(const QString &folder)
{
    raiseOpenFileLimit();
    const QDir dir(folder);
    AppPaths::overrideDirs(dir.filePath("host/support"), dir.filePath("host/config"));
    PosDatabasePtr database = openDatabases(VavAreDatabaseRole::host);
    AppPaths::overrideDirs(dir.filePath("station/support"), dir.filePath("station/config"));
    PosDatabasePtr mirrorDatabase = openDatabases(VavAreDatabaseRole::client);
    auto service = std::make_shared<HostActionService>(std::make_shared<PosRepository>(database));
    HostServerOptions options; // the store's, on loopback
    options.bindHost = QHostAddress::LocalHost;
    options.preferredPort = 0;
    options.portAttempts = 1;
    HostActionServer server({}, QStringLiteral("7"), QStringLiteral("店"), service, kUser,
                            benchStoreKey(), options);
    server.bindHostServer();
    ProviderContainer station({
        posDatabaseProvider.overrideWithValue(mirrorDatabase),
        sharedPreferencesProvider.overrideWithValue(std::make_shared<MemoryPreferencesStore>()),
    });
    station.notifier(hostLinkUserIdProvider).set(kUser);
    station.notifier(hostLinkStoreIdProvider).set(QStringLiteral("7"));
    station.notifier(hostLinkKeyProvider).set(benchStoreKey());
    station.notifier(hostBaseUrlProvider)
        .set(QStringLiteral("http://127.0.0.1:%1").arg(server.boundPort()));
    Subscription mirror = station.listen(hostPushListenerProvider, [] {});
    std::printf("PORT %d POOL %d\n", server.boundPort(), server.unauthenticatedPoolSize());
    std::fflush(stdout);
    return station::bench::runUntilInputCloses();
}

// --- the strangers' process ---------------------------------------------------------------

class Stranger
{
public:
    Stranger(int port, QHostAddress from, bool holds) : m_port(port), m_from(from), m_holds(holds)
    {
        QObject::connect(&m_socket, &QTcpSocket::readyRead, &m_socket, [this] {
            m_socket.readAll();
            if (!m_holds)
                m_socket.abort();
            else if (!m_sent)
                m_socket.write(QByteArray::fromHex("0000012C") + QByteArray(100, '{'));
            m_sent = true;
        });
        QObject::connect(&m_socket, &QTcpSocket::stateChanged, &m_socket,
                         [this](QAbstractSocket::SocketState state) {
                             if (state == QAbstractSocket::UnconnectedState)
                                 QMetaObject::invokeMethod(
                                     &m_socket, [this] { again(); }, Qt::QueuedConnection);
                         });
        again();
    }
    long connects = 0;

private:
    void again()
    {
        if (m_socket.state() != QAbstractSocket::UnconnectedState)
            return;
        ++connects;
        m_sent = false;
        m_socket.bind(m_from);
        m_socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(m_port));
    }
    int m_port;
    QHostAddress m_from;
    bool m_holds;
    bool m_sent = false;
    QTcpSocket m_socket;
};

int runStrangers(int port, int first, int addresses)
{
    raiseOpenFileLimit();
    std::vector<std::unique_ptr<Stranger>> strangers;
    for (int a = 0; a < addresses; ++a) {
        for (int k = 0; k < 4; ++k)
            strangers.push_back(
                std::make_unique<Stranger>(port, loopbackAddress(first + a), k % 2 == 0));
    }
    station::bench::runUntilInputCloses();
    long connects = 0;
    for (const auto &s : strangers)
        connects += s->connects;
    std::printf("CONNECTS %ld\n", connects);
    std::fflush(stdout);
    return 0;
}

// --- the generator --------------------------------------------------------------------------

struct Child
{
    QProcess process;
    ~Child()
    {
        process.closeWriteChannel();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished();
        }
    }
};

struct HostProcess : Child
{
    QTemporaryDir folder;
    int port = 0;
    int pool = 0;

    HostProcess()
    {
        process.setStandardErrorFile(logPath());
        process.start(QCoreApplication::applicationFilePath(),
                      {QStringLiteral("--serve"), folder.path()});
        process.waitForStarted();
        QByteArray out;
        waitUntil([&] {
            out += process.readAllStandardOutput();
            return out.contains('\n');
        });
        const QList<QByteArray> words = out.trimmed().split(' ');
        port = words.value(1).toInt();
        pool = words.value(3).toInt();
    }
    QString logPath() const { return folder.filePath(QStringLiteral("host.log")); }
    long logLines() const
    {
        QFile file(logPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll().count('\n') : 0;
    }
    double rssMegabytes() const
    {
        QFile status(QStringLiteral("/proc/%1/status").arg(process.processId()));
        if (!status.open(QIODevice::ReadOnly))
            return 0;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
        }
        return 0;
    }
    QString url() const { return QStringLiteral("127.0.0.1:%1").arg(port); }
};

// Strangers in processes of their own, up to 64 addresses each.
struct Flood
{
    std::vector<std::unique_ptr<Child>> processes;

    Flood(int port, int addresses)
    {
        for (int first = 0; first < addresses; first += 64) {
            auto child = std::make_unique<Child>();
            child->process.start(QCoreApplication::applicationFilePath(),
                                 {QStringLiteral("--strangers"), QString::number(port),
                                  QString::number(2 + first),
                                  QString::number(std::min(64, addresses - first))});
            child->process.waitForStarted();
            processes.push_back(std::move(child));
        }
    }
    // Stops them; the connections they made in all.
    long stop()
    {
        long connects = 0;
        for (auto &child : processes) {
            child->process.closeWriteChannel();
            child->process.waitForFinished(10000);
            const QByteArray out = child->process.readAllStandardOutput().trimmed();
            connects += out.mid(9).toLong();
        }
        processes.clear();
        return connects;
    }
};

QCoro::Task<bool> greet(std::shared_ptr<HostLinkClient> client)
{
    try {
        co_await client->connectHostLink();
        co_return true;
    } catch (...) {
        co_return false;
    }
}

// With times, how long a try that succeeded took, its quick retries included.
QCoro::Task<bool> greetAndAct(std::shared_ptr<HostLinkClient> client,
                              std::vector<double> *times = nullptr)
{
    const auto t0 = Clock::now();
    try {
        co_await client->hostListPendingTickets(kUser);
        if (times)
            times->push_back(millis(Clock::now() - t0));
        co_return true;
    } catch (...) {
        co_return false;
    }
}

// Whether every task ended well, waiting for all of them.
int successes(std::vector<QCoro::Task<bool>> &tasks)
{
    int ok = 0;
    int done = 0;
    std::vector<QCoro::Task<void>> ends;
    for (auto &task : tasks)
        ends.push_back(task.then([&](bool result) {
            ok += result ? 1 : 0;
            ++done;
        }));
    waitUntil([&] { return done == static_cast<int>(tasks.size()); }, 60000);
    return ok;
}

// Proven stations, each with a table of its own: every action opens it (2009) or voids it
// (2006), so that it stays small. The round trips in milliseconds.
struct ProvenStations
{
    std::vector<std::shared_ptr<HostLinkClient>> clients;
    int rounds = 0;

    ProvenStations(const QString &url, int count)
    {
        std::vector<QCoro::Task<bool>> greetings;
        for (int i = 0; i < count; ++i) {
            clients.push_back(createHostLinkClient(url, stationOptions()));
            greetings.push_back(greet(clients.back()));
        }
        successes(greetings);
    }

    static QCoro::Task<bool> act(std::shared_ptr<HostLinkClient> client, Json data, int type,
                                 QString id, std::vector<double> *times)
    {
        const auto t0 = Clock::now();
        try {
            co_await client->sendHostAction(std::move(data), type, 31, QStringLiteral("bench"),
                                            kUser, id);
            times->push_back(millis(Clock::now() - t0));
            co_return true;
        } catch (...) {
            co_return false;
        }
    }

    std::vector<double> run(int actions)
    {
        std::vector<double> times;
        for (int k = 0; k < actions; ++k, ++rounds) {
            const bool open = rounds % 2 == 0;
            std::vector<QCoro::Task<bool>> tasks;
            for (std::size_t i = 0; i < clients.size(); ++i) {
                Json data{{"tableId", std::to_string(500 + i)}};
                if (open) {
                    data["defaultSeats"] = 2;
                    data["lines"] = Json::array({Json{{"productId", "11"},
                                                      {"name", "宫保鸡丁"},
                                                      {"unitPriceCents", 1250},
                                                      {"quantity", 1}}});
                }
                tasks.push_back(act(clients[i], data, open ? 2009 : 2006,
                                    QStringLiteral("r%1-%2").arg(rounds).arg(i), &times));
            }
            successes(tasks);
        }
        return times;
    }
};

constexpr int kProvenStations = 8;
constexpr int kActionRounds = 60;
constexpr int kTries = 200;
constexpr int kTriesAtOnce = 8;

// What the stations do, with or without strangers: the proven stations' rounds of actions, new
// stations that greet and run their first action a few at a time, and 64 greeting at once.
struct Work
{
    std::vector<double> roundTrips;
    int triesSucceeded = 0;
    std::vector<double> tryTimes;
    int crowdProven = 0;
};

Work stationsWork(const HostProcess &host, ProvenStations &proven)
{
    Work work;
    work.roundTrips = proven.run(kActionRounds);
    for (int done = 0; done < kTries; done += kTriesAtOnce) {
        std::vector<std::shared_ptr<HostLinkClient>> clients;
        std::vector<QCoro::Task<bool>> tries;
        for (int i = 0; i < kTriesAtOnce; ++i) {
            clients.push_back(createHostLinkClient(host.url(), stationOptions()));
            tries.push_back(greetAndAct(clients.back(), &work.tryTimes));
        }
        work.triesSucceeded += successes(tries);
        for (auto &client : clients)
            client->disconnectHostLink();
    }
    std::vector<std::shared_ptr<HostLinkClient>> crowd;
    std::vector<QCoro::Task<bool>> crowdTries;
    for (int i = 0; i < 64; ++i) {
        crowd.push_back(createHostLinkClient(host.url(), stationOptions()));
        crowdTries.push_back(greetAndAct(crowd.back()));
    }
    work.crowdProven = successes(crowdTries);
    for (auto &client : crowd)
        client->disconnectHostLink();
    pause(200);
    return work;
}

void BM_Flood(benchmark::State &state)
{
    const int addresses = static_cast<int>(state.range(0));
    for (auto _ : state) {
        HostProcess host;
        ProvenStations proven(host.url(), kProvenStations);
        proven.run(10);
        // The same work first without strangers: the reference, and the host's caches warm.
        const Work unloaded = stationsWork(host, proven);
        const double rssBefore = host.rssMegabytes();
        const long linesBefore = host.logLines();

        Flood flood(host.port, addresses);
        pause(1500);
        const Work loaded = stationsWork(host, proven);
        const long linesDuring = host.logLines() - linesBefore;
        const double rssDuring = host.rssMegabytes();
        const long strangerConnects = flood.stop();
        // The strangers' connections end with their processes; the host lets go of them and of
        // what they took.
        pause(4000);
        const double rssAfter = host.rssMegabytes();

        state.counters["tries_succeeded_pct"] = 100.0 * loaded.triesSucceeded / kTries;
        state.counters["try_p99_ms"] = percentile(loaded.tryTimes, 0.99);
        state.counters["try_max_ms"] = percentile(loaded.tryTimes, 1.0);
        state.counters["crowd_of_64_proven"] = loaded.crowdProven;
        state.counters["unloaded_tries_succeeded_pct"] = 100.0 * unloaded.triesSucceeded / kTries;
        state.counters["unloaded_p50_ms"] = percentile(unloaded.roundTrips, 0.5);
        state.counters["unloaded_p99_ms"] = percentile(unloaded.roundTrips, 0.99);
        state.counters["loaded_p50_ms"] = percentile(loaded.roundTrips, 0.5);
        state.counters["loaded_p99_ms"] = percentile(loaded.roundTrips, 0.99);
        state.counters["rss_before_mb"] = rssBefore;
        state.counters["rss_during_mb"] = rssDuring;
        state.counters["rss_after_mb"] = rssAfter;
        state.counters["log_lines_during"] = static_cast<double>(linesDuring);
        state.counters["stranger_connects"] = static_cast<double>(strangerConnects);
        state.counters["pool"] = host.pool;
    }
}

// After a host restart, without strangers: 64 stations, each from its own address, greet at once
// and try only once.
void BM_Reconnect64(benchmark::State &state)
{
    for (auto _ : state) {
        HostProcess host;
        std::vector<std::shared_ptr<HostLinkClient>> crowd;
        std::vector<QCoro::Task<bool>> greetings;
        for (int i = 0; i < 64; ++i) {
            HostLinkOptions options = stationOptions();
            options.bindAddress = loopbackAddress(2 + i);
            options.greetingRetryWindow = std::chrono::milliseconds(0);
            crowd.push_back(createHostLinkClient(host.url(), options));
            greetings.push_back(greetAndAct(crowd.back()));
        }
        state.counters["proven_first_try"] = successes(greetings);
    }
}

} // namespace

BENCHMARK(BM_Flood)
    ->ArgNames({"addresses"})
    ->Arg(0)
    ->Arg(40)
    ->Arg(250)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_Reconnect64)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc >= 3 && QByteArray(argv[1]) == "--serve")
        return serve(QString::fromLocal8Bit(argv[2]));
    if (argc >= 5 && QByteArray(argv[1]) == "--strangers")
        return runStrangers(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
    raiseOpenFileLimit();
    std::vector<char *> args;
    station::bench::initializeWithRepetitions(argc, argv, args, 3);
    station::bench::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\n  %-9s %8s %9s %9s %9s %9s %9s %9s %9s %9s %8s %8s %9s %9s\n", "addresses",
                "tries ok", "try p99", "try max", "64 at once", "p99 idle", "p99 flood", "goal p99",
                "rss pre", "rss flood", "rss post", "log", "strangers", "pool");
    for (int addresses : {0, 40, 250}) {
        const std::string name =
            "BM_Flood/addresses:" + std::to_string(addresses) + "/iterations:1/real_time";
        if (!reporter.find(name))
            continue;
        const auto c = [&](const char *key) { return reporter.counter(name, key); };
        std::printf("  %-9d %7.1f%% %7.0fms %7.0fms %9.0f %7.1fms %7.1fms %7.1fms %7.0fMB %7.0fMB "
                    "%6.0fMB %8.0f %9.0f %9.0f\n",
                    addresses, c("tries_succeeded_pct"), c("try_p99_ms"), c("try_max_ms"),
                    c("crowd_of_64_proven"), c("unloaded_p99_ms"), c("loaded_p99_ms"),
                    3 * c("unloaded_p99_ms") + 20, c("rss_before_mb"), c("rss_during_mb"),
                    c("rss_after_mb"), c("log_lines_during"), c("stranger_connects"), c("pool"));
    }
    const std::string reconnect = "BM_Reconnect64/iterations:1/real_time";
    if (reporter.find(reconnect))
        std::printf("\nwithout strangers, 64 stations greeting at once: %.0f of 64 proven at the "
                    "first try\n",
                    reporter.counter(reconnect, "proven_first_try"));
    std::printf("goals: tries ok >= 99%%, 64 of 64 at once, p99 flood <= goal p99 (3 x idle + 20 "
                "ms), rss post <= 1.2 x rss pre\n");
    benchmark::Shutdown();
    return 0;
}
