#include "station/core/StoreReaders.h"

#include "station/core/Errors.h"

#include <cmath>
#include <limits>

namespace station {

namespace {

QString textOr(const Statement &row, std::string_view column, const QString &fallback = {})
{
    return row.text(column).value_or(fallback);
}

} // namespace

std::int64_t roundToInt64(double value)
{
    const double rounded = std::round(value);
    if (!std::isfinite(rounded))
        throw RangeFailure("amount " + std::to_string(value) + " is not finite");
    // Values beyond the 64-bit range saturate instead of overflowing the conversion.
    if (rounded >= 9223372036854775808.0)
        return std::numeric_limits<std::int64_t>::max();
    if (rounded <= -9223372036854775808.0)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(rounded);
}

std::int64_t storedAmountCents(double euros)
{
    return roundToInt64(euros * 100.0);
}

std::optional<Num> storedTaxRate(const SqlValue &value)
{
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
    Statement row = db.prepare("SELECT uId, jobNumber, name, password FROM cashier "
                               "WHERE userId = ? AND IFNULL(enable, 1) <> 0 ORDER BY jobNumber");
    row.bindAll(userId);
    std::vector<StaffMember> staff;
    while (row.step()) {
        StaffMember member;
        member.id = textOr(row, "uId");
        member.storeId = storeId;
        member.code = textOr(row, "jobNumber");
        member.name = textOr(row, "name");
        member.pin = textOr(row, "password");
        if (!member.code.isEmpty())
            staff.push_back(std::move(member));
    }
    return staff;
}

std::vector<FloorTable> queryFloorTables(const PosRepository &repository)
{
    Database &db = repositoryDb(repository);
    Statement row =
        db.prepare("SELECT uId, restaurantAreaUId, number, name, seatingQuantity, tableOrder "
                   "FROM restaurantTable WHERE IFNULL(enable, 1) <> 0 "
                   "ORDER BY IFNULL(tableOrder, 0), COALESCE(number, name)");
    std::vector<FloorTable> tables;
    while (row.step()) {
        FloorTable table;
        table.id = textOr(row, "uId");
        table.areaId = textOr(row, "restaurantAreaUId");
        table.name = row.text("number").value_or(textOr(row, "name"));
        table.seats = row.int64("seatingQuantity").value_or(4);
        if (!table.name.isEmpty() && !table.areaId.isEmpty())
            tables.push_back(std::move(table));
    }
    return tables;
}

std::vector<FloorArea> queryFloorAreas(const PosRepository &repository, std::int64_t userId)
{
    Database &db = repositoryDb(repository);
    Statement row =
        db.prepare("SELECT uId, name FROM restaurantArea WHERE userId = ? ORDER BY name");
    row.bindAll(userId);
    std::vector<FloorArea> areas;
    while (row.step()) {
        FloorArea area{textOr(row, "uId"), textOr(row, "name")};
        if (!area.name.isEmpty())
            areas.push_back(std::move(area));
    }
    return areas;
}

std::vector<MenuProduct> queryMenuProducts(const PosRepository &repository, std::int64_t userId)
{
    Database &db = repositoryDb(repository);
    Statement row =
        db.prepare("SELECT uId, name, barcode, sellPrice, categoryUId, tax FROM product "
                   "WHERE userId = ? AND IFNULL(enable, 1) <> 0 ORDER BY name");
    row.bindAll(userId);
    std::vector<MenuProduct> products;
    while (row.step()) {
        MenuProduct product;
        product.id = textOr(row, "uId");
        product.name = textOr(row, "name");
        product.categoryId = textOr(row, "categoryUId", QStringLiteral("default"));
        product.priceCents = storedAmountCents(row.real("sellPrice").value_or(0.0));
        product.barcode = textOr(row, "barcode");
        product.taxRate = storedTaxRate(row.valueAt(row.column("tax")));
        if (!product.name.isEmpty())
            products.push_back(std::move(product));
    }
    return products;
}

std::vector<MenuCategory> queryMenuCategories(const PosRepository &repository, std::int64_t userId)
{
    Database &db = repositoryDb(repository);
    Statement row =
        db.prepare("SELECT uId, parentId, name, categoryOrder FROM category "
                   "WHERE (userId = ? OR IFNULL(userId, 0) = 0) AND IFNULL(enable, 1) <> 0 "
                   "ORDER BY IFNULL(categoryOrder, 0), name");
    row.bindAll(userId);
    std::vector<MenuCategory> categories;
    while (row.step()) {
        MenuCategory category;
        category.id = textOr(row, "uId");
        category.name = textOr(row, "name");
        category.parentId = row.text("parentId");
        category.order = row.int64("categoryOrder").value_or(0);
        if (!category.name.isEmpty())
            categories.push_back(std::move(category));
    }
    return categories;
}

} // namespace station
