#pragma once

// The station's open tickets by table, mirrored from the host; every change is laid over the
// floor at once.

#include "station/core/FloorOverlay.h"

namespace station {

class LiveTickets : public Notifier<TicketMap>
{
public:
    explicit LiveTickets(FloorOverlay &overlay) : Notifier<TicketMap>(TicketMap{}), m_overlay(overlay) {}

    void setTicket(const OpenTableOrder &order);
    void removeTicket(const QString &tableId);
    void replaceAllTickets(const TicketMap &tickets);

    // Orders whose settle the host confirmed and whose local ticket is still to be written.
    TicketMap settledAwaitingTicket;

private:
    FloorOverlay &m_overlay;
};

extern const NotifierProvider<LiveTickets> liveTicketsProvider;
// The open ticket of one table, or none.
extern const FamilyProvider<std::optional<OpenTableOrder>, QString> tableTicketProvider;

} // namespace station
