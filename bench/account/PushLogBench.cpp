// Applying back-office product changes against a bare prepared upsert of the same rows: the
// applier's own cost (decoding each body, the look-up, building the statement) over SQLite's.
// Both run inside one transaction so that commit cost, the same for both, does not hide it.
// Goal: apply_over_bare at most 3.

#include "station/account/PushLogApplier.h"

#include "tests/account/StoreTestDatabase.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>

using namespace station;

namespace {

// Sets the number of rows seeded, bodies built and upserts run alike, so that index i means the
// row with uId 200000 + i everywhere.
constexpr int kChanges = 1000;

// The round goes into the name and the price, so every round brings new values for the same rows:
// i = 3 in round 2 gives price 11.5 and a name ending in "3 v2".
Json productBody(int i, int round)
{
    // cId has to stay in step with the uIds seeded and bound in the benchmark, or the two sides
    // would write different rows.
    return Json{{"cId", 200000 + i},
                {"skuId", "sku-" + std::to_string(i)},
                {"sellerId", 880001},
                {"goodsName", "菜品 " + std::to_string(i) + " v" + std::to_string(round)},
                {"goodsNameKitchenPrint", 1},
                {"goodsNameZh", "菜品 " + std::to_string(i)},
                {"goodsNameEs", "Plato " + std::to_string(i)},
                {"goodsNameEn", "Dish " + std::to_string(i)},
                {"sn", std::to_string(8400000000000 + i)},
                {"cost", 3.2},
                {"price", 9.5 + round},
                {"quantity", 100},
                {"cCategoryUId", 10 + i % 20},
                {"goodsId", i},
                {"specName", "大份"},
                {"tax", 10},
                {"pinYin", "caipin"},
                {"marketEnable", 1},
                {"code", "C" + std::to_string(i)},
                {"printer", "P1"},
                {"isGift", 0},
                {"isPrintTag", 1},
                {"tagContent", ""}};
}

// The columns the applier writes for such a change, in its order.
constexpr const char *kColumns[] = {"s_id",
                                    "userId",
                                    "name",
                                    "nameKitchenPrint",
                                    "nameZh",
                                    "nameZhKitchenPrint",
                                    "nameEs",
                                    "nameEsKitchenPrint",
                                    "nameEn",
                                    "nameEnKitchenPrint",
                                    "barcode",
                                    "buyPrice",
                                    "sellPrice",
                                    "stock",
                                    "categoryUId",
                                    "attribute5",
                                    "attribute6",
                                    "attribute7",
                                    "attribute10",
                                    "FullBarcode",
                                    "id",
                                    "tax",
                                    "customerPrice",
                                    "pinyin",
                                    "enable",
                                    "shortcut",
                                    "level",
                                    "printer",
                                    "kds",
                                    "ads",
                                    "isPrintTag",
                                    "tagContent",
                                    "isGift"};

// Values are matched to kColumns by position alone, 33 on each side, so a column added, dropped or
// moved there needs the same change here. Some keys fill two columns: sn goes to barcode and
// FullBarcode, skuId to s_id and id, price to sellPrice and customerPrice. uId is left out because
// the benchmark binds it separately.
std::vector<SqlValue> rowOf(const Json &b)
{
    // Calls without a fallback name only keys that productBody writes; keys it leaves out, such as
    // level and kds, are given one.
    auto v = [&](const char *key, const Json &fallback = Json()) {
        return sqlValueOf(pickOrDefault(b, key, fallback));
    };
    return {v("skuId"),
            v("sellerId", ""),
            v("goodsName"),
            v("goodsNameKitchenPrint", 0),
            v("goodsNameZh"),
            v("goodsNameZhKitchenPrint", 0),
            v("goodsNameEs"),
            v("goodsNameEsKitchenPrint", 0),
            v("goodsNameEn"),
            v("goodsNameEnKitchenPrint", 0),
            v("sn"),
            v("cost", 0.0),
            v("price", 0.0),
            v("quantity", 0),
            v("cCategoryUId", "0"),
            v("goodsId"),
            v("specName", ""),
            v("attribute7", ""),
            std::int64_t(0),
            v("sn"),
            v("skuId"),
            v("tax", 0),
            v("price", 0.0),
            v("pinYin", ""),
            v("marketEnable", 1),
            v("code", ""),
            v("level", ""),
            v("printer", ""),
            v("kds", ""),
            v("ads", ""),
            std::int64_t(1),
            QString(),
            std::int64_t(0)};
}

// The clock is read after fn has returned, so destroying fn's locals, such as a statement or a
// transaction, counts as well.
double seconds(const std::function<void()> &fn)
{
    auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_PushProductChangesVsBareUpsert(benchmark::State &state)
{
    test::StoreTestDatabase db;
    // Seeding comes before any timing, so even the first round's upserts meet existing rows and
    // take the update path.
    for (int i = 0; i < kChanges; ++i)
        db.db()
            .prepare("INSERT INTO product (uId, name) VALUES (?, 'x')")
            .bindAll(std::int64_t(200000 + i))
            .run();

    std::string columns = "uId";
    // One mark stands here for uId and the loop adds one per column, 34 in all.
    std::string marks = "?";
    std::string updates;
    for (const char *c : kColumns) {
        columns += std::string(", ") + c;
        marks += ", ?";
        // uId, the conflict target, is never in the update list. After two columns the list reads
        // "s_id = excluded.s_id, userId = excluded.userId"; excluded is SQLite's name for the row
        // that could not be inserted.
        updates += std::string(updates.empty() ? "" : ", ") + c + " = excluded." + c;
    }
    const std::string upsertSql = "INSERT INTO product (" + columns + ") VALUES (" + marks +
                                  ") ON CONFLICT(uId) DO UPDATE SET " + updates;

    double apply = 0, bare = 0;
    int round = 0;
    for (auto _ : state) {
        ++round;
        // Both inputs are made outside the timed parts, so neither side pays for building them.
        // The applier gets text, which leaves the parsing in its own time.
        std::vector<QString> bodies;
        std::vector<std::vector<SqlValue>> rows;
        for (int i = 0; i < kChanges; ++i) {
            const Json b = productBody(i, round);
            bodies.push_back(fromStd(dumpJson(b)));
            rows.push_back(rowOf(b));
        }
        bare += seconds([&] {
            Transaction tx(db.db());
            // Prepared once per round inside the timed part, then reused for every row.
            Statement upsert = db.db().prepare(upsertSql);
            for (int i = 0; i < kChanges; ++i) {
                upsert.bind(1, std::int64_t(200000 + i));
                // Parameters count from 1 and the first is uId, so column c goes to c + 2: s_id (c
                // = 0) to 2, isGift (c = 32) to 34.
                for (size_t c = 0; c < rows[static_cast<size_t>(i)].size(); ++c)
                    upsert.bind(static_cast<int>(c) + 2, rows[static_cast<size_t>(i)][c]);
                upsert.run();
                // SQLite refuses new bindings on a statement that has been stepped and not reset.
                upsert.reset();
            }
            tx.commit();
        });
        apply += seconds([&] {
            Transaction tx(db.db());
            // A new applier each round puts its construction in the measured time.
            PushLogApplier applier(db.database);
            for (const QString &body : bodies)
                benchmark::DoNotOptimize(applier.applyPushLogEntry(body, QStringLiteral("EDIT"),
                                                                   QStringLiteral("GOODS_SKU")));
            tx.commit();
        });
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["bare_ms"] = 1000 * bare / n;
    state.counters["apply_ms"] = 1000 * apply / n;
    // A ratio of totals, so the number of rounds cancels out: 0.12 s over 0.05 s gives 2.4, within
    // the goal.
    state.counters["apply_over_bare"] = apply / bare;
}
// The unit affects only the library's own time columns, which cover the whole loop body, input
// building included; the counters are already scaled to milliseconds.
BENCHMARK(BM_PushProductChangesVsBareUpsert)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
