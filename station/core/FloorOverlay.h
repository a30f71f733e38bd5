#pragma once

// The floor every screen shows: the store's layout with the open tickets laid over it.

#include "station/core/OpenTableOrder.h"
#include "station/core/Providers.h"
#include "station/core/StoreData.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace station {

using TicketMap = std::map<QString, OpenTableOrder>;

// Its state is the last published picture; every change of base or tickets publishes anew.
class FloorOverlay : public Notifier<FloorSnapshot>
{
public:
    FloorOverlay() : Notifier<FloorSnapshot>(FloorSnapshot{}) {}

    void setFloorSnapshot(FloorSnapshot base);
    void putOverlayTicket(const OpenTableOrder &order);
    void removeOverlayTicket(const QString &tableId);
    void replaceOverlayTickets(const TicketMap &tickets);
    void resetFloorOverlay();

    const FloorSnapshot &base() const { return m_base; }
    FloorSnapshot overlayLiveTickets() const;

    // What the screens show of one area or table, read without going through the whole floor:
    // a push changes one table, and only what shows that table or its area is made again.
    std::vector<FloorTable> areaTables(const QString &areaId) const;
    std::optional<FloorTable> tableById(const QString &tableId) const;
    // The figures of the whole picture and of one area, kept up to date table by table.
    AreaStats storeStats() const { return m_storeStats.shown(); }
    AreaStats areaStats(const QString &areaId) const;
    // Changes whenever a table of the area is laid anew, and with every new picture as a whole.
    std::pair<std::uint64_t, std::uint64_t> areaRevision(const QString &areaId) const;

private:
    void emitFloorSnapshot();
    // Lays the table's ticket, or none, over its places in the published picture.
    void showTable(const QString &tableId);
    void placeBaseTables();
    FloorSnapshot m_base;
    TicketMap m_tickets;
    // Where each table id, and each area's tables, stand in the base's tables (and so in the
    // picture), in the base's order.
    std::map<QString, std::vector<std::size_t>> m_places;
    std::map<QString, std::vector<std::size_t>> m_areaPlaces;
    StatsTally m_storeStats;
    std::map<QString, StatsTally> m_areaStats;
    std::uint64_t m_pictureRevision = 0;
    std::map<QString, std::uint64_t> m_areaRevisions;
};

extern const NotifierProvider<FloorOverlay> floorOverlayProvider;
extern const Provider<FloorSnapshot> floorSnapshotProvider;
extern const Provider<std::vector<FloorArea>> floorAreasProvider;
extern const Provider<std::vector<FloorTable>> floorTablesProvider;

class SelectedAreaId : public Notifier<std::optional<QString>>
{
public:
    SelectedAreaId() : Notifier<std::optional<QString>>(std::nullopt) {}
    void select(std::optional<QString> id) { setState(std::move(id)); }
};

extern const NotifierProvider<SelectedAreaId> selectedAreaIdProvider;
extern const Provider<std::optional<FloorArea>> currentAreaProvider;
extern const FamilyProvider<std::vector<FloorTable>, QString> areaTablesProvider;
extern const FamilyProvider<AreaStats, QString> areaStatsProvider;
extern const Provider<AreaStats> currentAreaStatsProvider;
extern const Provider<AreaStats> storeStatsProvider;
extern const FamilyProvider<std::optional<FloorTable>, QString> tableByIdProvider;

} // namespace station
