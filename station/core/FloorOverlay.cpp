#include "station/core/FloorOverlay.h"

namespace station {

namespace {

// A base table with an open ticket, as the floor shows it.
FloorTable occupiedTable(const FloorTable &table, const OpenTableOrder &ticket)
{
    FloorTable shown;
    shown.id = table.id;
    shown.areaId = table.areaId;
    shown.name = table.name;
    shown.seats = table.seats;
    shown.status = TableStatus::occupied;
    shown.guests = ticket.guests;
    shown.amountCents = ticket.subtotalCents();
    shown.openedAt = ticket.openedAt;
    return shown;
}

} // namespace

void FloorOverlay::setFloorSnapshot(FloorSnapshot base)
{
    m_base = std::move(base);
    m_places.clear();
    for (std::size_t i = 0; i < m_base.tables.size(); ++i)
        m_places[m_base.tables[i].id].push_back(i);
    emitFloorSnapshot();
}

// A push changes one table: only its places in the picture are laid anew.
void FloorOverlay::putOverlayTicket(const OpenTableOrder &order)
{
    m_tickets[order.tableId] = order;
    showTable(order.tableId);
}

void FloorOverlay::removeOverlayTicket(const QString &tableId)
{
    if (m_tickets.erase(tableId) > 0)
        showTable(tableId);
}

void FloorOverlay::replaceOverlayTickets(const TicketMap &tickets)
{
    m_tickets = tickets;
    emitFloorSnapshot();
}

void FloorOverlay::resetFloorOverlay()
{
    m_base = FloorSnapshot{};
    m_places.clear();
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
        out.tables.push_back(it == m_tickets.end() ? table : occupiedTable(table, it->second));
    }
    return out;
}

void FloorOverlay::emitFloorSnapshot()
{
    setState(overlayLiveTickets());
}

void FloorOverlay::showTable(const QString &tableId)
{
    const auto places = m_places.find(tableId);
    if (places == m_places.end())
        return;
    const auto ticket = m_tickets.find(tableId);
    changeState([&](FloorSnapshot &shown) {
        bool changed = false;
        for (std::size_t i : places->second) {
            FloorTable next = ticket == m_tickets.end()
                                  ? m_base.tables[i]
                                  : occupiedTable(m_base.tables[i], ticket->second);
            if (shown.tables[i] != next) {
                shown.tables[i] = std::move(next);
                changed = true;
            }
        }
        return changed;
    });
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
