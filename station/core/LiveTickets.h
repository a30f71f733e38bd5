#pragma once

// The station's open tickets by table, mirrored from the host; every change is laid over the
// floor at once.

#include "station/core/FloorOverlay.h"

#include <map>
#include <optional>

namespace station {

// How a table's order left it, as the host told: settled or voided, at whichever station.
enum class TicketEnd { settled, voided };

class LiveTickets : public Notifier<TicketMap>
{
public:
    explicit LiveTickets(FloorOverlay &overlay) : Notifier<TicketMap>(TicketMap{}), m_overlay(overlay) {}

    void setTicket(const OpenTableOrder &order);
    void removeTicket(const QString &tableId, std::optional<TicketEnd> end = std::nullopt);
    void replaceAllTickets(const TicketMap &tickets);
    // How the table's order last left, where the host told; none while the table has one, and
    // where it was only missing from a listing.
    std::optional<TicketEnd> endOf(const QString &tableId) const;

    // Orders whose settle the host confirmed and whose local ticket is still to be written.
    TicketMap settledAwaitingTicket;

private:
    FloorOverlay &m_overlay;
    std::map<QString, TicketEnd> m_ends;
};

extern const NotifierProvider<LiveTickets> liveTicketsProvider;
// The open ticket of one table, or none.
extern const FamilyProvider<std::optional<OpenTableOrder>, QString> tableTicketProvider;

} // namespace station
