/*
 * Converts between an OfflineOrder's fields and the forms the queue's columns hold. Reading is
 * lenient: a NULL column takes a default or stays none, so a partly filled row still gives an
 * order. Times are stored as UTC text and handed out in local time.
 */
#include "station/front/OfflineOrder.h"

#include "station/core/Json.h"
#include "station/core/Sqlite.h"

namespace station {

std::int64_t offlineOrderStatusIndex(OfflineOrderStatus status)
{
    return status == OfflineOrderStatus::pending ? 0 : 1;
}

OfflineOrderStatus offlineOrderStatusOf(std::int64_t stored)
{
    // Negative values are never written; they read as pending like 0.
    return stored >= 1 ? OfflineOrderStatus::failed : OfflineOrderStatus::pending;
}

std::string offlineUtcTimeText(const DateTime &time)
{
    return time.toUtc().toIsoText();
}

OfflineOrder offlineOrderFromRow(const Statement &row, const DateTime &now)
{
    OfflineOrder order;
    order.requestId = row.text("requestId").value_or(QString());
    order.tableId = row.text("tableId").value_or(QString());
    order.userId = row.int64("userId").value_or(0);
    order.cashierUid = row.int64("cashierUid").value_or(0);
    order.attempts = row.int64("attempts").value_or(0);
    order.deviceId = row.text("deviceId").value_or(QString());
    // Unlike the columns with a default, guests, lastError and ticketOpenedAt keep NULL as none,
    // so an unknown guest count is not mistaken for 0.
    order.guests = row.int64("guests");
    order.defaultSeats = row.int64("defaultSeats").value_or(2);
    order.status = offlineOrderStatusOf(row.int64("status").value_or(0));
    order.lastError = row.text("lastError");
    order.ticketOpenedAt = row.text("ticketOpenedAt");

    // A lines text that is not valid JSON is never written; it reads as no lines.
    if (std::optional<QString> text = row.text("lines")) {
        std::optional<Json> lines = tryParseJson(toStd(*text));
        if (lines && lines->is_array()) {
            // Elements that are not objects are skipped one by one: an array of one object and a
            // number gives one line.
            for (const Json &element : *lines) {
                if (element.is_object())
                    order.lines.push_back(orderLineFromJson(element));
            }
        }
    }

    // The fallback is set first, so only a stored text that parses replaces it.
    order.createdAt = now.toLocal();
    if (std::optional<QString> created = row.text("createdAt")) {
        if (std::optional<DateTime> parsed = tryParseDateTime(toStd(*created)))
            order.createdAt = parsed->toLocal();
    }
    return order;
}

} // namespace station
