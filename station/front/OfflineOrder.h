#pragma once

// One order kept in the offline queue while the host could not be reached.

#include "station/core/DateTime.h"
#include "station/core/OpenTableOrder.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QString>

namespace station {

class Statement;

// Stored as its index: 0 pending, 1 (and anything larger) failed.
enum class OfflineOrderStatus { pending, failed };

struct OfflineOrder
{
    QString requestId;
    std::int64_t userId = 0;
    std::int64_t cashierUid = 0;
    QString deviceId;
    QString tableId;
    std::vector<OrderLine> lines;
    DateTime createdAt;
    std::optional<std::int64_t> guests;
    std::int64_t defaultSeats = 2;
    OfflineOrderStatus status = OfflineOrderStatus::pending;
    std::optional<QString> lastError;
    std::int64_t attempts = 0;
    // The openedAt of the table's live ticket when the order was queued, as the host gave it.
    // It names the occupancy the dishes belong to, so the replay can tell a reopened table
    // without comparing the host's clock with ours. None for rows queued before it was kept.
    std::optional<QString> ticketOpenedAt;
    bool operator==(const OfflineOrder &) const = default;
};

std::int64_t offlineOrderStatusIndex(OfflineOrderStatus status);
OfflineOrderStatus offlineOrderStatusOf(std::int64_t stored);

// The UTC time text of the queue's columns: "2025-03-01T11:04:09.120Z", microseconds only when set.
std::string offlineUtcTimeText(const DateTime &time);

// One row of "SELECT * FROM kavOfflineOrder"; now stands in for a createdAt that is NULL or
// does not parse.
OfflineOrder offlineOrderFromRow(const Statement &row, const DateTime &now);

} // namespace station
