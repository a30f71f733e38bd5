/*
 * Turns table states into text, tallies floor figures and fills the gaps in area and category
 * lists. tableStatsOf reduces a table to a value that StatsTally adds and later subtracts, so
 * remove must be given the same value that add was given, not one computed from the table's newer
 * state. The two fill-in functions work on a copy of their input and append to it, leaving the
 * existing entries in place.
 */
#include "station/core/StoreData.h"

#include <algorithm>
#include <limits>

namespace station {

QString tableStatusText(TableStatus status)
{
    switch (status) {
    case TableStatus::free:
        return QStringLiteral("TableStatus.free");
    case TableStatus::occupied:
        return QStringLiteral("TableStatus.occupied");
    case TableStatus::billing:
        return QStringLiteral("TableStatus.billing");
    case TableStatus::reserved:
        return QStringLiteral("TableStatus.reserved");
    }
    // Reached just for a value outside the enumerators, which gives a null string.
    return {};
}

QString tableStatusLabel(TableStatus status)
{
    switch (status) {
    case TableStatus::free:
        return QStringLiteral("空闲");
    case TableStatus::occupied:
        return QStringLiteral("用餐中");
    case TableStatus::billing:
        return QStringLiteral("待结账");
    case TableStatus::reserved:
        return QStringLiteral("已预订");
    }
    return {};
}

AreaStats tableStatsOf(const FloorTable &table)
{
    AreaStats stats;
    stats.tableCount = 1;
    stats.seats = table.seats;
    // Free and reserved tables still count with their seats, but any guests or amount left on them
    // stay out of the figures.
    if (table.status == TableStatus::occupied || table.status == TableStatus::billing) {
        stats.occupiedCount = 1;
        stats.guests = table.guests;
        stats.amountCents = table.amountCents;
    }
    return stats;
}

void StatsTally::add(const AreaStats &table)
{
    m_amountCents += table.amountCents;
    m_guests += table.guests;
    m_seats += table.seats;
    m_occupiedCount += table.occupiedCount;
    m_tableCount += table.tableCount;
}

void StatsTally::remove(const AreaStats &table)
{
    m_amountCents -= table.amountCents;
    m_guests -= table.guests;
    m_seats -= table.seats;
    m_occupiedCount -= table.occupiedCount;
    m_tableCount -= table.tableCount;
}

AreaStats StatsTally::shown() const
{
    // The clamp runs in the wide type, before the cast. Two tables of the largest 64-bit amount
    // show as that amount, and removing one leaves it exact.
    const auto held = [](Wide sum) {
        return static_cast<std::int64_t>(
            std::clamp<Wide>(sum, std::numeric_limits<std::int64_t>::min(),
                             std::numeric_limits<std::int64_t>::max()));
    };
    return {held(m_amountCents), held(m_guests), held(m_seats), held(m_occupiedCount),
            held(m_tableCount)};
}

std::vector<FloorArea> addMissingAreas(const std::vector<FloorArea> &areas,
                                       const std::vector<FloorTable> &tables)
{
    std::vector<FloorArea> out = areas;
    std::set<QString> have;
    for (const FloorArea &a : areas)
        have.insert(a.id);
    for (const FloorTable &t : tables) {
        if (have.insert(t.areaId).second)
            out.push_back({t.areaId, t.areaId == QLatin1String("default")
                                         ? QStringLiteral("默认区域")
                                         : QStringLiteral("区域") + t.areaId});
    }
    return out;
}

std::vector<MenuCategory> addMissingCategories(const std::vector<MenuCategory> &categories,
                                               const std::vector<MenuProduct> &products,
                                               const std::set<QString> &hidden)
{
    std::vector<MenuCategory> out = categories;
    std::set<QString> have = hidden;
    // Stand-ins come after the menu's own categories, where a read of the stored menu, which
    // sorts by order, puts them again.
    std::int64_t last = 0;
    for (const MenuCategory &c : categories) {
        have.insert(c.id);
        last = std::max(last, c.order);
    }
    for (const MenuProduct &p : products) {
        if (have.insert(p.categoryId).second)
            out.push_back({p.categoryId,
                           p.categoryId == QLatin1String("default")
                               ? QStringLiteral("全部")
                               : QStringLiteral("分类") + p.categoryId,
                           std::nullopt, last});
    }
    return out;
}

} // namespace station
