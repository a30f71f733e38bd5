/*
 * Fetches the tax rates of many products with a single query whose placeholder list is built to
 * the number of distinct ids. A product without a row or a usable rate is simply missing from the
 * map, so the caller chooses the fallback.
 */
#include "station/fiscal/ProductTaxRates.h"

#include "station/core/IntegerId.h"
#include "station/core/StoreReaders.h"

#include <optional>
#include <set>
#include <string>

namespace station {

std::map<QString, Num> productTaxRates(const PosRepository &repository,
                                       const std::vector<QString> &productIds)
{
    std::vector<std::int64_t> ids;
    std::set<std::int64_t> seen;
    for (const QString &text : productIds) {
        const std::int64_t id = integerIdOf(text);
        // The second member tells whether the id was new: 7, 8, 7 leaves 7, 8.
        if (seen.insert(id).second)
            ids.push_back(id);
    }
    std::map<QString, Num> rates;
    if (ids.empty())
        return rates;

    std::string sql = "SELECT uId, tax FROM product WHERE uId IN (";
    // Three ids give "?,?,?". The marks must match the ids bound below, whose positions count from
    // 1.
    for (size_t i = 0; i < ids.size(); ++i)
        sql += i == 0 ? "?" : ",?";
    sql += ")";
    Statement statement = repositoryDb(repository).prepare(sql);
    for (size_t i = 0; i < ids.size(); ++i)
        statement.bind(static_cast<int>(i + 1), ids[i]);
    while (statement.step()) {
        const std::optional<QString> key = statement.textAt(0);
        const std::optional<Num> rate = storedTaxRate(statement.valueAt(1));
        // The key is the row's own text, so a caller finds a rate only if it spells the id the
        // same way.
        if (key && rate)
            rates.insert_or_assign(*key, *rate);
    }
    return rates;
}

} // namespace station
