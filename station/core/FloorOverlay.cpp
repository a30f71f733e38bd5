#include "station/core/FloorOverlay.h"

namespace station {

void FloorOverlay::setFloorSnapshot(FloorSnapshot base)
{
    m_base = std::move(base);
    emitFloorSnapshot();
}

void FloorOverlay::putOverlayTicket(const OpenTableOrder &order)
{
    m_tickets[order.tableId] = order;
    emitFloorSnapshot();
}

void FloorOverlay::removeOverlayTicket(const QString &tableId)
{
    m_tickets.erase(tableId);
    emitFloorSnapshot();
}

void FloorOverlay::replaceOverlayTickets(const TicketMap &tickets)
{
    m_tickets = tickets;
    emitFloorSnapshot();
}

void FloorOverlay::resetFloorOverlay()
{
    m_base = FloorSnapshot{};
    m_tickets.clear();
    emitFloorSnapshot();
}

FloorSnapshot FloorOverlay::overlayLiveTickets() const
{
    if (m_tickets.empty())
        return m_base;
    FloorSnapshot out;
    out.areas = m_base.areas;
    out.tables.reserve(m_base.tables.size());
    for (const FloorTable &table : m_base.tables) {
        auto it = m_tickets.find(table.id);
        if (it == m_tickets.end()) {
            out.tables.push_back(table);
            continue;
        }
        FloorTable shown;
        shown.id = table.id;
        shown.areaId = table.areaId;
        shown.name = table.name;
        shown.seats = table.seats;
        shown.status = TableStatus::occupied;
        shown.guests = it->second.guests;
        shown.amountCents = it->second.subtotalCents();
        shown.openedAt = it->second.openedAt;
        out.tables.push_back(std::move(shown));
    }
    return out;
}

void FloorOverlay::emitFloorSnapshot()
{
    setState(overlayLiveTickets());
}

const NotifierProvider<FloorOverlay> floorOverlayProvider("floorOverlayProvider",
                                                          [](Ref &) { return std::make_shared<FloorOverlay>(); });

const Provider<FloorSnapshot> floorSnapshotProvider("floorSnapshotProvider",
                                                    [](Ref &ref) { return ref.watch(floorOverlayProvider); });

const Provider<std::vector<FloorArea>> floorAreasProvider("floorAreasProvider", [](Ref &ref) {
    return ref.select(floorSnapshotProvider, [](const FloorSnapshot &s) { return s.areas; });
});

const Provider<std::vector<FloorTable>> floorTablesProvider("floorTablesProvider", [](Ref &ref) {
    return ref.select(floorSnapshotProvider, [](const FloorSnapshot &s) { return s.tables; });
});

const NotifierProvider<SelectedAreaId> selectedAreaIdProvider(
    "selectedAreaIdProvider", [](Ref &) { return std::make_shared<SelectedAreaId>(); });

const Provider<std::optional<FloorArea>> currentAreaProvider(
    "currentAreaProvider", [](Ref &ref) -> std::optional<FloorArea> {
        const auto &areas = ref.watch(floorAreasProvider);
        if (areas.empty())
            return std::nullopt;
        const auto &selected = ref.watch(selectedAreaIdProvider);
        for (const FloorArea &a : areas) {
            if (selected && a.id == *selected)
                return a;
        }
        return areas.front();
    });

const FamilyProvider<std::vector<FloorTable>, QString> areaTablesProvider(
    "areaTablesProvider", [](Ref &ref, const QString &areaId) {
        std::vector<FloorTable> out;
        for (const FloorTable &t : ref.watch(floorTablesProvider)) {
            if (t.areaId == areaId)
                out.push_back(t);
        }
        return out;
    });

const FamilyProvider<AreaStats, QString> areaStatsProvider("areaStatsProvider", [](Ref &ref, const QString &areaId) {
    return areaStatsOf(ref.watch(areaTablesProvider(areaId)));
});

const Provider<AreaStats> currentAreaStatsProvider("currentAreaStatsProvider", [](Ref &ref) {
    const auto &area = ref.watch(currentAreaProvider);
    if (!area)
        return AreaStats{};
    return ref.watch(areaStatsProvider(area->id));
});

const Provider<AreaStats> storeStatsProvider("storeStatsProvider",
                                             [](Ref &ref) { return areaStatsOf(ref.watch(floorTablesProvider)); });

const FamilyProvider<std::optional<FloorTable>, QString> tableByIdProvider(
    "tableByIdProvider", [](Ref &ref, const QString &tableId) -> std::optional<FloorTable> {
        for (const FloorTable &t : ref.watch(floorTablesProvider)) {
            if (t.id == tableId)
                return t;
        }
        return std::nullopt;
    });

} // namespace station
