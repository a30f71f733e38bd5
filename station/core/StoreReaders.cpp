/*
 * Runs one query per kind of store data and turns each row into a value. Apart from the query for
 * disabled categories, the readers share readRows, which steps the statement and calls the
 * reader's own function to build a value or give none. That function may throw a type or range
 * failure, as the price conversion does, and readRows turns it into a skipped row. Conversions of
 * money and tax rates stand apart from the queries, so they work without a database.
 */
#include "station/core/StoreReaders.h"

#include "station/core/CoreLogging.h"
#include "station/core/Errors.h"

#include <QLoggingCategory>

#include <cmath>
#include <limits>
#include <optional>

namespace station {

namespace {

// The fallback replaces an absent value, not an empty text, so readers that need a text test for
// emptiness themselves.
QString textOr(const Statement &row, std::string_view column, const QString &fallback = {})
{
    return row.text(column).value_or(fallback);
}

// Steps through the rows and keeps what read gives. A row whose values cannot be read (a text
// where a number belongs, a price no double holds) or that read cannot show (`unshown` says
// what it lacks) is left out with one log line: one bad row must not empty the floor or the
// catalogue, and none leaves unsaid. Failures of the statement itself go to the caller.
template <class T, class Read>
std::vector<T> readRows(Statement &row, const char *table, const char *unshown, Read read)
{
    std::vector<T> out;
    // step() stands outside the try, so a failure while fetching ends the read, whereas one inside
    // read costs just that row.
    while (row.step()) {
        try {
            if (std::optional<T> value = read(row))
                out.push_back(std::move(*value));
            else
                qCWarning(lcStore).noquote()
                    << "[store] skipped a row of" << table << "-"
                    << row.text("uId").value_or(QStringLiteral("null")) << unshown;
        } catch (const TypeFailure &e) {
            qCWarning(lcStore).noquote() << "[store] skipped a row of" << table << "-"
                                         << QString::fromStdString(errorText(e));
        } catch (const RangeFailure &e) {
            qCWarning(lcStore).noquote() << "[store] skipped a row of" << table << "-"
                                         << QString::fromStdString(errorText(e));
        }
    }
    return out;
}

} // namespace

std::int64_t roundToInt64(double value)
{
    // Rounding leaves NaN and the infinities as they are, so a single test afterwards catches them
    // before the cast.
    const double rounded = std::round(value);
    if (!std::isfinite(rounded))
        throw RangeFailure("amount " + std::to_string(value) + " is not finite");
    // Values beyond the 64-bit range saturate instead of overflowing the conversion.
    if (rounded >= 9223372036854775808.0)
        return std::numeric_limits<std::int64_t>::max();
    // Both bounds are powers of two that a double holds exactly. The largest 64-bit integer is
    // not, and would itself round up to 2^63 in a comparison.
    if (rounded <= -9223372036854775808.0)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(rounded);
}

std::int64_t storedAmountCents(double euros)
{
    // The product can land just beside the cent: 0.29 * 100 is slightly below 29, which rounding
    // brings to 29 and plain truncation would turn into 28.
    return roundToInt64(euros * 100.0);
}

std::optional<Num> storedTaxRate(const SqlValue &value)
{
    // The type the value itself holds decides, not the column's declaration, because SQLite can
    // store different types in one column.
    if (const auto *i = std::get_if<std::int64_t>(&value))
        return Num::integer(*i);
    if (const auto *d = std::get_if<double>(&value))
        return Num::real(*d);
    if (const auto *text = std::get_if<QString>(&value))
        return Num::parse(*text);
    return std::nullopt;
}

std::vector<StaffMember> queryStaff(const PosRepository &repository, const QString &storeId,
                                    std::int64_t userId)
{
    Database &db = repositoryDb(repository);
    // A NULL in enable counts as switched on, here and in the other queries that filter on it.
    Statement row = db.prepare("SELECT uId, jobNumber, name, password FROM cashier "
                               "WHERE userId = ? AND IFNULL(enable, 1) <> 0 ORDER BY jobNumber");
    row.bindAll(userId);
    return readRows<StaffMember>(row, "cashier", "has no job number", [&](const Statement &row) {
        StaffMember member;
        member.id = textOr(row, "uId");
        // The store id comes from the caller and is stamped on each member; the query does not
        // read one.
        member.storeId = storeId;
        member.code = textOr(row, "jobNumber");
        member.name = textOr(row, "name");
        member.pin = textOr(row, "password");
        return member.code.isEmpty() ? std::nullopt : std::optional(std::move(member));
    });
}

// Status, guests, amount and opening time keep their defaults, since the query reads the layout of
// the floor and not what happens on it.
std::vector<FloorTable> queryFloorTables(const PosRepository &repository)
{
    Database &db = repositoryDb(repository);
    Statement row =
        db.prepare("SELECT uId, restaurantAreaUId, number, name, seatingQuantity, tableOrder "
                   "FROM restaurantTable WHERE IFNULL(enable, 1) <> 0 "
                   "ORDER BY IFNULL(tableOrder, 0), COALESCE(number, name)");
    return readRows<FloorTable>(
        row, "restaurantTable", "has no number or no area", [](const Statement &row) {
            FloorTable table;
            table.id = textOr(row, "uId");
            table.areaId = textOr(row, "restaurantAreaUId");
            // The name stands in when the number is NULL, the same choice COALESCE makes in the
            // sort, so the order matches the text shown.
            table.name = row.text("number").value_or(textOr(row, "name"));
            table.seats = row.int64("seatingQuantity").value_or(4);
            // Decided before the move below, which may leave the fields of table empty.
            const bool keep = !table.name.isEmpty() && !table.areaId.isEmpty();
            return keep ? std::optional(std::move(table)) : std::nullopt;
        });
}

std::vector<FloorArea> queryFloorAreas(const PosRepository &repository, std::int64_t userId)
{
    Database &db = repositoryDb(repository);
    // There is no filter on enable here, unlike in the table query.
    Statement row =
        db.prepare("SELECT uId, name FROM restaurantArea WHERE userId = ? ORDER BY name");
    row.bindAll(userId);
    return readRows<FloorArea>(row, "restaurantArea", "has no name", [](const Statement &row) {
        FloorArea area{textOr(row, "uId"), textOr(row, "name")};
        return area.name.isEmpty() ? std::nullopt : std::optional(std::move(area));
    });
}

std::vector<MenuProduct> queryMenuProducts(const PosRepository &repository, std::int64_t userId)
{
    Database &db = repositoryDb(repository);
    Statement row =
        db.prepare("SELECT uId, name, barcode, sellPrice, categoryUId, tax FROM product "
                   "WHERE userId = ? AND IFNULL(enable, 1) <> 0 ORDER BY name");
    row.bindAll(userId);
    return readRows<MenuProduct>(row, "product", "has no name", [](const Statement &row) {
        MenuProduct product;
        product.id = textOr(row, "uId");
        product.name = textOr(row, "name");
        // A dish with a NULL category goes to "default", the id for which addMissingCategories has
        // a name of its own.
        product.categoryId = textOr(row, "categoryUId", QStringLiteral("default"));
        // A NULL price becomes 0 cents and the dish stays; a price that is not finite throws, and
        // readRows leaves the dish out.
        product.priceCents = storedAmountCents(row.real("sellPrice").value_or(0.0));
        product.barcode = textOr(row, "barcode");
        product.taxRate = storedTaxRate(row.valueAt(row.column("tax")));
        return product.name.isEmpty() ? std::nullopt : std::optional(std::move(product));
    });
}

std::vector<MenuCategory> queryMenuCategories(const PosRepository &repository, std::int64_t userId)
{
    Database &db = repositoryDb(repository);
    // The brackets around the OR matter: AND binds tighter, so without them the merchant's own
    // disabled categories would come through.
    Statement row =
        db.prepare("SELECT uId, parentId, name, categoryOrder FROM category "
                   "WHERE (userId = ? OR IFNULL(userId, 0) = 0) AND IFNULL(enable, 1) <> 0 "
                   "ORDER BY IFNULL(categoryOrder, 0), name");
    row.bindAll(userId);
    return readRows<MenuCategory>(row, "category", "has no name", [](const Statement &row) {
        MenuCategory category;
        category.id = textOr(row, "uId");
        category.name = textOr(row, "name");
        category.parentId = row.text("parentId");
        // NULL becomes 0, as in the ORDER BY, so sorting by this field later agrees with the
        // query.
        category.order = row.int64("categoryOrder").value_or(0);
        return category.name.isEmpty() ? std::nullopt : std::optional(std::move(category));
    });
}

// Does without readRows and its name check, because a disabled category that has no name must
// still keep its dishes hidden. A value that cannot be read therefore fails the whole call instead
// of being skipped.
std::set<QString> queryDisabledCategoryIds(const PosRepository &repository, std::int64_t userId)
{
    Database &db = repositoryDb(repository);
    Statement row =
        db.prepare("SELECT uId FROM category WHERE (userId = ? OR IFNULL(userId, 0) = 0) "
                   "AND IFNULL(enable, 1) = 0");
    row.bindAll(userId);
    std::set<QString> out;
    while (row.step())
        out.insert(textOr(row, "uId"));
    return out;
}

} // namespace station
