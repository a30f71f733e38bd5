#pragma once

// The bounds every order value keeps wherever it is accepted (the host's actions, the screens,
// the store download and the back-office changes), so that every amount stays exact in the
// 64-bit cents of memory and in the real euro columns of the databases, and a ticket's item ids
// (ticket id * 1000 + position) never run out.

#include <cmath>
#include <cstdint>

namespace station {

// A dish's unit price: at most 999 999,99 €.
inline constexpr std::int64_t kMaxUnitPriceCents = 99'999'999;
// The portions of one line.
inline constexpr std::int64_t kMaxLineQuantity = 99'999;
// The lines one action may carry, and the lines one table may hold.
inline constexpr std::int64_t kMaxLinesPerAction = 500;
inline constexpr std::int64_t kMaxLinesPerTable = 999;
// Each text of a line (name, remark, options), in characters.
inline constexpr std::int64_t kMaxLineTextLength = 200;
// The guests one table seats.
inline constexpr std::int64_t kMaxGuests = 999;
// A table id, in characters.
inline constexpr std::int64_t kMaxTableIdLength = 64;
// The largest total whose euros, stored as cents / 100.0 in a real column, read back to the
// same cents: below 10^15 the two roundings of the way there and back stay under half a cent,
// while just under 2^53 about one amount in six comes back a cent or two off.
inline constexpr std::int64_t kMaxExactCents = 999'999'999'999'999;

// Euros as the back office and the databases hold them that come to 0 to maxCents cents.
inline bool eurosWithin(double euros, std::int64_t maxCents)
{
    const double cents = euros * 100.0;
    return std::isfinite(cents) && cents >= 0.0 && std::llround(cents) <= maxCents;
}

// Euros that are a whole number of cents. 12.99 × 100 lies a hair off 1299 in a double, which
// is noise; 12.345 or 1.005 lie half a cent off, which is a digit below the cent that rounding
// would silently change. The noise of the product is a few units in its last place.
inline bool isWholeCents(double euros)
{
    const double cents = euros * 100.0;
    if (!std::isfinite(cents))
        return false;
    return std::fabs(cents - std::round(cents)) <= 8.0 * 2.220446049250313e-16 * std::fabs(cents);
}

// A VAT rate in percent.
inline bool isTaxRatePercent(double rate)
{
    return rate >= 0.0 && rate <= 100.0;
}

} // namespace station
