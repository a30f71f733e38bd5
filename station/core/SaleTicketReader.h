#pragma once

// Reads the merchant's latest sale tickets with their lines from the client database.

#include "station/core/Clock.h"
#include "station/core/PosDatabase.h"
#include "station/core/SaleTicket.h"

#include <cstdint>
#include <vector>

namespace station {

inline constexpr int kRecentTicketLimit = 500;

// The merchant's newest tickets (by datetime, then uId), at most 500, newest first, with the
// lines of all of them read in one item query. A closed posDB fails with StateError "posDB
// 尚未打开"; a failing statement propagates. Unreadable texts in a row (tags, datetime, ticketNo, a
// product's tax) never fail the read: a ticket whose datetime cannot be read carries the clock's
// present time.
std::vector<SaleTicket> loadRecentTickets(const PosRepository &repository, std::int64_t userId,
                                          const Clock &clock);
std::vector<SaleTicket> loadRecentTickets(const PosRepository &repository, std::int64_t userId);

} // namespace station
