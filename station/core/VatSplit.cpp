#include "station/core/VatSplit.h"

#include <cmath>

namespace station {

namespace {

__extension__ typedef unsigned __int128 u128;

// Sums wrap around in 64 bits instead of overflowing, the way every other figure of an
// amount that large would.
std::int64_t wrappingAdd(std::int64_t a, std::int64_t b)
{
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

// The rate in hundredths of a percent, halves away from zero; 0 for anything that is not a
// positive rate. Real rates beyond any sensible size are capped so the arithmetic stays defined.
u128 basisPoints(const Num &rate)
{
    if (rate.isInteger()) {
        if (rate.intValue() <= 0)
            return 0;
        return static_cast<u128>(rate.intValue()) * 100;
    }
    const double scaled = rate.toDouble() * 100;
    if (!(scaled > 0)) // also NaN
        return 0;
    constexpr double cap = 1e30;
    const double rounded = std::round(std::min(scaled, cap));
    return static_cast<u128>(rounded);
}

} // namespace

VatSplitLine operator+(const VatSplitLine &left, const VatSplitLine &right)
{
    return VatSplitLine{left.rate, wrappingAdd(left.grossCents, right.grossCents),
                        wrappingAdd(left.baseCents, right.baseCents),
                        wrappingAdd(left.taxCents, right.taxCents)};
}

VatSplitLine splitVat(std::int64_t grossCents, const Num &rate)
{
    const u128 bp = basisPoints(rate);
    if (bp == 0)
        return VatSplitLine{Num::integer(0), grossCents, grossCents, 0};
    // |gross| taken without negating a signed value, so the most negative amount is fine; the
    // products below fit in 128 bits for every input.
    const bool negative = grossCents < 0;
    const std::uint64_t magnitude = negative ? ~static_cast<std::uint64_t>(grossCents) + 1
                                             : static_cast<std::uint64_t>(grossCents);
    const u128 d = 10000 + bp;
    const u128 base = (static_cast<u128>(magnitude) * 20000 + d) / (2 * d);
    // base ≤ magnitude and base < 2^63 (d > 10000), so it fits and its negation does too.
    const auto baseSigned = static_cast<std::int64_t>(static_cast<std::uint64_t>(base));
    const std::int64_t baseCents = negative ? -baseSigned : baseSigned;
    const std::int64_t taxCents = static_cast<std::int64_t>(static_cast<std::uint64_t>(grossCents) -
                                                            static_cast<std::uint64_t>(baseCents));
    return VatSplitLine{rate, grossCents, baseCents, taxCents};
}

} // namespace station
