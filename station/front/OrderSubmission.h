#pragma once

// Where a table's cart goes on send: to the host at once, or into the offline queue when the
// host cannot be reached and the table already has an open ticket.

#include "station/core/LiveTickets.h"
#include "station/core/OpenTableOrder.h"
#include "station/core/Providers.h"

#include <cstdint>
#include <optional>
#include <vector>

#include <QString>

#include <qcoro/qcorotask.h>

namespace station {

// The ticket the host returned; none when the order was queued offline.
struct OrderSubmitResult
{
    std::optional<OpenTableOrder> ticket;
};

// A random version-4 UUID, 36 lower-case characters.
QString newRequestId();

// The table's seats within 1 … 99; 2 for a table that is not on the floor.
std::int64_t defaultSeatsOf(ProviderContainer &container, const QString &tableId);

// The container must outlive the call (it is the station's own, alive for the whole run).
QCoro::Task<OrderSubmitResult> submitCartOrder(ProviderContainer &container, LiveTickets &liveTickets,
                                               std::vector<OrderLine> lines, QString tableId);

} // namespace station
