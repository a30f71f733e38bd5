// The listing of every open order (3010) on its whole road: a station in this process asks a host
// in a process of its own over 127.0.0.1, proving the store key as every station does, and reads
// the reply into its tickets; the host's floor holds 20, 200 or 2,000 open tables of 10 lines,
// placed through the host's own executor. Each case reports the time per listing and per line,
// the reply's bytes and the CPU per listing of the host process (from /proc) and of the station,
// which sleeps in its event loop while it waits; the closing table prints the medians with the
// sizes and the load average before and after.
//
//   bench_listing_road [benchmark flags]
//   bench_listing_road --serve <folder> <tables> <lines>   the host process: prints
//                                                          "PORT <port> BYTES <reply bytes>"

#include "bench/support/EventLoopSupport.h"
#include "bench/support/MedianReporter.h"
#include "station/hostlink/HostActionServer.h"
#include "station/hostlink/HostLinkAuth.h"
#include "station/hostlink/HostLinkClient.h"
#include "station/platform/AppPaths.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

using namespace station;
using station::bench::processCpuSeconds;
using station::bench::waitUntil;

namespace {

// The same executable plays both ends of the link. With --serve, main hands over to serve(), which
// fills a store, prints its port and stays in its event loop; otherwise it runs the benchmark
// cases. BM_ListingRoad takes a Host from hosts(), which starts that child process or reuses the
// one already running for the size, connects a client to the port the child printed, and calls
// listOnce once per iteration. The user and the store key are constants compiled into both ends,
// so nothing but the port has to be passed back for connecting.
constexpr std::int64_t kUser = 7;
const QByteArray kStoreKey(kStoreKeyBytes, 'l');

std::string loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return "?";
    return file.readLine().split(' ').mid(0, 3).join(' ').toStdString();
}

int serve(const QString &folder, int tables, int lines)
{
    AppPaths::overrideDirs(QDir(folder).filePath("support"), QDir(folder).filePath("config"));
    PosDatabasePtr database = openDatabases(VavAreDatabaseRole::host);
    auto service = std::make_shared<HostActionService>(std::make_shared<PosRepository>(database));
    Json lineValues = Json::array();
    for (int i = 0; i < lines; ++i)
        lineValues.push_back({{"productId", std::to_string(100 + i)},
                              {"name", i % 2 ? "宫保鸡丁" : "米饭"},
                              {"unitPriceCents", 1250},
                              {"quantity", 2}});
    // The whole floor is placed in one transaction, and before the server exists, so no station
    // can list a half-filled floor.
    Transaction::run(posDbHandle(*database), [&] {
        for (int t = 1; t <= tables; ++t)
            service->executeAndRecord(Json{{"actionType", 2009},
                                           {"userId", kUser},
                                           {"cashierUid", 31},
                                           {"actionData", {{"tableId", t}, {"lines", lineValues}}}},
                                      {});
    });
    // Size of the reply's data text from one direct call in this process, not a count taken on the
    // socket.
    const std::size_t bytes =
        service->dispatchHostAction(Json{{"actionType", 3010}, {"userId", kUser}}).dataText.size();
    HostServerOptions options;
    options.bindHost = QHostAddress::LocalHost;
    // Port 0 lets the system pick a free port, so one attempt is enough and the real number comes
    // from boundPort().
    options.preferredPort = 0;
    options.portAttempts = 1;
    HostActionServer server({}, QStringLiteral("7"), QStringLiteral("店"), service, kUser,
                            kStoreKey, options);
    server.bindHostServer();
    std::printf("PORT %d BYTES %zu\n", server.boundPort(), bytes);
    // Stdout is a pipe here and therefore buffered; without the flush the line would stay in this
    // process while exec() runs and the parent waits for it.
    std::fflush(stdout);
    return QCoreApplication::exec();
}

struct Host
{
    // Declared before the process, so it is removed after it, once the destructor has ended the
    // child that writes there.
    QTemporaryDir folder;
    QProcess process;
    int port = 0;
    double replyBytes = 0;

    Host(int tables, int lines)
    {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QCoreApplication::applicationFilePath(),
                      {QStringLiteral("--serve"), folder.path(), QString::number(tables),
                       QString::number(lines)});
        if (!process.waitForStarted())
            return;
        // This limit is ten times that of the other waits because the child seeds every table
        // before it prints. The state check ends the wait early if the child dies.
        waitUntil([&] { return process.canReadLine() || process.state() != QProcess::Running; },
                  600000);
        const QList<QByteArray> words = process.readLine().trimmed().split(' ');
        // "PORT 40123 BYTES 51234" gives four words, the port at 1 and the size at 3. Anything
        // else, an empty line included, leaves port at 0, which the case reports as a host that
        // did not start.
        if (words.size() == 4 && words[0] == "PORT") {
            port = words[1].toInt();
            replyBytes = words[3].toDouble();
        }
    }
    ~Host()
    {
        process.kill();
        process.waitForFinished();
    }
};

std::map<int, std::unique_ptr<Host>> &hosts()
{
    static std::map<int, std::unique_ptr<Host>> s_hosts;
    return s_hosts;
}

// Catches everything and sets done last on both outcomes, so a failed request also ends the
// caller's wait and is told apart by the failed flag.
QCoro::Task<void> listOnce(HostLinkClient &client, bool *done, std::size_t *tickets, bool *failed)
{
    try {
        *tickets = (co_await client.listOpenOrders(kUser)).tickets.size();
    } catch (...) {
        *failed = true;
    }
    *done = true;
}

void BM_ListingRoad(benchmark::State &state)
{
    const int tables = static_cast<int>(state.range(0));
    const int lines = static_cast<int>(state.range(1));
    // 200 tables of 10 lines give key 200010; keys stay distinct while lines is below 1000. A Host
    // that failed to start keeps its slot, so later repetitions skip too instead of starting
    // another.
    std::unique_ptr<Host> &host = hosts()[tables * 1000 + lines];
    if (!host)
        host = std::make_unique<Host>(tables, lines);
    if (host->port == 0) {
        state.SkipWithError("the host did not start");
        return;
    }
    HostLinkOptions link;
    link.expectedStoreId = QStringLiteral("7");
    link.storeKey = kStoreKey;
    link.deviceNumber = QStringLiteral("bench");
    link.replyTimeout = std::chrono::seconds(60);
    std::shared_ptr<HostLinkClient> client =
        createHostLinkClient(QStringLiteral("127.0.0.1:%1").arg(host->port), link);
    auto connecting = client->connectHostLink();
    if (!waitUntil([&] { return client->isConnected(); }, 60000)) {
        state.SkipWithError("the station did not connect to the host");
        return;
    }
    const qint64 pid = host->process.processId();
    // Read after connecting, so the child's seeding and the handshake stay out of the host's CPU
    // figure.
    const double cpuBefore = processCpuSeconds(pid);
    bool failed = false;
    std::size_t tickets = 0;
    for (auto _ : state) {
        bool done = false;
        listOnce(*client, &done, &tickets, &failed);
        waitUntil([&] { return done; }, 60000);
        if (failed || tickets != static_cast<std::size_t>(tables)) {
            state.SkipWithError("the listing failed or came back short");
            break;
        }
    }
    const double hostCpu = processCpuSeconds(pid) - cpuBefore;
    client->disconnectHostLink();
    const auto n = static_cast<double>(state.iterations());
    state.counters["tables"] = tables;
    state.counters["lines"] = lines;
    state.counters["reply_bytes"] = host->replyBytes;
    // For example, 0.5 s of CPU over 100 iterations is 5 ms per listing.
    state.counters["host_cpu_ms"] = n > 0 ? hostCpu / n * 1e3 : 0;
}

// Real time drives the iteration count because the station mostly sleeps, and its own CPU time
// would understate the wait.
BENCHMARK(BM_ListingRoad)
    ->Args({20, 10})
    ->Args({200, 10})
    ->Args({2000, 10})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0)
    ->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("VavAreHostServer.info=false"));
    if (argc == 5 && std::string(argv[1]) == "--serve")
        return serve(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));

    const std::string loadBefore = loadAverage();
    std::vector<char *> args;
    station::bench::initializeWithRepetitions(argc, argv, args, 3);
    station::bench::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nthe listing on its road, station and host on 127.0.0.1, medians; load average "
                "%s -> %s\n",
                loadBefore.c_str(), loadAverage().c_str());
    for (const char *name : {"BM_ListingRoad/20/10", "BM_ListingRoad/200/10",
                             "BM_ListingRoad/2000/10"}) {
        // MinTime and UseRealTime add this suffix to the case's name. It must change with them, or
        // find() returns nothing and the row is silently left out.
        const std::string full = std::string(name) + "/min_time:1.000/real_time";
        const auto *f = reporter.find(full);
        if (!f)
            continue;
        // 200 tables of 10 lines make 2,000 lines, so a listing of 8 ms is 4 us a line.
        const double lineCount = reporter.counter(full, "tables") * reporter.counter(full, "lines");
        std::printf("  %5.0f tables x %2.0f lines  %8.2f ms  %6.2f us a line  reply %9.0f bytes  "
                    "host cpu %7.2f ms  station cpu %7.2f ms\n",
                    reporter.counter(full, "tables"), reporter.counter(full, "lines"),
                    f->realTime, lineCount > 0 ? f->realTime * 1e3 / lineCount : 0,
                    reporter.counter(full, "reply_bytes"), reporter.counter(full, "host_cpu_ms"),
                    f->cpuTime);
    }
    // Ends the host processes while the application object still exists; the static map would
    // otherwise outlive it.
    hosts().clear();
    benchmark::Shutdown();
    return 0;
}
