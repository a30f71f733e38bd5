// Load on the host link: N stations, one request in flight each, against a host in a second
// process on loopback. Reports actions per second, round-trip and push latency percentiles, and
// beside them the executor-only cost of the same actions measured in this run.
//
//   bench_hostlink_link [benchmark flags]      the load generator (starts the host itself)
//   bench_hostlink_link --serve <folder>       the host process

#include "station/hostlink/HostActionServer.h"
#include "station/hostlink/HostLinkClient.h"
#include "station/platform/AppPaths.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>

using namespace station;

namespace {

constexpr std::int64_t kUser = 7;
using Clock = std::chrono::steady_clock;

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

Json lines()
{
    return Json::array({Json{{"productId", "11"}, {"name", "宫保鸡丁"}, {"unitPriceCents", 1250}, {"quantity", 2}}});
}

// Action k of a station: open table t with one line (2009), then void it (2006).
Json actionData(const QString &table, bool open)
{
    Json data{{"tableId", table}};
    if (open) {
        data["defaultSeats"] = 2;
        data["lines"] = lines();
    }
    return data;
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
    HostActionServer server({}, QStringLiteral("7"), QStringLiteral("店"), service, kUser, options);
    server.bindHostServer();
    std::printf("PORT %d\n", server.boundPort());
    std::fflush(stdout);
    return QCoreApplication::exec();
}

struct HostProcess
{
    QTemporaryDir folder;
    QProcess process;
    int port = 0;

    HostProcess()
    {
        process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--serve"), folder.path()});
        process.waitForStarted();
        QByteArray out;
        spinUntil([&] {
            out += process.readAllStandardOutput();
            return out.contains('\n');
        });
        port = out.trimmed().mid(5).toInt();
    }
    ~HostProcess()
    {
        process.kill();
        process.waitForFinished();
    }
};

HostProcess &host()
{
    static HostProcess s_host;
    return s_host;
}

// The cost of the same actions on the executor alone, in this process.
double executorOnlyP50()
{
    QTemporaryDir folder;
    AppPaths::overrideDirs(folder.filePath("support"), folder.filePath("config"));
    PosDatabasePtr database = openDatabases(VavAreDatabaseRole::host);
    AppPaths::clearOverride();
    HostActionService service(std::make_shared<PosRepository>(database));
    std::vector<double> samples;
    for (int k = 0; k < 2000; ++k) {
        const bool open = k % 2 == 0;
        Json request{{"command", 140},
                     {"actionType", open ? 2009 : 2006},
                     {"userId", kUser},
                     {"requestId", "exec-" + std::to_string(k)},
                     {"actionData", actionData(QStringLiteral("e1"), open)}};
        const auto t0 = Clock::now();
        const QString id = HostActionService::requestIdOf(request);
        if (!service.duplicateReply(id))
            service.executeAndRecord(request, id);
        samples.push_back(micros(Clock::now() - t0));
    }
    closePosDatabase(*database);
    return percentile(samples, 0.5);
}

QCoro::Task<void> oneAction(std::shared_ptr<HostLinkClient> client, Json data, int actionType, QString requestId,
                            std::vector<double> *latencies, int *done)
{
    const auto t0 = Clock::now();
    try {
        co_await client->sendHostAction(std::move(data), actionType, 31, QStringLiteral("bench"), kUser, requestId);
        latencies->push_back(micros(Clock::now() - t0));
    } catch (...) {
    }
    ++*done;
}

void BM_LinkLoad(benchmark::State &state)
{
    const int stations = static_cast<int>(state.range(0));
    const bool withStuckStation = state.range(1) != 0;
    static int s_run = 0;
    const int run = ++s_run;
    const double executorP50 = executorOnlyP50();

    std::vector<std::shared_ptr<HostLinkClient>> clients;
    std::map<QString, Clock::time_point> sentAt;
    std::vector<double> pushLatencies;
    std::vector<Subscription> subscriptions;
    std::size_t pushesSeen = 0;
    for (int i = 0; i < stations; ++i) {
        auto c = createHostLinkClient(QStringLiteral("127.0.0.1:%1").arg(host().port));
        subscriptions.push_back(c->hostPushEvents([&](const HostPushEvent &e) {
            const QString key = e.order ? e.order->tableId + QStringLiteral(":o") : *e.clearedTableId + QStringLiteral(":c");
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
    std::unique_ptr<QTcpSocket> stuck;
    if (withStuckStation) {
        stuck = std::make_unique<QTcpSocket>();
        stuck->setReadBufferSize(1);
        stuck->connectToHost(QHostAddress::LocalHost, static_cast<quint16>(host().port));
        spinUntil([&] { return stuck->state() == QAbstractSocket::ConnectedState; });
    }

    std::vector<double> latencies;
    std::int64_t actions = 0;
    const auto started = Clock::now();
    std::int64_t round = 0;
    for (auto _ : state) {
        const bool open = round % 2 == 0;
        int done = 0;
        std::size_t pushesBefore = pushesSeen;
        for (int i = 0; i < stations; ++i) {
            const QString table = QStringLiteral("r%1s%2").arg(run).arg(i);
            sentAt[table + (open ? QStringLiteral(":o") : QStringLiteral(":c"))] = Clock::now();
            oneAction(clients[static_cast<std::size_t>(i)], actionData(table, open), open ? 2009 : 2006,
                      QStringLiteral("r%1-%2-%3").arg(run).arg(i).arg(round), &latencies, &done);
        }
        spinUntil([&] { return done == stations; });
        // Every station hears every push of the round before the next round starts.
        spinUntil([&] { return pushesSeen - pushesBefore >= static_cast<std::size_t>(stations * stations); });
        actions += stations;
        ++round;
    }
    const double perAction = actions > 0 ? micros(Clock::now() - started) / static_cast<double>(actions) : 0;
    if (round % 2 == 1) { // leave the tables free for the next run
        int done = 0;
        for (int i = 0; i < stations; ++i)
            oneAction(clients[static_cast<std::size_t>(i)], actionData(QStringLiteral("r%1s%2").arg(run).arg(i), false),
                      2006, QStringLiteral("r%1-%2-end").arg(run).arg(i), &latencies, &done);
        spinUntil([&] { return done == stations; });
    }
    state.counters["actions_per_s"] = benchmark::Counter(static_cast<double>(actions), benchmark::Counter::kIsRate);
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
    for (auto &c : clients)
        c->disconnectHostLink();
}

} // namespace

BENCHMARK(BM_LinkLoad)
    ->ArgNames({"stations", "stuck"})
    ->Args({1, 0})
    ->Args({4, 0})
    ->Args({16, 0})
    ->Args({64, 0})
    ->Args({16, 1})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc >= 3 && QByteArray(argv[1]) == "--serve")
        return serve(QString::fromLocal8Bit(argv[2]));
    QLoggingCategory::setFilterRules(QStringLiteral("VavAreHostServer.info=false"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
