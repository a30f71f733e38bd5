#pragma once

// What the load benchmarks of the host link share: the store key every station proves, the
// waiting and the percentiles, the CPU of a process, the load generator's station groups in
// processes of their own (their rounds, the mapped file of send times, their closing figures) and
// the station that connects, greets and never reads.

#include "bench/support/EventLoopSupport.h"
#include "station/hostlink/FrameCodec.h"
#include "station/hostlink/HostLinkAuth.h"
#include "station/hostlink/HostLinkClient.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace station::bench {

inline constexpr std::int64_t kBenchUser = 7;
using BenchClock = std::chrono::steady_clock;

// The store key that the host and every station of a benchmark hold.
inline QByteArray benchStoreKey()
{
    return QByteArray(kStoreKeyBytes, 'b');
}

inline HostLinkOptions benchLinkOptions()
{
    HostLinkOptions options;
    options.expectedStoreId = QStringLiteral("7");
    options.storeKey = benchStoreKey();
    options.deviceNumber = QStringLiteral("bench");
    return options;
}

inline double micros(BenchClock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

inline double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1));
    return v[i];
}

// The machine's load averages over 1, 5 and 15 minutes, as the system gives them.
inline std::string loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return "unknown";
    const QList<QByteArray> words = file.readAll().split(' ');
    std::string out;
    for (qsizetype i = 0; i < std::min<qsizetype>(3, words.size()); ++i)
        out += (i > 0 ? " " : "") + words[i].toStdString();
    return out;
}

inline Json benchLines(int count = 1)
{
    Json out = Json::array();
    for (int i = 0; i < count; ++i)
        out.push_back(Json{{"productId", std::to_string(11 + i)},
                           {"name", "宫保鸡丁"},
                           {"unitPriceCents", 1250},
                           {"quantity", 2}});
    return out;
}

// What one of benchLines' lines comes to.
inline constexpr std::int64_t kBenchLineCents = 1250 * 2;

// The data of a station's action on its table: an opening with lines (2009) or adding lines
// (2001) when open, else a void (2006).
inline Json benchActionData(const QString &table, bool open, int lineCount = 1)
{
    Json data{{"tableId", table}};
    if (open) {
        data["defaultSeats"] = 2;
        data["lines"] = benchLines(lineCount);
    }
    return data;
}

// The data of a settle in cash (2007) of a table that holds tableLines of benchLines' lines.
inline Json benchSettleData(const QString &table, int tableLines)
{
    const std::int64_t payable = kBenchLineCents * tableLines;
    return Json{{"tableId", table},
                {"payMethod", "cash"},
                {"receivedCents", payable},
                {"payableCents", payable}};
}

// The data of a group's action of a round: for a settle, lineCount is the count of lines the
// table holds.
inline Json benchRoundData(const QString &table, int actionType, bool open, int lineCount)
{
    return actionType == 2007 ? benchSettleData(table, lineCount)
                              : benchActionData(table, open, lineCount);
}

// The load generator's stations are shared out over up to kGeneratorProcesses processes, every one
// with its own clients on its own event loop (a link client resumes its waiters on the main
// thread, so threads would not do), so that the generator has cores enough and the host is what
// saturates. A round is one action of every station: the main process sends each group its order
// on the group's standard input and sleeps until each has answered "done" on its standard output.
inline constexpr int kGeneratorProcesses = 8;

inline int stationsPerProcess(int stations)
{
    return (stations + kGeneratorProcesses - 1) / kGeneratorProcesses;
}

inline std::int64_t steadyNanos()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               BenchClock::now().time_since_epoch())
        .count();
}

// When each station of a run sent its action of the round, in steady-clock nanoseconds (one
// clock for every process of the machine): a file mapped by every group, written by the group
// of the sending station and read by the groups whose stations hear the push.
class SentTimes
{
public:
    SentTimes(const QString &path, int stations) : m_file(path)
    {
        static_assert(std::atomic<std::int64_t>::is_always_lock_free);
        const auto bytes = static_cast<qint64>(stations) * 8;
        if (!m_file.open(QIODevice::ReadWrite) || (m_file.size() < bytes && !m_file.resize(bytes)))
            return;
        uchar *mapped = m_file.map(0, bytes);
        m_times = reinterpret_cast<std::atomic<std::int64_t> *>(mapped);
    }
    bool isValid() const { return m_times != nullptr; }
    std::atomic<std::int64_t> &operator[](int station) { return m_times[station]; }

private:
    QFile m_file;
    std::atomic<std::int64_t> *m_times = nullptr;
};

inline void printValues(const char *name, const std::vector<double> &values)
{
    std::printf("%s %zu", name, values.size());
    for (double v : values)
        std::printf(" %.1f", v);
    std::printf("\n");
}

inline QCoro::Task<void> sendBenchAction(std::shared_ptr<HostLinkClient> client, Json data,
                                         int actionType, QString requestId,
                                         std::vector<double> *latencies, int *done)
{
    const auto t0 = BenchClock::now();
    try {
        co_await client->sendHostAction(std::move(data), actionType, 31, QStringLiteral("bench"),
                                        kBenchUser, requestId);
        latencies->push_back(micros(BenchClock::now() - t0));
    } catch (...) {
    }
    ++*done;
}

// Who a group's stations are and where their actions go.
struct StationGroupPlan
{
    int run = 0;
    int first = 0;
    int count = 0;
    int total = 0;
    QString sentTimesPath;
    // The table of station s of the run: numeric, as a ticket names its table by number and
    // pushes are matched by it.
    std::function<std::int64_t(int station)> tableOf;
    // Makes station s and gives its link client once it is connected and greeted (none when it
    // could not be).
    std::function<std::shared_ptr<HostLinkClient>(int station)> makeStation;
};

// A group process: stations [first, first + count) of a run of `total` stations. It prints
// "ready 1" once its stations are up, then takes an order line on standard input at a time:
// "round <number> <actionType> <open> <lines> <countPushes> <sender>" (for a settle, <lines> is
// the count the table holds), answered by "done 1" once
// every reply and (when counted) every push of the round has come, or "stop", answered by its CPU
// seconds in the rounds and the round trips and push latencies its stations measured. In a round
// every station acts, or only station <sender> when that is not -1.
inline int runStationGroup(const StationGroupPlan &plan)
{
    SentTimes sentAt(plan.sentTimesPath, plan.total);
    std::vector<std::shared_ptr<HostLinkClient>> clients;
    std::vector<Subscription> subscriptions;
    std::vector<double> latencies;
    std::vector<double> pushLatencies;
    std::size_t pushesSeen = 0;
    bool roundOpens = false;
    const std::int64_t firstTable = plan.tableOf(0);
    bool ready = sentAt.isValid();
    for (int i = 0; i < plan.count && ready; ++i) {
        std::shared_ptr<HostLinkClient> c = plan.makeStation(plan.first + i);
        if (!c) {
            ready = false;
            break;
        }
        subscriptions.push_back(c->hostPushEvents([&](const HostPushEvent &e) {
            ++pushesSeen;
            if (e.order.has_value() != roundOpens)
                return;
            const QString &table = e.order ? e.order->tableId : *e.clearedTableId;
            const std::int64_t station = table.toLongLong() - firstTable;
            if (station >= 0 && station < plan.total)
                pushLatencies.push_back(
                    static_cast<double>(steadyNanos() - sentAt[static_cast<int>(station)].load()) /
                    1000.0);
        }));
        clients.push_back(c);
    }
    ready = ready && std::all_of(clients.begin(), clients.end(),
                                 [](const auto &c) { return c->isConnected(); });
    std::printf("ready %d\n", ready ? 1 : 0);
    std::fflush(stdout);

    double cpuSeconds = 0;
    int answered = 0; // outlives a round that timed out, as its actions may still end
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream order(line);
        std::string word;
        std::int64_t number = 0;
        int actionType = 0, open = 0, lineCount = 1, countPushes = 1, sender = -1;
        order >> word >> number >> actionType >> open >> lineCount >> countPushes >> sender;
        if (word != "round")
            break;
        const double cpu0 = processCpuSeconds();
        roundOpens = open != 0;
        const int answeredBefore = answered;
        const std::size_t pushesBefore = pushesSeen;
        int sent = 0;
        for (std::size_t i = 0; i < clients.size(); ++i) {
            const int station = plan.first + static_cast<int>(i);
            if (sender >= 0 && station != sender)
                continue;
            ++sent;
            sentAt[station].store(steadyNanos());
            sendBenchAction(clients[i],
                            benchRoundData(QString::number(plan.tableOf(station)), actionType,
                                           roundOpens, lineCount),
                            actionType,
                            QStringLiteral("r%1-%2-%3").arg(plan.run).arg(station).arg(number),
                            &latencies, &answered);
        }
        bool ok = waitUntil([&] { return answered - answeredBefore == sent; }, 60000);
        // Every station hears every push of the round before the next round starts.
        const auto actions = static_cast<std::size_t>(sender >= 0 ? 1 : plan.total);
        const auto expected = actions * clients.size();
        if (ok && countPushes != 0)
            ok = waitUntil([&] { return pushesSeen - pushesBefore >= expected; }, 60000);
        cpuSeconds += processCpuSeconds() - cpu0;
        std::printf("done %d\n", ok ? 1 : 0);
        std::fflush(stdout);
    }
    std::printf("cpu %.6f\n", cpuSeconds);
    printValues("rtt", latencies);
    printValues("push", pushLatencies);
    std::fflush(stdout);
    subscriptions.clear();
    for (auto &c : clients)
        c->disconnectHostLink();
    return 0;
}

// The main process's side of one group process.
class StationGroup
{
public:
    explicit StationGroup(const QStringList &arguments)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QCoreApplication::applicationFilePath(), arguments);
        m_process.waitForStarted();
    }
    ~StationGroup()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    // The next line the group writes, waiting for it asleep; empty when none comes in time.
    QByteArray readLine(int timeoutMs = 30000)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!m_process.canReadLine()) {
            if (deadline.hasExpired() || !m_process.waitForReadyRead(deadline.remainingTime()))
                return {};
        }
        return m_process.readLine().trimmed();
    }
    // Written through at once: a process's writes otherwise wait for the event loop, and the main
    // process waits on one group at a time.
    void send(const QByteArray &line)
    {
        m_process.write(line + '\n');
        m_process.waitForBytesWritten();
    }
    bool answered(const char *word, int timeoutMs = 30000)
    {
        return readLine(timeoutMs) == QByteArray(word) + " 1";
    }

    // After "stop": the group's CPU seconds in its rounds and what its stations measured.
    void finish(double &cpuSeconds, std::vector<double> &latencies, std::vector<double> &pushes)
    {
        send("stop");
        const auto values = [](const QByteArray &line, std::vector<double> &into) {
            const QList<QByteArray> words = line.split(' ');
            for (qsizetype i = 2; i < words.size(); ++i)
                into.push_back(words[i].toDouble());
        };
        const QByteArray cpu = readLine();
        cpuSeconds = cpu.startsWith("cpu ") ? cpu.mid(4).toDouble() : 0;
        values(readLine(), latencies);
        values(readLine(), pushes);
    }

private:
    QProcess m_process;
};

// Starts one round in every group ("round <number> <actionType> <open> <lines> <countPushes>
// <sender>") and waits for all of them; false when one timed out. With a sender, only that
// station acts.
inline bool runGroupsRound(std::vector<std::unique_ptr<StationGroup>> &groups, std::int64_t number,
                           int actionType, bool open, int lineCount, bool countPushes,
                           int timeoutMs = 30000, int sender = -1)
{
    const QByteArray order = QStringLiteral("round %1 %2 %3 %4 %5 %6")
                                 .arg(number)
                                 .arg(actionType)
                                 .arg(open ? 1 : 0)
                                 .arg(lineCount)
                                 .arg(countPushes ? 1 : 0)
                                 .arg(sender)
                                 .toLatin1();
    for (auto &g : groups)
        g->send(order);
    bool ok = true;
    for (auto &g : groups)
        ok = g->answered("done", timeoutMs) && ok;
    return ok;
}

// A station that connects, proves the key in its hello as every station does, and then never
// reads: its receive buffer is one byte in Qt from then on, and the kernel's stays as small as
// it starts, since nothing is read from it.
inline std::unique_ptr<QTcpSocket> connectStalledStation(int port)
{
    auto stuck = std::make_unique<QTcpSocket>();
    stuck->connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    waitUntil([&] { return stuck->state() == QAbstractSocket::ConnectedState; });
    FrameReader reader(kClientMaxFrameBytes);
    const auto nextFrame = [&]() -> Json {
        std::optional<Json> frame;
        waitUntil([&] {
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

} // namespace station::bench
