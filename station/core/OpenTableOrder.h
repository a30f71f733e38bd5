#pragma once

// The open order of one table and its lines, with the one JSON shape they have on the host
// link, in pushes, in the offline queue and in what kitchen printing receives.

#include "station/core/DateTime.h"
#include "station/core/Json.h"

#include <cstdint>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QString>

namespace station {

struct OrderLine
{
    QString productId;
    QString name;
    std::int64_t unitPriceCents = 0;
    std::int64_t quantity = 1;
    std::optional<QString> lineId;
    std::optional<QString> batchId;
    std::optional<DateTime> batchCreatedAt;
    std::optional<std::int64_t> batchCashierUid;
    std::int64_t kitchenStatus = 0;

    // What the line costs: its unit price times its quantity.
    std::int64_t amountCents() const;
    bool operator==(const OrderLine &) const = default;
};

struct OpenTableOrder
{
    QString tableId;
    std::int64_t guests = 1;
    DateTime openedAt;
    std::vector<OrderLine> lines;

    std::int64_t subtotalCents() const;
    std::int64_t itemCount() const;
    bool operator==(const OpenTableOrder &) const = default;
};

Json orderLineToJson(const OrderLine &line);
Json tableOrderToJson(const OpenTableOrder &order);
// Appends dumpJson(tableOrderToJson(order)) without building the value: the host's replies and
// pushes carry every line of a table.
void appendTableOrderJson(std::string &out, const OpenTableOrder &order);
// The same bytes appended to a frame being written (DataFrameWriter).
void appendTableOrderJson(QByteArray &out, const OpenTableOrder &order);
// Missing keys take their defaults; a numeric key holding a non-number fails with TypeFailure,
// a number outside the 64-bit range with RangeFailure. openedAt that is missing or does not
// parse becomes now.
OrderLine orderLineFromJson(const Json &object);
OpenTableOrder tableOrderFromJson(const Json &object, const DateTime &now);
OpenTableOrder tableOrderFromJson(const Json &object);

} // namespace station
