#include "station/core/OpenTableOrder.h"

#include "station/core/Clock.h"

namespace station {

// Prices and quantities arrive from peers; sums of absurd values wrap around in 64 bits instead
// of overflowing a signed integer.
std::int64_t OpenTableOrder::subtotalCents() const
{
    std::uint64_t sum = 0;
    for (const OrderLine &l : lines)
        sum +=
            static_cast<std::uint64_t>(l.unitPriceCents) * static_cast<std::uint64_t>(l.quantity);
    return static_cast<std::int64_t>(sum);
}

std::int64_t OpenTableOrder::itemCount() const
{
    std::uint64_t sum = 0;
    for (const OrderLine &l : lines)
        sum += static_cast<std::uint64_t>(l.quantity);
    return static_cast<std::int64_t>(sum);
}

Json orderLineToJson(const OrderLine &line)
{
    Json j = Json::object();
    j["productId"] = line.productId;
    j["name"] = line.name;
    j["unitPriceCents"] = line.unitPriceCents;
    j["quantity"] = line.quantity;
    if (line.lineId)
        j["lineId"] = *line.lineId;
    if (line.batchId)
        j["batchId"] = *line.batchId;
    if (line.batchCreatedAt)
        j["batchCreatedAt"] = line.batchCreatedAt->toIsoText();
    if (line.batchCashierUid)
        j["batchCashierUid"] = *line.batchCashierUid;
    j["kitchenStatus"] = line.kitchenStatus;
    return j;
}

Json tableOrderToJson(const OpenTableOrder &order)
{
    Json j = Json::object();
    j["tableId"] = order.tableId;
    j["guests"] = order.guests;
    j["openedAt"] = order.openedAt.toIsoText();
    // Every key goes in before the lines are filled: the object's members live in a vector that
    // copies them when it grows, and a big lines array would be copied with them.
    j["lines"] = Json::array();
    j["amountCents"] = order.subtotalCents();
    j["itemCount"] = order.itemCount();
    Json::array_t &lines = j["lines"].get_ref<Json::array_t &>();
    lines.reserve(order.lines.size());
    for (const OrderLine &l : order.lines)
        lines.push_back(orderLineToJson(l));
    return j;
}

namespace {

std::optional<DateTime> dateOf(const Json &object, const char *key)
{
    auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return tryParseDateTime(it->get_ref<const std::string &>());
}

} // namespace

OrderLine orderLineFromJson(const Json &object)
{
    OrderLine line;
    line.productId = jsonTextOr(object, "productId");
    line.name = jsonTextOr(object, "name");
    line.unitPriceCents = jsonInt64Or(object, "unitPriceCents", 0);
    line.quantity = jsonInt64Or(object, "quantity", 1);
    line.lineId = jsonOptText(object, "lineId");
    line.batchId = jsonOptText(object, "batchId");
    line.batchCreatedAt = dateOf(object, "batchCreatedAt");
    line.batchCashierUid = jsonOptInt64(object, "batchCashierUid");
    line.kitchenStatus = jsonInt64Or(object, "kitchenStatus", 0);
    return line;
}

OpenTableOrder tableOrderFromJson(const Json &object, const DateTime &now)
{
    OpenTableOrder order;
    order.tableId = jsonTextOr(object, "tableId");
    order.guests = jsonInt64Or(object, "guests", 1);
    order.openedAt = dateOf(object, "openedAt").value_or(now);
    if (object.is_object()) {
        auto it = object.find("lines");
        if (it != object.end() && it->is_array()) {
            for (const Json &element : *it) {
                if (element.is_object())
                    order.lines.push_back(orderLineFromJson(element));
            }
        }
    }
    return order;
}

OpenTableOrder tableOrderFromJson(const Json &object)
{
    return tableOrderFromJson(object, SystemClock().now());
}

} // namespace station
