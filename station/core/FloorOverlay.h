#pragma once

// The floor every screen shows: the store's layout with the open tickets laid over it.

#include "station/core/OpenTableOrder.h"
#include "station/core/Providers.h"
#include "station/core/StoreData.h"

#include <cstddef>
#include <map>
#include <optional>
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

private:
    void emitFloorSnapshot();
    // Lays the table's ticket, or none, over its places in the published picture.
    void showTable(const QString &tableId);
    FloorSnapshot m_base;
    TicketMap m_tickets;
    // Where each table id stands in the base's tables (and so in the picture).
    std::map<QString, std::vector<std::size_t>> m_places;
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
