/*
 * Holds the open tickets as the notifier's state and carries each push, removal or full listing on
 * to the floor overlay. Each change runs in one order: the ends in m_ends first, then the map,
 * then the overlay. tableTicketProvider narrows the map to a single table's order.
 */
#include "station/core/LiveTickets.h"

namespace station {

// A push changes one table: the map is changed where it is, not copied whole for it.
void LiveTickets::setTicket(const OpenTableOrder &order)
{
    m_ends.erase(order.tableId);
    changeState([&](TicketMap &tickets) {
        auto [it, added] = tickets.try_emplace(order.tableId, order);
        if (added)
            return true;
        // An equal order reports no change, yet the overlay below still receives it.
        if (it->second == order)
            return false;
        it->second = order;
        return true;
    });
    m_overlay.putOverlayTicket(order);
}

void LiveTickets::removeTicket(const QString &tableId, std::optional<TicketEnd> end)
{
    // A table without a ticket changes nothing: a second removal that names no end leaves the end
    // kept by the first.
    if (!state().count(tableId))
        return;
    // Known to whoever watches the table as it goes.
    if (end)
        m_ends[tableId] = *end;
    else
        m_ends.erase(tableId);
    changeState([&](TicketMap &tickets) { return tickets.erase(tableId) > 0; });
    m_overlay.removeOverlayTicket(tableId);
}

void LiveTickets::replaceAllTickets(const TicketMap &tickets)
{
    // The listing carries no ends, so those of earlier removals go too.
    m_ends.clear();
    setState(tickets);
    m_overlay.replaceOverlayTickets(tickets);
}

std::optional<TicketEnd> LiveTickets::endOf(const QString &tableId) const
{
    const auto it = m_ends.find(tableId);
    if (it == m_ends.end())
        return std::nullopt;
    return it->second;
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
