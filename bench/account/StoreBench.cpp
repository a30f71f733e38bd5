// Store replace against the bare replace of the same rows over the same starting rows, and a
// paged download from the local back office, at 10,000 products, 1,000 tables and 500 cashiers
// (counters "products", "tables", "cashiers"). Reports only: no goal is set for these; the
// ratios to the bare replace are read off the counters "*_over_bare".

#include "station/account/BackOfficeService.h"
#include "station/account/StoreReplace.h"
#include "station/account/SyncRows.h"
#include "station/core/IntegerId.h"
#include "tools/backoffice/BackOfficeServer.h"

#include "tests/account/StoreTestDatabase.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <chrono>

using namespace station;

namespace {

std::vector<MenuProduct> products(int n)
{
    std::vector<MenuProduct> out;
    out.reserve(n);
    for (int i = 0; i < n; ++i)
        out.push_back(MenuProduct{QString::number(100000 + i), QStringLiteral("菜品 %1").arg(i),
                                  QString::number(10 + i % 20), 100 + i,
                                  i % 3 ? QString() : QString::number(8400000000000 + i),
                                  Num::integer(10)});
    return out;
}

std::vector<FloorTable> tables(int n)
{
    std::vector<FloorTable> out;
    for (int i = 0; i < n; ++i)
        out.push_back(FloorTable{QString::number(5000 + i), QString::number(1 + i % 3),
                                 QStringLiteral("T%1").arg(i)});
    return out;
}

std::vector<StaffMember> staff(int n)
{
    std::vector<StaffMember> out;
    for (int i = 0; i < n; ++i)
        out.push_back(StaffMember{QString::number(1 + i), QStringLiteral("s"),
                                  QStringLiteral("%1").arg(i, 3, 10, QChar(u'0')),
                                  QStringLiteral("收银员%1").arg(i), QStringLiteral("1234")});
    return out;
}

double seconds(const std::function<void()> &fn)
{
    auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The bare replace: the merchant's product rows and every table row deleted, then the given
// rows inserted with the columns and values the replace writes, one prepared INSERT each, all in
// one transaction. It is SQLite's own cost of turning whatever the tables hold into these rows.
void bareReplace(Database &db, const std::vector<MenuProduct> &ps,
                 const std::vector<FloorTable> &ts)
{
    Transaction tx(db);
    db.prepare("DELETE FROM product WHERE userId = ?").bindAll(std::int64_t(1)).run();
    Statement p = db.prepare(
        "INSERT INTO product (uId, userId, name, barcode, sellPrice, enable, categoryUId, "
        "createdDatetime, updatedDatetime, isGift, isCaseProduct, nostock, tax) "
        "VALUES (?, ?, ?, ?, ?, 1, ?, datetime('now'), datetime('now'), 0, 0, 0, ?)");
    for (const MenuProduct &x : ps) {
        p.bindAll(integerIdOf(x.id), std::int64_t(1), x.name,
                  x.barcode.isEmpty() ? std::nullopt : std::optional<QString>(x.barcode),
                  x.priceCents / 100.0, integerValueOf(x.categoryId), x.taxRate->intValue());
        p.run();
        p.reset();
    }
    db.exec("DELETE FROM restaurantTable");
    Statement t = db.prepare(
        "INSERT INTO restaurantTable (uId, restaurantAreaUId, number, name, enable, "
        "createdDatetime, updatedDatetime, tableOrder, tableType, seatingQuantity, seatingFee, "
        "seatingMinFeeLimit) VALUES (?, ?, ?, ?, 1, datetime('now'), datetime('now'), ?, NULL, "
        "?, NULL, NULL)");
    std::int64_t i = 0;
    for (const FloorTable &x : ts) {
        t.bindAll(integerIdOf(x.id), integerIdOf(x.areaId), x.name, x.name, i++, x.seats);
        t.run();
        t.reset();
    }
    tx.commit();
}

// Products and tables replaced into empty tables, then over the store they left (every row
// updated), then by a store with a tenth of the rows gone and as many new (the delete path).
// Each replace stands beside the bare replace of the same rows over the same starting rows.
// Cashiers, whose passwords are hashed on purpose, are timed apart and compared with nothing.
void BM_StoreReplaceVsBare(benchmark::State &state)
{
    const int productCount = 10000, tableCount = 1000, cashierCount = 500;
    test::StoreTestDatabase db;
    const auto ps = products(productCount);
    const auto ts = tables(tableCount);
    const auto ss = staff(cashierCount);
    auto changed = products(productCount + productCount / 10);
    changed.erase(changed.begin(), changed.begin() + productCount / 10);
    double replace = 0, over = 0, shrink = 0, hashing = 0;
    double bareEmpty = 0, bareOver = 0, bareShrink = 0;
    auto empty = [&] {
        db.db().exec("DELETE FROM product; DELETE FROM restaurantTable; DELETE FROM cashier;");
    };
    auto replaceStore = [&](const std::vector<MenuProduct> &p) {
        replaceProducts(db.repo(), p, 1);
        replaceTables(db.repo(), ts);
    };
    for (auto _ : state) {
        empty();
        bareEmpty += seconds([&] { bareReplace(db.db(), ps, ts); });
        empty();
        replace += seconds([&] { replaceStore(ps); });
        bareOver += seconds([&] { bareReplace(db.db(), ps, ts); });
        over += seconds([&] { replaceStore(ps); });
        bareShrink += seconds([&] { bareReplace(db.db(), changed, ts); });
        bareReplace(db.db(), ps, ts);
        shrink += seconds([&] { replaceStore(changed); });
        hashing += seconds([&] { replaceCashiers(db.repo(), ss, 1); });
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["products"] = productCount;
    state.counters["tables"] = tableCount;
    state.counters["cashiers"] = cashierCount;
    state.counters["bare_empty_ms"] = 1000 * bareEmpty / n;
    state.counters["bare_existing_ms"] = 1000 * bareOver / n;
    state.counters["bare_changed_ms"] = 1000 * bareShrink / n;
    state.counters["replace_empty_ms"] = 1000 * replace / n;
    state.counters["replace_existing_ms"] = 1000 * over / n;
    state.counters["replace_changed_ms"] = 1000 * shrink / n;
    state.counters["cashiers_with_hash_ms"] = 1000 * hashing / n;
    state.counters["empty_over_bare"] = replace / bareEmpty;
    state.counters["existing_over_bare"] = over / bareOver;
    state.counters["changed_over_bare"] = shrink / bareShrink;
}
BENCHMARK(BM_StoreReplaceVsBare)->Unit(benchmark::kMillisecond)->Iterations(10);

// Once kitchen printing has read from the station's database, its watch counts every row written
// to the tables it reads: the replace over an existing store, before and after the watch.
void BM_StoreReplaceUnderThePrintWatch(benchmark::State &state)
{
    const auto ps = products(10000);
    const auto ts = tables(1000);
    double plain = 0, watched = 0;
    for (auto _ : state) {
        test::StoreTestDatabase db;
        replaceProducts(db.repo(), ps, 1);
        replaceTables(db.repo(), ts);
        plain += seconds([&] {
            replaceProducts(db.repo(), ps, 1);
            replaceTables(db.repo(), ts);
        });
        // The kitchen print reader's watch: products by row.
        TableWriteWatch watch({{"product", "uId"},
                               "userPrinterEx",
                               "systemSetting",
                               "restaurantTable",
                               "restaurantArea"});
        watch.mark(db.db());
        watched += seconds([&] {
            replaceProducts(db.repo(), ps, 1);
            replaceTables(db.repo(), ts);
        });
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["replace_existing_ms"] = 1000 * plain / n;
    state.counters["replace_existing_watched_ms"] = 1000 * watched / n;
    state.counters["products"] = static_cast<double>(ps.size());
    state.counters["tables"] = static_cast<double>(ts.size());
    state.counters["watched_over_plain"] = watched / plain;
}
BENCHMARK(BM_StoreReplaceUnderThePrintWatch)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DownloadProducts(benchmark::State &state)
{
    const int count = static_cast<int>(state.range(0));
    Json rows = Json::array();
    for (int i = 0; i < count; ++i)
        rows.push_back(Json{{"uid", std::to_string(100000 + i)},
                            {"name", "菜品 " + std::to_string(i)},
                            {"enable", 1},
                            {"categoryUid", "11"},
                            {"sellPrice", "12.50"},
                            {"barcode", ""},
                            {"tax", 10}});
    Json store = {{"merchant", {{"account", "bench"}, {"password", "pw"}, {"userId", "1"}}},
                  {"products", rows}};
    const QString key = QStringLiteral("0123456789abcdef0123456789abcdef");
    backoffice::BackOfficeServer server(backoffice::StoreFile::fromJson(store), key);
    server.listen();
    auto client = std::make_shared<CloudHttpClient>(CloudSettings{server.baseUrl(), key},
                                                    QStringLiteral("bench"));
    auto service = std::make_shared<BackOfficeService>(client);
    {
        bool done = false;
        auto t = [&]() -> QCoro::Task<void> {
            co_await service->merchantSignIn(QStringLiteral("bench"), QStringLiteral("pw"));
            done = true;
        }();
        while (!done)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    double total = 0, clientSide = 0;
    std::int64_t pages = 0;
    for (auto _ : state) {
        server.clearRequests();
        bool done = false;
        std::size_t got = 0;
        QElapsedTimer timer;
        timer.start();
        auto t = [&]() -> QCoro::Task<void> {
            auto fetched = co_await service->fetchSyncPages(QStringLiteral("bench"),
                                                            QStringLiteral("SyncProduct"), {},
                                                            QStringLiteral("pw"), {}, 80);
            got = fetched.size();
            done = true;
        }();
        while (!done)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        total += timer.nsecsElapsed() / 1e9;
        pages += static_cast<std::int64_t>(server.requests().size());
        benchmark::DoNotOptimize(got);
        // The station's own work per page, replayed without the network or the server: encoding
        // the request and reading the answer into rows.
        std::vector<backoffice::ParsedRequest> replay;
        for (const backoffice::ReceivedRequest &r : server.requests()) {
            backoffice::ParsedRequest p;
            p.method = "POST";
            p.target = r.path;
            p.headers = r.headers;
            p.body = r.body;
            replay.push_back(p);
        }
        std::vector<QByteArray> answers;
        for (const auto &p : replay)
            answers.push_back(server.answer(p).body);
        clientSide += seconds([&] {
            for (const auto &p : replay) {
                const std::string text = dumpJson(parseJson(p.body.toStdString()));
                benchmark::DoNotOptimize(
                    cloudSignature(CloudSignMode::token, QByteArray::fromStdString(text),
                                   QStringLiteral("1714000000123"), client->accessToken, {}));
            }
            for (const QByteArray &a : answers) {
                Json answer = decodeCloudAnswer(a);
                const Json &result =
                    answer["data"]["syncDefinitionItemExecuteResults"][0]["result"];
                benchmark::DoNotOptimize(decodeSyncRows(result));
            }
        });
    }
    state.counters["pages_per_s"] = static_cast<double>(pages) / total;
    state.counters["client_share"] = clientSide / total;
}
BENCHMARK(BM_DownloadProducts)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
