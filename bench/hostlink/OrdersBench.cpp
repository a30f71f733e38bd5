// Cost of the host's order actions on a real host database file (WAL, synchronous FULL), each
// next to one bare SQLite transaction that writes the same rows, measured in the same run.
// The closing table prints action / reference for every case.

#include "station/hostlink/HostActionService.h"
#include "station/platform/AppPaths.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

using namespace station;

namespace {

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

void runAction(benchmark::State &state, int actionType, int tables, int lineCount)
{
    Floor floor(tables, lineCount);
    const Json lines = linesJson(floor.lines);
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
            req =
                request(2007, {{"tableId", kFreeTable}, {"receivedCents", 0}, {"payableCents", 0}});
            break;
        default:
            req = request(3010, Json::object());
            break;
        }
        const QString id = actionType == 3010 ? QString() : floor.nextId();
        state.ResumeTiming();
        benchmark::DoNotOptimize(floor.service->executeAndRecord(req, id));
    }
}

// The same rows written by hand in one transaction: the order rows, the lines and the log row.
void runBare(benchmark::State &state, int actionType, int tables, int lineCount)
{
    Floor floor(tables, lineCount);
    Database &db = floor.db();
    const std::int64_t tableUid = 9001;
    std::int64_t uid = 1;
    auto insertLines = [&](std::int64_t orderUid) {
        Statement q = db.prepare(
            "INSERT INTO pendingOrderItem (userId, uid, pendingOrderUid, productUid, sellPrice, "
            "quantity, subTotal, productName, orderBatchUid, orderBatch, createdDateTime, "
            "updatedDateTime) VALUES (?, ?, ?, ?, 12.5, 2.0, 25.0, '菜品', ?, ?, ?, ?)");
        for (std::int64_t i = 0; i < floor.lines; ++i) {
            q.reset();
            q.bindAll(kUser, ++uid, orderUid, 100 + i, orderUid,
                      std::string(R"({"CreatedDateTime":"2025-03-01T12:00:00","CashierUid":31})"),
                      "2025-03-01T12:00:00.000", "2025-03-01T12:00:00.000")
                .run();
        }
    };
    auto log = [&] {
        db.prepare("INSERT OR REPLACE INTO kavHostActionLog (requestId, actionType, resultJson, "
                   "createdAt) VALUES "
                   "(?, ?, '{}', '2025-03-01T11:00:00.000Z')")
            .bindAll(floor.nextId(), actionType)
            .run();
    };
    auto placeBare = [&] {
        const std::int64_t orderUid = ++uid;
        db.prepare(
              "INSERT INTO pendingOrder (uid, userId, tableUid, peopleCount) VALUES (?, ?, ?, 2)")
            .bindAll(orderUid, kUser, tableUid)
            .run();
        db.prepare("INSERT INTO tablestatus (userId, uid, tableUid, status, pendingOrderUid) "
                   "VALUES (?, ?, ?, 1, ?)")
            .bindAll(kUser, ++uid, tableUid, orderUid)
            .run();
        insertLines(orderUid);
        return orderUid;
    };
    auto clearBare = [&] {
        db.prepare("DELETE FROM pendingOrderItem WHERE userId = ? AND pendingOrderUid IN (SELECT "
                   "pendingOrderUid FROM "
                   "tablestatus WHERE userId = ? AND tableUid = ?)")
            .bindAll(kUser, kUser, tableUid)
            .run();
        db.prepare("DELETE FROM pendingOrder WHERE userId = ? AND tableUid = ?")
            .bindAll(kUser, tableUid)
            .run();
        db.prepare("DELETE FROM tablestatus WHERE userId = ? AND tableUid = ?")
            .bindAll(kUser, tableUid)
            .run();
    };

    for (auto _ : state) {
        state.PauseTiming();
        std::int64_t orderUid = 0;
        if (actionType == 2009 || actionType == 2002 || actionType == 2007)
            Transaction::run(db, clearBare);
        if (actionType == 2002 || actionType == 2007)
            orderUid = Transaction::run(db, placeBare);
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
                db.prepare("UPDATE pendingOrder SET totalAmount = 1 WHERE userId = ? AND uid = ?")
                    .bindAll(kUser, orderUid)
                    .run();
                db.prepare("UPDATE tablestatus SET totalAmount = 1 WHERE userId = ? AND "
                           "pendingOrderUid = ?")
                    .bindAll(kUser, orderUid)
                    .run();
                log();
            });
            break;
        case 2007:
            Transaction::run(db, [&] {
                clearBare();
                log();
            });
            break;
        default: {
            // One SELECT over the rows the listing reads.
            Statement q = db.prepare(
                "SELECT uid, productUid, productName, sellPrice, quantity, orderBatchUid, "
                "orderBatch, kitchenStatus, createdDateTime FROM pendingOrderItem WHERE userId = "
                "?");
            q.bindAll(kUser);
            std::int64_t rows = 0;
            while (q.step()) {
                benchmark::DoNotOptimize(q.textAt(2));
                benchmark::DoNotOptimize(q.textAt(6));
                ++rows;
            }
            benchmark::DoNotOptimize(rows);
            break;
        }
        }
    }
}

// Collects the mean time of every case to print the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                times[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
    }
    std::map<std::string, double> times;
};

const int kActions[] = {2009, 2002, 2007, 3010};
const int kTables[] = {1, 50, 200};
const int kLines[] = {5, 50};

std::string caseName(const char *kind, int action, int tables, int lines)
{
    return std::string(kind) + "/" + std::to_string(action) + "/" + std::to_string(tables) + "/" +
           std::to_string(lines);
}

} // namespace

int main(int argc, char **argv)
{
    for (int action : kActions) {
        for (int tables : kTables) {
            for (int lines : kLines) {
                benchmark::RegisterBenchmark(
                    caseName("action", action, tables, lines).c_str(),
                    [=](benchmark::State &s) { runAction(s, action, tables, lines); })
                    ->Unit(benchmark::kMicrosecond)
                    ->MinTime(0.2);
                benchmark::RegisterBenchmark(
                    caseName("bare", action, tables, lines).c_str(),
                    [=](benchmark::State &s) { runBare(s, action, tables, lines); })
                    ->Unit(benchmark::kMicrosecond)
                    ->MinTime(0.2);
            }
        }
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\naction / bare transaction (goal: below 2.0)\n");
    for (int action : kActions) {
        for (int tables : kTables) {
            for (int lines : kLines) {
                auto a = reporter.times.find(caseName("action", action, tables, lines));
                auto b = reporter.times.find(caseName("bare", action, tables, lines));
                if (a == reporter.times.end() || b == reporter.times.end() || b->second <= 0)
                    continue;
                std::printf("  %d  %3d tables x %2d lines  %10.1f us  %10.1f us  ratio %.2f\n",
                            action, tables, lines, a->second, b->second, a->second / b->second);
            }
        }
    }
    benchmark::Shutdown();
    return 0;
}
