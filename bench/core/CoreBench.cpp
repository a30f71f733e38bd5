// Costs of the core's hot paths, each printed next to a reference measured in the same run:
// the open-order JSON round trip against nlohmann's own dump and parse of the same document,
// integerIdOf against a plain integer parse of the same texts, and opening the client databases
// of a warm folder against SQLite opening the one posDB file.

#include "station/core/IntegerId.h"
#include "station/core/OpenTableOrder.h"
#include "station/core/PosDatabase.h"
#include "station/platform/AppPaths.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QTemporaryDir>

#include <vector>

using namespace station;

namespace {

OpenTableOrder orderOf(int lines)
{
    OpenTableOrder order;
    order.tableId = "1024";
    order.guests = 4;
    order.openedAt = DateTime::local(2025, 3, 1, 12, 34, 56, 789, 12);
    for (int i = 0; i < lines; ++i) {
        OrderLine line;
        line.productId = QString::number(5000 + i);
        line.name = QString::fromUtf8("宫保鸡丁 %1").arg(i);
        line.unitPriceCents = 1250 + i;
        line.quantity = 1 + i % 3;
        line.lineId = QString::number(174000000000000000LL + i + 1);
        line.batchId = QString::number(174000000000000000LL);
        line.batchCreatedAt = order.openedAt;
        line.batchCashierUid = 7;
        line.kitchenStatus = i % 2;
        order.lines.push_back(line);
    }
    return order;
}

void BM_OrderJsonRoundTrip(benchmark::State &state)
{
    const OpenTableOrder order = orderOf(static_cast<int>(state.range(0)));
    const DateTime now = DateTime::local(2025, 3, 1, 20, 0, 0);
    for (auto _ : state) {
        std::string text = dumpJson(tableOrderToJson(order));
        OpenTableOrder back = tableOrderFromJson(parseJson(text), now);
        benchmark::DoNotOptimize(back);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_OrderJsonRoundTrip)->Arg(1)->Arg(20)->Arg(200);

// Reference: nlohmann alone dumping and parsing the same document.
void BM_OrderJsonRoundTrip_NlohmannReference(benchmark::State &state)
{
    const Json document = tableOrderToJson(orderOf(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        std::string text = document.dump();
        Json back = Json::parse(text);
        benchmark::DoNotOptimize(back);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_OrderJsonRoundTrip_NlohmannReference)->Arg(1)->Arg(20)->Arg(200);

std::vector<QString> tenThousandIds()
{
    std::vector<QString> ids;
    ids.reserve(10000);
    for (int i = 0; i < 10000; ++i) {
        switch (i % 4) {
        case 0:
            ids.push_back(QString::number(1000000 + i));
            break;
        case 1:
            ids.push_back(QStringLiteral(" %1 ").arg(i));
            break;
        case 2:
            ids.push_back(QStringLiteral("table-%1").arg(i));
            break;
        default:
            ids.push_back(QString::fromUtf8("桌台%1").arg(i));
            break;
        }
    }
    return ids;
}

void BM_IntegerIdOf10000(benchmark::State &state)
{
    const std::vector<QString> ids = tenThousandIds();
    for (auto _ : state) {
        std::int64_t sum = 0;
        for (const QString &id : ids)
            sum += integerIdOf(id);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(ids.size()));
}
BENCHMARK(BM_IntegerIdOf10000);

// Reference: Qt's own integer parse of the same texts (no hashing of the others).
void BM_IntegerIdOf10000_QtParseReference(benchmark::State &state)
{
    const std::vector<QString> ids = tenThousandIds();
    for (auto _ : state) {
        std::int64_t sum = 0;
        for (const QString &id : ids)
            sum += id.trimmed().toLongLong();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(ids.size()));
}
BENCHMARK(BM_IntegerIdOf10000_QtParseReference);

class WarmFolder
{
public:
    WarmFolder()
    {
        AppPaths::overrideDirs(m_dir.filePath("support"), m_dir.filePath("config"));
        PosDatabasePtr first = openDatabases(VavAreDatabaseRole::client);
        m_posPath = QDir(first->directory).filePath(kPosDbFile);
        closePosDatabase(*first);
    }
    ~WarmFolder() { AppPaths::clearOverride(); }
    const QString &posPath() const { return m_posPath; }

private:
    QTemporaryDir m_dir;
    QString m_posPath;
};

void BM_OpenClientDatabasesWarm(benchmark::State &state)
{
    WarmFolder folder;
    for (auto _ : state) {
        PosDatabasePtr db = openDatabases(VavAreDatabaseRole::client);
        closePosDatabase(*db);
    }
}
BENCHMARK(BM_OpenClientDatabasesWarm)->Unit(benchmark::kMicrosecond);

// Reference: SQLite opening the one posDB file with the same pragmas.
void BM_OpenClientDatabasesWarm_SqliteReference(benchmark::State &state)
{
    WarmFolder folder;
    for (auto _ : state) {
        Database db = Database::open(folder.posPath());
        db.exec("PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL; SELECT count(*) FROM "
                "sqlite_schema;");
    }
}
BENCHMARK(BM_OpenClientDatabasesWarm_SqliteReference)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
