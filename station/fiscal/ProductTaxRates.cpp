#include "station/fiscal/ProductTaxRates.h"

#include "station/core/IntegerId.h"

#include <optional>
#include <set>
#include <string>
#include <variant>

namespace station {

namespace {

std::optional<Num> taxRateOf(const SqlValue &value)
{
    if (const auto *i = std::get_if<std::int64_t>(&value))
        return Num::integer(*i);
    if (const auto *d = std::get_if<double>(&value))
        return Num::real(*d);
    if (const auto *text = std::get_if<QString>(&value))
        return Num::parse(*text);
    return std::nullopt;
}

} // namespace

std::map<QString, Num> productTaxRates(const PosRepository &repository,
                                       const std::vector<QString> &productIds)
{
    std::vector<std::int64_t> ids;
    std::set<std::int64_t> seen;
    for (const QString &text : productIds) {
        const std::int64_t id = integerIdOf(text);
        if (seen.insert(id).second)
            ids.push_back(id);
    }
    std::map<QString, Num> rates;
    if (ids.empty())
        return rates;

    std::string sql = "SELECT uId, tax FROM product WHERE uId IN (";
    for (size_t i = 0; i < ids.size(); ++i)
        sql += i == 0 ? "?" : ",?";
    sql += ")";
    Statement statement = repositoryDb(repository).prepare(sql);
    for (size_t i = 0; i < ids.size(); ++i)
        statement.bind(static_cast<int>(i + 1), ids[i]);
    while (statement.step()) {
        const std::optional<QString> key = statement.textAt(0);
        const std::optional<Num> rate = taxRateOf(statement.valueAt(1));
        if (key && rate)
            rates.insert_or_assign(*key, *rate);
    }
    return rates;
}

} // namespace station
