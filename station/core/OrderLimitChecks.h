#pragma once

// Whether order lines keep the bounds of OrderLimits.h, for the host that accepts them and the
// screens that build them: the first bound broken, as the message a cashier is shown, or none.

#include "station/core/Json.h"
#include "station/core/OpenTableOrder.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QString>

namespace station {

// Characters as the bounds count them: code points, a pair of surrogates being one.
std::int64_t characterCount(const QString &text);

enum class WholeNumber { fine, notWhole, tooLarge };
// A count or an amount as it came over the wire: a JSON number without a fraction. Missing,
// null, text, a real with a fraction, below 0 or not finite are not whole; a fractionless real
// above `max` is tooLarge. An integer is fine at any value: its bounds are the reader's (a
// line's in orderLineLimitFault, a settle's where it is decoded).
WholeNumber wholeNumberOf(const Json &object, const char *key, std::int64_t max);

// A line as it came over the wire, before it is read: it is an object ("菜品无效" when not), it
// names its product, it has a name to be shown and printed by, and its unit price and quantity
// are given as whole numbers, which reading would otherwise make up (0 cents, 1 portion) or cut
// down (100.7 cents to 100, 1.5 portions to 1). Lines read back from a store or a mirror keep
// their defaults (orderLineFromJson).
std::optional<std::string> orderLineJsonFault(const Json &line);
// A line's unit price, quantity and texts.
std::optional<std::string> orderLineLimitFault(const OrderLine &line);
// The lines of one action: each line, and how many there are.
std::optional<std::string> orderLinesLimitFault(const std::vector<OrderLine> &lines);
// Lines added to a table that holds `held` already: the lines the table would hold and its total.
std::optional<std::string> tableLinesLimitFault(const std::vector<OrderLine> &held,
                                                const std::vector<OrderLine> &added);
std::optional<std::string> tableIdLimitFault(const QString &tableId);
// A count of guests as it came over the wire: a number that is 0 to kMaxGuests once its fraction
// is dropped, as an order's read drops it. A value that is no number is the reader's to refuse.
std::optional<std::string> guestCountFault(const Json &guests);

} // namespace station
