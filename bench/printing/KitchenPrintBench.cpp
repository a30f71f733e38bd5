// Planning and rendering of kitchen tickets: a typical order (8 lines for 3 printers) and a
// large one (50 lines) under each printer rule, as pure planning plus rendering and as the whole
// road with the reads of the client database (SQLite in memory). Each case reports the tickets,
// the bytes per ticket, the time per ticket and the order's share of one 1 ms network round
// trip to a printer on the LAN, the budget being 1 %. It reports; it never fails on a slow result.

#include "station/core/OpenTableOrder.h"
#include "station/printing/KitchenTicketLayout.h"
#include "station/printing/PrintDataReader.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

using namespace station;

namespace {

constexpr double kRoundTripSeconds = 1e-3;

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
    state.counters["pct_of_1ms_rtt"] = perOrder / kRoundTripSeconds * 100;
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
// rendering.
void BM_ReadPlanAndRender(benchmark::State &state, int lineCount, const char *printType)
{
    const Order order = makeOrder(lineCount, printType);
    PosDatabasePtr database = makeDatabase(printType);
    PrintDataReader reader(database);
    PosRepository repository(database);
    double tickets = 0;
    double bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        KitchenOrderPlan plan = planPlacedLines(reader, order.placed);
        const QString table = kitchenTableLabel(repository, QStringLiteral("8"));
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

} // namespace

BENCHMARK_CAPTURE(BM_PlanAndRender, typical_8_lines_gbk, 8, "1", PrintEncoding::gbk);
BENCHMARK_CAPTURE(BM_PlanAndRender, typical_8_lines_cp858, 8, "1", PrintEncoding::cp858);
BENCHMARK_CAPTURE(BM_PlanAndRender, lines_50_type0, 50, "0", PrintEncoding::gbk);
BENCHMARK_CAPTURE(BM_PlanAndRender, lines_50_type1, 50, "1", PrintEncoding::gbk);
BENCHMARK_CAPTURE(BM_PlanAndRender, lines_50_type2, 50, "2", PrintEncoding::gbk);
BENCHMARK_CAPTURE(BM_ReadPlanAndRender, typical_8_lines, 8, "1");
BENCHMARK_CAPTURE(BM_ReadPlanAndRender, lines_50_type0, 50, "0");
BENCHMARK_CAPTURE(BM_ReadPlanAndRender, lines_50_type2, 50, "2");

BENCHMARK_MAIN();
