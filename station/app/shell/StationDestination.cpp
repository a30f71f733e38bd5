/*
 * Keeps the table of working areas and answers lookups from it. The rail takes its entries from
 * enabledDestinations, and the shell uses currentDestination to turn a location back into one of
 * them. Both depend on the enabled flag, so a disabled row gets no rail entry and is not matched
 * by a location.
 */
#include "station/app/shell/StationDestination.h"

namespace station {

const std::vector<StationDestinationInfo> &allDestinations()
{
    // Built on the first call and kept, so references to its rows stay valid. Rows must follow
    // enum order because destinationInfo uses the enumerator as the index: reports is 6 and must
    // be the seventh row.
    static const std::vector<StationDestinationInfo> all = {
        {StationDestination::tables, "tables", "/tables", "桌台", "大厅与桌台", 0xF0679, 0xF0585, false, true},
        {StationDestination::sales, "sales", "/sales", "销售", "销售单据", 0xF2EF, 0xE50D, false, true},
        {StationDestination::cashier, "cashier", "/cashier", "收银", "快速收银", 0xF2BB, 0xE4D8, false, false},
        {StationDestination::reservations, "reservations", "/reservations", "预订", "预订", 0xF02F, 0xE23E, false, false},
        {StationDestination::customers, "customers", "/customers", "会员", "会员", 0xE488, 0xE486, false, false},
        {StationDestination::inventory, "inventory", "/inventory", "库存", "库存", 0xF134, 0xE34A, false, false},
        {StationDestination::reports, "reports", "/reports", "报表", "营业报表", 0xEEBC, 0xE0CC, false, false},
        {StationDestination::settings, "settings", "/settings", "设置", "设置", 0xF36E, 0xE57F, true, true},
    };
    return all;
}

const StationDestinationInfo &destinationInfo(StationDestination destination)
{
    // at() throws std::out_of_range for an enumerator that has no row.
    return allDestinations().at(static_cast<std::size_t>(destination));
}

QString destinationText(StationDestination destination)
{
    return QStringLiteral("StationDestination.") + destinationInfo(destination).name;
}

std::vector<StationDestination> enabledDestinations()
{
    // With the flags above the result is tables, sales, settings.
    std::vector<StationDestination> out;
    for (const auto &info : allDestinations())
        if (info.enabled)
            out.push_back(info.value);
    return out;
}

StationDestination currentDestination(const QString &location)
{
    // The first match wins: "/sales/42" gives sales, while "/cashier" matches no enabled path and
    // gives tables. An enabled path must therefore not begin with the path of an earlier enabled
    // one.
    for (StationDestination d : enabledDestinations())
        if (location.startsWith(destinationInfo(d).path))
            return d;
    return StationDestination::tables;
}

} // namespace station
