// Cost of the host's order actions on a real host database file (WAL, synchronous FULL) with 20,
// 200 and 2,000 other tables open of 5 or 50 lines each (a case is named kind/action/tables/lines),
// each next to one bare SQLite transaction that writes the same rows through the keys the host's
// schema indexes them by (the log row as long as the action's) or, for the listing, one query
// that reads the same columns of the same rows, measured in the same run. The listing is timed
// as the host answers it: its text written into the reply frame and the frame tagged; each of its
// iterations is also followed by the fair read, untimed for the case, and the listing's time over
// those reads ("paired") stands beside the ratio of the two cases. The closing table prints the
// medians of the repetitions and action / reference for every case.
//
// Goals, action / reference: at most 2.0 for 2009 and 2002, 1.5 for 2007, and 1.3 for the
// listing (3010) at every size, which keeps it linear in the lines it lists.

#include "bench/support/MedianReporter.h"
#include "station/hostlink/HostActionService.h"
#include "station/platform/AppPaths.h"
#include "station/platform/FreedMemory.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace station;

namespace {

using Steady = std::chrono::steady_clock;

double secondsSince(Steady::time_point start)
{
    return std::chrono::duration<double>(Steady::now() - start).count();
}

constexpr std::int64_t kUser = 7;
constexpr const char *kFreeTable = "9001";

Json linesJson(std::int64_t count)
{
    Json lines = Json::array();
    for (std::int64_t i = 0; i < count; ++i)
        lines.push_back({{"productId", std::to_string(100 + i)},
                         {"name", "菜品"},
                         {"unitPriceCents", 1250},
                         {"quantity", 2}});
    return lines;
}

Json request(int actionType, Json data)
{
    return Json{{"actionType", actionType},
                {"userId", kUser},
                {"cashierUid", 31},
                {"actionData", std::move(data)}};
}

// A host database with `tables` open tables of `lines` lines each.
struct Floor
{
    Floor(std::int64_t tables, std::int64_t lineCount) : lines(lineCount)
    {
        AppPaths::overrideDirs(dir.filePath("support"), dir.filePath("config"));
        database = openDatabases(VavAreDatabaseRole::host);
        service = std::make_unique<HostActionService>(std::make_shared<PosRepository>(database));
        Transaction::run(db(), [&] {
            for (std::int64_t t = 1; t <= tables; ++t)
                service->executeAndRecord(
                    request(2009, {{"tableId", t}, {"lines", linesJson(lineCount)}}), {});
        });
        service->actionLog().ensureActionLogTable();
    }
    ~Floor() { closePosDatabase(*database); }

    Database &db() { return posDbHandle(*database); }
    QString nextId() { return QStringLiteral("bench-%1").arg(++requests); }
    void place(const char *tableId)
    {
        service->executeAndRecord(
            request(2009, {{"tableId", tableId}, {"lines", linesJson(lines)}}), {});
    }
    void clear(const char *tableId)
    {
        if (service->store().isTableOpen(tableId, kUser))
            service->store().clearTableOrder(tableId, kUser);
    }

    QTemporaryDir dir;
    PosDatabasePtr database;
    std::unique_ptr<HostActionService> service;
    std::int64_t lines;
    std::int64_t requests = 0;
};

// One floor of each size serves every case and repetition of that size: seeding 2,000 tables of
// 50 lines for each would take longer than the measurements. Every case starts by freeing the
// table it writes, so each iteration starts from the same rows whichever case ran before.
Floor &floorOf(int tables, int lineCount)
{
    static std::map<std::pair<int, int>, std::unique_ptr<Floor>> s_floors;
    std::unique_ptr<Floor> &floor = s_floors[{tables, lineCount}];
    if (!floor)
        floor = std::make_unique<Floor>(tables, lineCount);
    return *floor;
}

// One SELECT over the rows and columns the listing reads: every open table's row and every line
// of its order, in the order of the indexes it is read through (no sort; a table's lines come in
// id order), each column read as the listing reads it.
void fairListingRead(Database &db)
{
    Statement q = db.prepare(
        "SELECT t.tableUid, t.peopleCount, t.pendingOrderUid, t.createdDateTime, "
        "t.additionalInfo, i.uid, i.productUid, i.productName, i.sellPrice, i.quantity, "
        "i.orderBatchUid, i.orderBatch, i.kitchenStatus, i.createdDateTime, "
        "i.pendingOrderUid FROM tablestatus t LEFT JOIN pendingOrderItem i ON i.userId = "
        "t.userId AND i.pendingOrderUid = t.pendingOrderUid WHERE t.userId = ? AND "
        "IFNULL(t.status, 0) <> 0 ORDER BY t.pendingOrderUid");
    q.bindAll(kUser);
    std::int64_t rows = 0;
    while (q.step()) {
        benchmark::DoNotOptimize(q.textAt(0));
        benchmark::DoNotOptimize(q.int64At(1));
        benchmark::DoNotOptimize(q.int64At(2));
        benchmark::DoNotOptimize(q.textAt(3));
        benchmark::DoNotOptimize(q.textAt(4));
        benchmark::DoNotOptimize(q.textAt(5));
        benchmark::DoNotOptimize(q.textAt(6));
        benchmark::DoNotOptimize(q.textAt(7));
        benchmark::DoNotOptimize(q.realAt(8));
        benchmark::DoNotOptimize(q.realAt(9));
        benchmark::DoNotOptimize(q.int64At(10));
        benchmark::DoNotOptimize(q.textAt(11));
        benchmark::DoNotOptimize(q.int64At(12));
        benchmark::DoNotOptimize(q.textAt(13));
        benchmark::DoNotOptimize(q.int64At(14));
        ++rows;
    }
    benchmark::DoNotOptimize(rows);
}

// The listing as the host answers it on a proven link: written into its reply frame, which is
// then tagged as the next frame of the connection.
QByteArray listingReply(HostActionService &service, FrameTagger &tags)
{
    DataFrameWriter frame(Json{{"command", 141}, {"sequence", 3}, {"code", 0}, {"message", ""}});
    service.writeOpenOrders(frame, kUser);
    QByteArray bytes = frame.finish();
    const QByteArray tag = tags.next(bytes.constData(), bytes.size());
    bytes.append(tag);
    return bytes;
}

void runAction(benchmark::State &state, int actionType, int tables, int lineCount)
{
    Floor &floor = floorOf(tables, lineCount);
    FrameTagger tags(QByteArray(32, 'k'), kHostFrameDirection);
    const Json lines = linesJson(floor.lines);
    double listingSeconds = 0;
    double readSeconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Json req;
        switch (actionType) {
        case 2009:
            floor.clear(kFreeTable);
            req = request(2009, {{"tableId", kFreeTable}, {"lines", lines}});
            break;
        case 2002:
            floor.clear(kFreeTable);
            floor.place(kFreeTable);
            req = request(2002, {{"tableId", kFreeTable}, {"lines", lines}});
            break;
        case 2007:
            floor.clear(kFreeTable);
            floor.place(kFreeTable);
            req = request(2007, {{"tableId", kFreeTable},
                                 {"payMethod", "cash"},
                                 {"receivedCents", 0},
                                 {"payableCents", 0}});
            break;
        default:
            floor.clear(kFreeTable);
            req = request(3010, Json::object());
            break;
        }
        const QString id = actionType == 3010 ? QString() : floor.nextId();
        state.ResumeTiming();
        if (actionType != 3010) {
            benchmark::DoNotOptimize(floor.service->executeAndRecord(req, id));
            continue;
        }
        const auto listingStart = Steady::now();
        benchmark::DoNotOptimize(listingReply(*floor.service, tags));
        listingSeconds += secondsSince(listingStart);
        // The fair read right behind it (not timed for the case): the machine's pace changes by
        // the second here, so the listing's ratio to a read at the same moment is also kept.
        state.PauseTiming();
        const auto readStart = Steady::now();
        fairListingRead(floor.db());
        readSeconds += secondsSince(readStart);
        state.ResumeTiming();
    }
    if (readSeconds > 0)
        state.counters["paired_ratio"] = listingSeconds / readSeconds;
}

// The same rows written by hand in one transaction: the order rows, the lines and the log row,
// through the statements the store writes them with (every column, values of the same size),
// without reading anything first.
void runBare(benchmark::State &state, int actionType, int tables, int lineCount)
{
    Floor &floor = floorOf(tables, lineCount);
    Database &db = floor.db();
    const std::int64_t tableUid = 9001;
    // Row ids as the store makes them, from the clock, so that rows land where the action's do.
    std::int64_t uid = SystemClock().now().microsecondsSinceEpoch() * 100;
    const std::string created = "2025-03-01T12:00:00.123456";
    const std::string extras =
        R"({"CreatedDateTime":"2025-03-01T12:00:00","CashierUid":31,"Guiders":"[]",)"
        R"("IsInitialOrder":false,"SourceType":0,"SourceUid":0,"SourceNumber":null})";
    auto insertLines = [&](std::int64_t orderUid) {
        Statement q = db.prepare(
            "INSERT INTO pendingOrderItem (userId, uid, pendingOrderUid, productUid, "
            "isNullCodeProduct, buyPrice, systemPrice, sellPrice, customerPrice, customerDiscount, "
            "manualDiscount, promotionDiscount, quantity, sellPriceWithoutTax, taxFee, "
            "promotionComboGroupBatchNo, promotionComboGroupUid, promotionComboGroupQuantity, "
            "promotionComboGroupName, promotionComboGroupSystemPrice, "
            "promotionComboGroupSellPrice, PromotionComboGroupRuleUid, productName, barcode, "
            "totalProfit, subTotal, orderBatchUid, orderBatch, productAttributes, "
            "discountDetails, dishesStatus, kitchenStatus, createdDateTime, updatedDateTime) "
            "VALUES (?1, ?2, ?3, ?4, 0, 0, ?5, ?5, ?5, 1, 1, 1, ?6, ?5, 0, '', 0, 0, '', 0, 0, 0, "
            "?7, '', 0, ?8, ?9, ?10, '', '', 0, ?11, ?12, ?13)");
        const std::int64_t batchUid = uid;
        for (std::int64_t i = 0; i < floor.lines; ++i) {
            q.reset();
            q.bindAll(kUser, ++uid, orderUid, 100 + i, 12.5, 2.0, "菜品", 25.0, batchUid, extras, 0,
                      created, created)
                .run();
        }
    };
    // The action records its whole reply: a ticket of every line of the table after the write.
    std::string resultJson = R"({"clearedTableId":"9001","ok":true})";
    if (actionType == 2009 || actionType == 2002) {
        OpenTableOrder ticket;
        ticket.tableId = QStringLiteral("9001");
        ticket.guests = 2;
        ticket.openedAt = DateTime::local(2025, 3, 1, 12, 0, 0, 123, 456);
        const std::int64_t count = actionType == 2002 ? 2 * floor.lines : floor.lines;
        for (std::int64_t i = 0; i < count; ++i) {
            OrderLine line;
            line.productId = QString::number(100 + i % floor.lines);
            line.name = QStringLiteral("菜品");
            line.unitPriceCents = 1250;
            line.quantity = 2;
            line.lineId = QString::number(174082680012345601 + i);
            line.batchId = QStringLiteral("174082680012345600");
            line.batchCreatedAt = DateTime::local(2025, 3, 1, 12, 0, 0);
            line.batchCashierUid = 31;
            ticket.lines.push_back(line);
        }
        resultJson = dumpJson(Json{{"ticket", tableOrderToJson(ticket)}});
    }
    auto log = [&] {
        db.prepare("INSERT OR REPLACE INTO kavHostActionLog (requestId, actionType, resultJson, "
                   "createdAt) VALUES (?, ?, ?, ?)")
            .bindAll(floor.nextId(), actionType, resultJson, created)
            .run();
    };
    auto updateTotals = [&](std::int64_t orderUid) {
        db.prepare("UPDATE pendingOrder SET totalAmount = ?, unpaidAmount = ?, "
                   "originalTotalAmount = ?, peopleCount = ?, updatedDateTime = ? WHERE userId = ? "
                   "AND uid = ?")
            .bindAll(25.0, 25.0, 25.0, 2, created, kUser, orderUid)
            .run();
        db.prepare("UPDATE tablestatus SET peopleCount = ?, totalAmount = ?, updatedDateTime = ? "
                   "WHERE userId = ? AND pendingOrderUid = ?")
            .bindAll(2, 25.0, created, kUser, orderUid)
            .run();
    };
    auto placeBare = [&] {
        const std::int64_t orderUid = ++uid;
        db.prepare("INSERT INTO pendingOrder (uid, userId, wipeZero, discount, promotionDiscount, "
                   "manualDiscount, serviceFee, totalProfit, totalAmount, unpaidAmount, "
                   "taxAmount, originalTotalAmount, receivedAmount, peopleCount, remark, guiders, "
                   "customerUid, cashierUid, tableUid, regionUid, sourceType, sourceUid, "
                   "sourceNumber, state, createdDateTime, updatedDateTime) VALUES (?, ?, 0, 1, 1, "
                   "1, 0, 0, 0, 0, 0, 0, 0, 2, NULL, NULL, NULL, 31, ?, 0, 0, 0, '', 1, ?, ?)")
            .bindAll(orderUid, kUser, tableUid, created, created)
            .run();
        db.prepare("INSERT INTO tablestatus (userId, uid, regionUid, tableUid, peopleCount, "
                   "childrenCount, status, pendingOrderUid, cashierUid, guiders, markNo, "
                   "updatedDateTime, createdDateTime, customerUid, remark, isPrepare, SourceType, "
                   "SourceUid, SourceNumber, deposit, depositUid, rowVersion, dishesStatus, "
                   "groupUid, additionalInfo, totalAmount) VALUES (?, ?, 0, ?, 2, 0, 1, ?, 31, "
                   "NULL, NULL, ?, ?, NULL, NULL, 0, 0, 0, '', 0, NULL, 1, 0, 0, NULL, 0)")
            .bindAll(kUser, ++uid, tableUid, orderUid, created, created)
            .run();
        insertLines(orderUid);
        updateTotals(orderUid);
        return orderUid;
    };

    // The settle's rows, each deleted through the key the host's schema indexes it by: the lines
    // and the order row by the order's uid, the table row by its table.
    auto clearBare = [&](std::int64_t orderUid) {
        db.prepare("DELETE FROM pendingOrderItem WHERE userId = ? AND pendingOrderUid = ?")
            .bindAll(kUser, orderUid)
            .run();
        db.prepare("DELETE FROM pendingOrder WHERE userId = ? AND uid = ?")
            .bindAll(kUser, orderUid)
            .run();
        db.prepare("DELETE FROM tablestatus WHERE userId = ? AND tableUid = ?")
            .bindAll(kUser, tableUid)
            .run();
    };
    // Each write starts from the database the action starts from: the table cleared and, for the
    // add-on and the settle, placed again by the host's own action.
    for (auto _ : state) {
        state.PauseTiming();
        std::int64_t orderUid = 0;
        floor.clear(kFreeTable);
        if (actionType == 2002 || actionType == 2007) {
            floor.place(kFreeTable);
            orderUid =
                floor.service->store().storedOrder(kFreeTable, kUser)->pendingOrderUid.value();
        }
        uid = std::max(uid, SystemClock().now().microsecondsSinceEpoch() * 100);
        state.ResumeTiming();
        switch (actionType) {
        case 2009:
            Transaction::run(db, [&] {
                placeBare();
                log();
            });
            break;
        case 2002:
            Transaction::run(db, [&] {
                insertLines(orderUid);
                updateTotals(orderUid);
                log();
            });
            break;
        case 2007:
            Transaction::run(db, [&] {
                clearBare(orderUid);
                log();
            });
            break;
        default:
            fairListingRead(db);
            break;
        }
    }
}

const int kActions[] = {2009, 2002, 2007, 3010};
const int kTables[] = {20, 200, 2000};
const int kLines[] = {5, 50};

std::string caseName(const char *kind, int action, int tables, int lines)
{
    return std::string(kind) + "/" + std::to_string(action) + "/" + std::to_string(tables) + "/" +
           std::to_string(lines);
}

} // namespace

int main(int argc, char **argv)
{
    // As the host does once it serves (HostActionServer::bindHostServer).
    keepFreedMemoryForReuse();
    for (int action : kActions) {
        for (int tables : kTables) {
            for (int lines : kLines) {
                benchmark::RegisterBenchmark(
                    caseName("action", action, tables, lines).c_str(),
                    [=](benchmark::State &s) { runAction(s, action, tables, lines); })
                    ->Unit(benchmark::kMicrosecond);
                benchmark::RegisterBenchmark(
                    caseName("bare", action, tables, lines).c_str(),
                    [=](benchmark::State &s) { runBare(s, action, tables, lines); })
                    ->Unit(benchmark::kMicrosecond);
            }
        }
    }
    std::vector<char *> args;
    station::bench::initializeWithRepetitions(argc, argv, args, 7, true, 0.1);
    station::bench::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\naction / bare transaction, medians (goal: at most 2.0 for 2009 and 2002, "
                "1.5 for 2007, 1.3 for 3010)\n");
    for (int action : kActions) {
        for (int tables : kTables) {
            for (int lines : kLines) {
                const auto *a = reporter.find(caseName("action", action, tables, lines));
                const auto *b = reporter.find(caseName("bare", action, tables, lines));
                if (!a || !b || b->realTime <= 0 || b->cpuTime <= 0)
                    continue;
                std::printf("  %d  %4d tables x %2d lines  wall %9.1f us / %9.1f us = %.2f   "
                            "cpu %9.1f us / %9.1f us = %.2f",
                            action, tables, lines, a->realTime, b->realTime,
                            a->realTime / b->realTime, a->cpuTime, b->cpuTime,
                            a->cpuTime / b->cpuTime);
                if (const auto paired = a->counters.find("paired_ratio");
                    paired != a->counters.end())
                    std::printf("   paired with the read %.2f", paired->second);
                std::printf("\n");
            }
        }
    }
    benchmark::Shutdown();
    return 0;
}
