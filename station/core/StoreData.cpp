#include "station/core/StoreData.h"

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

QString tableStatusColor(TableStatus status)
{
    switch (status) {
    case TableStatus::free:
        return QStringLiteral("#1E9E8B");
    case TableStatus::occupied:
        return QStringLiteral("#D64545");
    case TableStatus::billing:
        return QStringLiteral("#E8913A");
    case TableStatus::reserved:
        return QStringLiteral("#7C5CC4");
    }
    return {};
}

AreaStats areaStatsOf(const std::vector<FloorTable> &tables)
{
    AreaStats stats;
    for (const FloorTable &t : tables) {
        stats.tableCount += 1;
        stats.seats += t.seats;
        if (t.status == TableStatus::occupied || t.status == TableStatus::billing) {
            stats.occupiedCount += 1;
            stats.guests += t.guests;
            stats.amountCents += t.amountCents;
        }
    }
    return stats;
}

} // namespace station
