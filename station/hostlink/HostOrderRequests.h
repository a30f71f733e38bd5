#pragma once

// The inputs of the order operations a station sends to the host.

#include "station/core/OpenTableOrder.h"

#include <cstdint>
#include <optional>
#include <vector>

#include <QString>

namespace station {

struct SubmitOrderRequest
{
    std::int64_t cashierUid = 0;
    std::int64_t defaultSeats = 2;
    QString deviceId;
    std::vector<OrderLine> lines;
    std::optional<std::int64_t> guests;
    bool hasLines = false;
    bool openTable = false;
    QString requestId;
    QString tableId;
    std::int64_t userId = 0;
};

struct VoidOrderRequest
{
    std::int64_t cashierUid = 0;
    QString deviceId;
    // The openedAt text of the occupancy meant, as the host sent it; none for whatever is open.
    std::optional<QString> openedAt;
    QString requestId;
    QString tableId;
    std::int64_t userId = 0;
};

struct SettleOrderRequest
{
    std::int64_t cashierUid = 0;
    QString deviceId;
    // As in VoidOrderRequest.
    std::optional<QString> openedAt;
    QString payMethod = QStringLiteral("cash");
    std::int64_t payableCents = 0;
    std::int64_t receivedCents = 0;
    std::optional<QString> remark;
    QString requestId;
    QString tableId;
    std::int64_t userId = 0;
};

} // namespace station
