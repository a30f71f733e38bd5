/*
 * Merges a base floor layout with open tickets, keyed by table id, into one published picture, and
 * keeps figures and change counters beside it. A new base or ticket set goes through
 * emitFloorSnapshot, which rebuilds the whole picture; a single ticket goes through showTable,
 * which touches just that table's places. Both rely on the picture holding the base's tables in
 * the base's order, so the positions noted by placeBaseTables fit either. The providers at the end
 * read lists, figures and revisions from the notifier.
 */
#include "station/core/FloorOverlay.h"

namespace station {

namespace {

// A base table with an open ticket, as the floor shows it.
FloorTable occupiedTable(const FloorTable &table, const OpenTableOrder &ticket)
{
    // Starts from a default table: layout fields come from the base, occupancy fields from the
    // ticket. A field added to FloorTable shows its default here until it is copied too.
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
    // Positions must match the new base before it is published, because areaTables and tableById
    // use them to index the picture.
    placeBaseTables();
    emitFloorSnapshot();
}

void FloorOverlay::placeBaseTables()
{
    m_places.clear();
    m_areaPlaces.clear();
    for (std::size_t i = 0; i < m_base.tables.size(); ++i) {
        // An id may stand more than once in the base, hence a list for each. With tables in areas
        // X, Y, X, the area map holds 0 and 2 for X and 1 for Y.
        m_places[m_base.tables[i].id].push_back(i);
        m_areaPlaces[m_base.tables[i].areaId].push_back(i);
    }
}

// A push changes one table: only its places in the picture are laid anew.
void FloorOverlay::putOverlayTicket(const OpenTableOrder &order)
{
    // The ticket is kept even when the base has no such table; it shows once a base with that id
    // is set.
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
    placeBaseTables();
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
        // The walk follows the base, so each table keeps its position and a ticket without a table
        // adds nothing.
        auto it = m_tickets.find(table.id);
        out.tables.push_back(it == m_tickets.end() ? table : occupiedTable(table, it->second));
    }
    return out;
}

std::vector<FloorTable> FloorOverlay::areaTables(const QString &areaId) const
{
    std::vector<FloorTable> out;
    const auto places = m_areaPlaces.find(areaId);
    if (places == m_areaPlaces.end())
        return out;
    out.reserve(places->second.size());
    for (std::size_t i : places->second)
        out.push_back(state().tables[i]);
    return out;
}

std::optional<FloorTable> FloorOverlay::tableById(const QString &tableId) const
{
    const auto places = m_places.find(tableId);
    if (places == m_places.end())
        return std::nullopt;
    // With a repeated id the first place in the base's order answers.
    return state().tables[places->second.front()];
}

AreaStats FloorOverlay::areaStats(const QString &areaId) const
{
    const auto it = m_areaStats.find(areaId);
    return it == m_areaStats.end() ? AreaStats{} : it->second.shown();
}

std::pair<std::uint64_t, std::uint64_t> FloorOverlay::areaRevision(const QString &areaId) const
{
    const auto it = m_areaRevisions.find(areaId);
    // Once a table of the area changes, (3, 0) becomes (3, 1); the next whole picture gives (4,
    // 0). The first number keeps the cleared area counters from bringing back an earlier pair.
    return {m_pictureRevision, it == m_areaRevisions.end() ? 0 : it->second};
}

void FloorOverlay::emitFloorSnapshot()
{
    FloorSnapshot next = overlayLiveTickets();
    if (next == state())
        return;
    // Figures and revisions are renewed before setState, so a selector run for the new state reads
    // values that belong to it.
    m_storeStats = StatsTally{};
    m_areaStats.clear();
    for (const FloorTable &table : next.tables) {
        const AreaStats stats = tableStatsOf(table);
        m_storeStats.add(stats);
        m_areaStats[table.areaId].add(stats);
    }
    ++m_pictureRevision;
    m_areaRevisions.clear();
    setState(std::move(next));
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
            // Each place is laid from the base row, not from the one shown, so removing a ticket
            // brings the base's own values back.
            FloorTable next = ticket == m_tickets.end()
                                  ? m_base.tables[i]
                                  : occupiedTable(m_base.tables[i], ticket->second);
            if (shown.tables[i] != next) {
                const AreaStats was = tableStatsOf(shown.tables[i]);
                const AreaStats now = tableStatsOf(next);
                // Swapping old figures for new spares a walk over the floor. Both belong to one
                // area, since occupiedTable copies the base's areaId, and the old ones must be
                // read before the place is overwritten below.
                m_storeStats.remove(was);
                m_storeStats.add(now);
                StatsTally &area = m_areaStats[next.areaId];
                area.remove(was);
                area.add(now);
                ++m_areaRevisions[next.areaId];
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
    return ref.select(floorOverlayProvider, [](const FloorSnapshot &s) { return s.areas; });
});

const Provider<std::vector<FloorTable>> floorTablesProvider("floorTablesProvider", [](Ref &ref) {
    return ref.select(floorOverlayProvider, [](const FloorSnapshot &s) { return s.tables; });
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
        // Without a selection, or with an id the layout lacks, the first area stands in. The
        // stored selection is left alone and applies again if its area returns.
        return areas.front();
    });

// Made again only when a table of the area changes, not with every table of the floor.
const FamilyProvider<std::vector<FloorTable>, QString>
    areaTablesProvider("areaTablesProvider", [](Ref &ref, const QString &areaId) {
        ProviderContainer &c = ref.container();
        // The selected revision is discarded: it only ties this provider to changes of the area,
        // and the list is then read from the notifier.
        ref.select(floorOverlayProvider, [&c, areaId](const FloorSnapshot &) {
            return c.notifier(floorOverlayProvider).areaRevision(areaId);
        });
        return ref.notifier(floorOverlayProvider).areaTables(areaId);
    });

const FamilyProvider<AreaStats, QString>
    areaStatsProvider("areaStatsProvider", [](Ref &ref, const QString &areaId) {
        ProviderContainer &c = ref.container();
        // The snapshot goes unused because the notifier already holds the area's tally, brought up
        // to date before the state is set.
        return ref.select(floorOverlayProvider, [&c, areaId](const FloorSnapshot &) {
            return c.notifier(floorOverlayProvider).areaStats(areaId);
        });
    });

const Provider<AreaStats> currentAreaStatsProvider("currentAreaStatsProvider", [](Ref &ref) {
    const auto &area = ref.watch(currentAreaProvider);
    if (!area)
        return AreaStats{};
    return ref.watch(areaStatsProvider(area->id));
});

const Provider<AreaStats> storeStatsProvider("storeStatsProvider", [](Ref &ref) {
    ProviderContainer &c = ref.container();
    return ref.select(floorOverlayProvider, [&c](const FloorSnapshot &) {
        return c.notifier(floorOverlayProvider).storeStats();
    });
});

const FamilyProvider<std::optional<FloorTable>, QString>
    tableByIdProvider("tableByIdProvider", [](Ref &ref, const QString &tableId) {
        ProviderContainer &c = ref.container();
        // An id the base lacks selects none; otherwise the value is a copy of that one table.
        return ref.select(floorOverlayProvider, [&c, tableId](const FloorSnapshot &) {
            return c.notifier(floorOverlayProvider).tableById(tableId);
        });
    });

} // namespace station
