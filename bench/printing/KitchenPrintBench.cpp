// Planning and rendering of kitchen tickets: a typical order (8 lines for 3 printers) and a
// large one (50 lines) under each printer rule, as pure planning plus rendering and as the whole
// road with the reads of the client database (SQLite in memory), warm and cold. Each case
// reports the tickets, the bytes per ticket and the time per ticket. The budget is one round trip
// of the host link measured in the same run: the placement of the typical order by a station, on
// loopback, to a host in this process writing a real database file. The closing table prints every
// case's median as a share of the median round trip, the goal for the whole road being 5 %. It
// reports; it never fails on a slow result.

#include "bench/support/MedianReporter.h"
#include "station/core/OpenTableOrder.h"
#include "station/printing/KitchenTicketLayout.h"
#include "station/printing/PrintDataReader.h"
#include "station/hostlink/HostActionServer.h"
#include "station/hostlink/HostLinkAuth.h"
#include "station/hostlink/HostLinkClient.h"
#include "station/platform/AppPaths.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace station;

namespace {

constexpr double kBudgetPercent = 5;

const char16_t *const kNames[] = {
    u"宫保鸡丁",          u"鱼香肉丝配米饭", u"Paella valenciana",
    u"Café con leche",    u"酸辣汤",         u"特辣水煮牛肉配时令蔬菜和手工宽粉加麻加辣",
    u"Tortilla española", u"小笼包"};
const char *const kPrinters[] = {"热菜", "凉菜 -吧台", "吧台",  "热菜",
                                 "凉菜", "热菜",       "-吧台", "热菜 凉菜"};

struct Order
{
    std::vector<KitchenLine> lines;
    std::vector<OrderLine> placed;
    PrinterRules rules;
};

Order makeOrder(int lineCount, const char *printType)
{
    Order order;
    for (int i = 0; i < lineCount; ++i) {
        KitchenLine line;
        line.lineId = QString::number(1000 + i);
        line.productUid = QString::number(1 + i % 8);
        line.name = QString::fromUtf16(kNames[i % 8]);
        line.quantity = 1 + i % 3;
        line.printer = QString::fromUtf8(kPrinters[i % 8]);
        line.level = QString::number(1 + i % 3);
        line.shortcut = QStringLiteral("A%1").arg(i);
        line.nameKitchenPrint = 1;
        order.lines.push_back(line);

        OrderLine placed;
        placed.productId = line.productUid;
        placed.name = line.name;
        placed.quantity = line.quantity;
        placed.lineId = line.lineId;
        order.placed.push_back(placed);
    }
    for (const char *token : {"热菜", "凉菜", "吧台", "-吧台"})
        order.rules[QString::fromUtf8(token)] =
            PrinterRule{QString::fromLatin1(printType), QStringLiteral("1")};
    return order;
}

std::string ruleColumn(const char *printType)
{
    std::string s = "[";
    for (int i = 1; i <= 7; ++i)
        s += "{\"orderType\":\"" + std::to_string(i) + "\",\"printType\":0,\"printSort\":0},";
    return s + "{\"orderType\":\"8\",\"printType\":" + printType +
           ",\"visible\":true,\"printSort\":1}]";
}

// The tables kitchen printing reads, with the eight products and the printer rules.
PosDatabasePtr makeDatabase(const char *printType)
{
    auto database = std::make_shared<PosDatabase>();
    database->posDb = std::make_unique<Database>(Database::openInMemory());
    Database &db = *database->posDb;
    db.exec("CREATE TABLE product (uId INTEGER NOT NULL UNIQUE, name TEXT, printer TEXT, shortcut "
            "TEXT, level TEXT,"
            " nameKitchenPrint INTEGER, nameZh TEXT, nameZhKitchenPrint INTEGER, nameEs TEXT,"
            " nameEsKitchenPrint INTEGER, nameEn TEXT, nameEnKitchenPrint INTEGER);"
            "CREATE TABLE userPrinterEx (uid INTEGER NOT NULL UNIQUE, name TEXT, "
            "orderPrintTypeRule TEXT);"
            "CREATE TABLE systemSetting (id TEXT NOT NULL PRIMARY KEY, value TEXT);"
            "CREATE TABLE restaurantArea (uId INTEGER NOT NULL UNIQUE, name TEXT);"
            "CREATE TABLE restaurantTable (uId INTEGER NOT NULL UNIQUE, restaurantAreaUId INTEGER, "
            "number TEXT,"
            " name TEXT);"
            "INSERT INTO systemSetting VALUES ('KitchenPrintItems', '2'), "
            "('mergeProductKitchenPrint', '0');"
            "INSERT INTO restaurantArea VALUES (1, '大厅');"
            "INSERT INTO restaurantTable VALUES (8, 1, '08', 'A8');");
    Statement product =
        db.prepare("INSERT INTO product (uId, name, printer, shortcut, level, nameKitchenPrint) "
                   "VALUES (?, ?, ?, ?, ?, 1)");
    for (int i = 0; i < 8; ++i) {
        product.bindAll(std::int64_t(i + 1), QString::fromUtf16(kNames[i]),
                        QString::fromUtf8(kPrinters[i]), QStringLiteral("A%1").arg(i),
                        QString::number(1 + i % 3));
        product.run();
        product.reset();
    }
    Statement rule = db.prepare("INSERT INTO userPrinterEx VALUES (?, ?, ?)");
    int uid = 0;
    for (const char *token : {"热菜", "凉菜", "吧台", "-吧台"}) {
        rule.bindAll(std::int64_t(++uid), QString::fromUtf8(token), ruleColumn(printType));
        rule.run();
        rule.reset();
    }
    return database;
}

void report(benchmark::State &state, double tickets, double bytes, double seconds)
{
    const double perOrder = seconds / static_cast<double>(state.iterations());
    state.counters["tickets"] = tickets;
    state.counters["bytes_per_ticket"] = tickets > 0 ? bytes / tickets : 0;
    state.counters["us_per_ticket"] = tickets > 0 ? perOrder / tickets * 1e6 : 0;
}

const DateTime kTime = DateTime::local(2025, 3, 7, 21, 30);

// Planning and rendering over values: what the print job does once the reads are done.
void BM_PlanAndRender(benchmark::State &state, int lineCount, const char *printType,
                      PrintEncoding encoding)
{
    const Order order = makeOrder(lineCount, printType);
    const KitchenPrintOptions options{QStringLiteral("12"), false};
    const QString table = QStringLiteral("大厅 : A8");
    double tickets = 0;
    double bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        auto jobs = planKitchenTickets(order.lines, options, [&](const QString &token) {
            return ruleForPrinter(order.rules, token);
        });
        tickets = static_cast<double>(jobs.size());
        bytes = 0;
        for (const KitchenTicketJob &job : jobs) {
            QByteArray ticket =
                buildKitchenTicket(job, kPaperColumns80mm, encoding, options, kTime, table);
            bytes += static_cast<double>(ticket.size());
            benchmark::DoNotOptimize(ticket.data());
        }
    }
    report(state, tickets, bytes,
           std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

// The whole road of one order: the reads of the client database, planning, the table label and
// rendering. The print service keeps its reader from one order to the next, so that what it read
// (products, rules, settings, table labels) serves the next order until those tables are
// written; "cold" writes a store setting before each order (not timed), so that everything is
// read again, as after each change of the store's data.
void BM_ReadPlanAndRender(benchmark::State &state, int lineCount, const char *printType,
                          bool storeWritten)
{
    const Order order = makeOrder(lineCount, printType);
    PosDatabasePtr database = makeDatabase(printType);
    const PrintDataReader reader(database);
    double tickets = 0;
    double bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (storeWritten) {
            state.PauseTiming();
            posDbHandle(*database).exec(
                "UPDATE systemSetting SET value = value WHERE id = 'KitchenPrintItems'");
            state.ResumeTiming();
        }
        KitchenOrderPlan plan = planPlacedLines(reader, order.placed);
        const QString table = reader.tableLabel(QStringLiteral("8"));
        tickets = static_cast<double>(plan.tickets.size());
        bytes = 0;
        for (const KitchenTicketJob &job : plan.tickets) {
            QByteArray ticket = buildKitchenTicket(job, kPaperColumns80mm, PrintEncoding::gbk,
                                                   plan.options, kTime, table);
            bytes += static_cast<double>(ticket.size());
            benchmark::DoNotOptimize(ticket.data());
        }
    }
    report(state, tickets, bytes,
           std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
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

QCoro::Task<void> sendAction(HostLinkClient &client, Json data, int actionType, QString requestId,
                             bool *done, bool *failed)
{
    try {
        co_await client.sendHostAction(std::move(data), actionType, 31, QStringLiteral("bench"), 7,
                                       requestId);
    } catch (...) {
        *failed = true;
    }
    *done = true;
}

// One round trip of the host link: a station places the typical order (8 lines) on a host that
// listens on 127.0.0.1 in this process, and hears the reply. Voiding the table again between
// two placements is not timed.
void BM_HostRoundTrip(benchmark::State &state)
{
    QTemporaryDir folder;
    AppPaths::overrideDirs(folder.filePath("support"), folder.filePath("config"));
    PosDatabasePtr database = openDatabases(VavAreDatabaseRole::host);
    AppPaths::clearOverride();
    auto service = std::make_shared<HostActionService>(std::make_shared<PosRepository>(database));
    HostServerOptions options;
    options.bindHost = QHostAddress::LocalHost;
    options.preferredPort = 0;
    options.portAttempts = 1;
    // The station proves the store key in its hello, as every station of the store does.
    const QByteArray storeKey(kStoreKeyBytes, 'b');
    HostActionServer server({}, QStringLiteral("7"), QStringLiteral("店"), service, 7, storeKey,
                            options);
    server.bindHostServer();
    HostLinkOptions link;
    link.expectedStoreId = QStringLiteral("7");
    link.storeKey = storeKey;
    link.deviceNumber = QStringLiteral("bench");
    std::shared_ptr<HostLinkClient> client =
        createHostLinkClient(QStringLiteral("127.0.0.1:%1").arg(server.boundPort()), link);
    auto connecting = client->connectHostLink();
    if (!spinUntil([&] { return client->isConnected(); })) {
        state.SkipWithError("the station did not connect to the host");
        return;
    }
    Json lines = Json::array();
    for (int i = 0; i < 8; ++i)
        lines.push_back(Json{{"productId", std::to_string(1 + i)},
                             {"name", QString::fromUtf16(kNames[i]).toStdString()},
                             {"unitPriceCents", 1250},
                             {"quantity", 1 + i % 3}});
    const Json place{{"tableId", "8"}, {"defaultSeats", 2}, {"lines", lines}};
    const Json clear{{"tableId", "8"}};
    int request = 0;
    bool failed = false;
    for (auto _ : state) {
        bool done = false;
        sendAction(*client, place, 2009, QStringLiteral("place-%1").arg(++request), &done, &failed);
        spinUntil([&] { return done; });
        state.PauseTiming();
        done = false;
        sendAction(*client, clear, 2006, QStringLiteral("clear-%1").arg(request), &done, &failed);
        spinUntil([&] { return done; });
        state.ResumeTiming();
        if (failed) {
            state.SkipWithError("an action failed");
            break;
        }
    }
    client->disconnectHostLink();
    server.stopHostServer();
    closePosDatabase(*database);
}

} // namespace

BENCHMARK_CAPTURE(BM_PlanAndRender, typical_8_lines_gbk, 8, "1", PrintEncoding::gbk);
BENCHMARK_CAPTURE(BM_PlanAndRender, typical_8_lines_cp858, 8, "1", PrintEncoding::cp858);
BENCHMARK_CAPTURE(BM_PlanAndRender, lines_50_type0, 50, "0", PrintEncoding::gbk);
BENCHMARK_CAPTURE(BM_PlanAndRender, lines_50_type1, 50, "1", PrintEncoding::gbk);
BENCHMARK_CAPTURE(BM_PlanAndRender, lines_50_type2, 50, "2", PrintEncoding::gbk);
BENCHMARK_CAPTURE(BM_ReadPlanAndRender, typical_8_lines, 8, "1", false);
BENCHMARK_CAPTURE(BM_ReadPlanAndRender, typical_8_lines_cold, 8, "1", true);
BENCHMARK_CAPTURE(BM_ReadPlanAndRender, lines_50_type0, 50, "0", false);
BENCHMARK_CAPTURE(BM_ReadPlanAndRender, lines_50_type2, 50, "2", false);
BENCHMARK(BM_HostRoundTrip)->Unit(benchmark::kMicrosecond)->MinTime(0.5);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("VavAreHostServer.info=false"));
    std::vector<char *> args;
    station::bench::initializeWithRepetitions(argc, argv, args);
    station::bench::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    // Times in the reporter are in each case's unit: nanoseconds here, microseconds for the
    // round trip.
    const auto *roundTrip = reporter.find("BM_HostRoundTrip/min_time:0.500");
    if (roundTrip && roundTrip->realTime > 0) {
        const double budgetUs = roundTrip->realTime;
        std::printf(
            "\nmedians against one host round trip of %.1f us (goal for the road with reads: "
            "at most %.0f %%)\n",
            budgetUs, kBudgetPercent);
        for (const char *name :
             {"BM_PlanAndRender/typical_8_lines_gbk", "BM_PlanAndRender/typical_8_lines_cp858",
              "BM_PlanAndRender/lines_50_type0", "BM_PlanAndRender/lines_50_type1",
              "BM_PlanAndRender/lines_50_type2", "BM_ReadPlanAndRender/typical_8_lines",
              "BM_ReadPlanAndRender/typical_8_lines_cold", "BM_ReadPlanAndRender/lines_50_type0",
              "BM_ReadPlanAndRender/lines_50_type2"}) {
            const auto *f = reporter.find(name);
            if (!f)
                continue;
            const double us = f->realTime / 1e3;
            const double percent = us / budgetUs * 100;
            const bool road = std::string(name) == "BM_ReadPlanAndRender/typical_8_lines";
            std::printf("  %-40s %9.1f us  %6.2f %%%s\n", name, us, percent,
                        road ? (percent <= kBudgetPercent ? "  goal met" : "  goal NOT MET") : "");
        }
    }
    benchmark::Shutdown();
    return 0;
}
