#include "station/core/LiveTickets.h"

namespace station {

void LiveTickets::setTicket(const OpenTableOrder &order)
{
    TicketMap next = state();
    next[order.tableId] = order;
    setState(std::move(next));
    m_overlay.putOverlayTicket(order);
}

void LiveTickets::removeTicket(const QString &tableId)
{
    if (!state().count(tableId))
        return;
    TicketMap next = state();
    next.erase(tableId);
    setState(std::move(next));
    m_overlay.removeOverlayTicket(tableId);
}

void LiveTickets::replaceAllTickets(const TicketMap &tickets)
{
    setState(tickets);
    m_overlay.replaceOverlayTickets(tickets);
}

const NotifierProvider<LiveTickets> liveTicketsProvider("liveTicketsProvider", [](Ref &ref) {
    return std::make_shared<LiveTickets>(ref.notifier(floorOverlayProvider));
});

const FamilyProvider<std::optional<OpenTableOrder>, QString> tableTicketProvider(
    "tableTicketProvider", [](Ref &ref, const QString &tableId) {
        return ref.select(liveTicketsProvider, [tableId](const TicketMap &m) -> std::optional<OpenTableOrder> {
            auto it = m.find(tableId);
            if (it == m.end())
                return std::nullopt;
            return it->second;
        });
    });

} // namespace station
