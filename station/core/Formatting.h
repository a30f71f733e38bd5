#pragma once

// The only place where cents become text, and where times become the texts screens show.

#include "station/core/DateTime.h"

#include <cstdint>
#include <string>

namespace station {

struct CurrencyFormat
{
    std::string symbol = "€";
    std::string decimalSeparator = ",";
    bool operator==(const CurrencyFormat &) const = default;
};

// Optional minus, whole units without grouping, the separator, two cent digits.
std::string formatCents(std::int64_t cents, const std::string &separator);
// formatCents with "," then a blank and the symbol: "3,45 €".
std::string formatMoney(const CurrencyFormat &format, std::int64_t cents);
// "09:05" of the time's own fields.
std::string formatHourMinute(const DateTime &time);
// "2024-03-07T18:04:09": to the second, no zone.
std::string formatLocalTimestamp(const DateTime &time);

} // namespace station
