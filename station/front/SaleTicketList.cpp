/*
 * Builds ticket lists over shared storage, kept oldest first so that a new sale is an append at
 * the back.
 */
#include "station/front/SaleTicketList.h"

#include <algorithm>

namespace station {

SaleTicketList::SaleTicketList(std::vector<SaleTicket> newestFirst)
    : m_shared(std::make_shared<Shared>()), m_size(newestFirst.size())
{
    for (auto it = newestFirst.rbegin(); it != newestFirst.rend(); ++it) {
        // The id is taken before the ticket is moved from.
        m_shared->ids.insert(it->id);
        m_shared->oldestFirst.push_back(std::move(*it));
    }
}

SaleTicketList SaleTicketList::withFirst(const SaleTicket &ticket) const
{
    // Only a list as long as the storage may append. If a list of 3 has grown into one of 4, a
    // further withFirst on the list of 3 finds 4 tickets stored and copies.
    if (m_shared && m_shared->oldestFirst.size() == m_size && !m_shared->ids.contains(ticket.id)) {
        m_shared->oldestFirst.push_back(ticket);
        m_shared->ids.insert(ticket.id);
        SaleTicketList next;
        next.m_shared = m_shared;
        next.m_size = m_size + 1;
        return next;
    }
    // An older entry of the id leaves, or a longer list shares the tickets: a list of its own.
    std::vector<SaleTicket> next;
    next.reserve(m_size + 1);
    next.push_back(ticket);
    for (const SaleTicket &t : *this) {
        if (t.id != ticket.id)
            next.push_back(t);
    }
    return SaleTicketList(std::move(next));
}

bool SaleTicketList::operator==(const SaleTicketList &other) const
{
    if (m_size != other.m_size)
        return false;
    // Same storage and same size means the same tickets, so no comparison is needed.
    return m_shared == other.m_shared || std::equal(begin(), end(), other.begin());
}

} // namespace station
