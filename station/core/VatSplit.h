#pragma once

// The one rule by which a gross amount in cents, VAT included, is split into its taxable base
// and its VAT at a percentage rate.

#include "station/core/Num.h"

#include <cstdint>

namespace station {

// The split of one gross amount, or the sum of several; grossCents = baseCents + taxCents.
struct VatSplitLine
{
    Num rate = Num::integer(0);
    std::int64_t grossCents = 0;
    std::int64_t baseCents = 0;
    std::int64_t taxCents = 0;

    bool operator==(const VatSplitLine &) const = default;
};

// The left operand's rate with the summed cents (the right operand's rate is not looked at).
VatSplitLine operator+(const VatSplitLine &left, const VatSplitLine &right);
inline VatSplitLine addVatSplit(const VatSplitLine &left, const VatSplitLine &right)
{
    return left + right;
}

// Base = gross × 10000 ÷ (10000 + rate in hundredths of a percent), rounded half up in size,
// with the sign of gross; tax = gross − base. A rate that rounds to no hundredths, a negative
// rate and a rate that is no number give rate 0, base = gross and tax 0. Never fails.
VatSplitLine splitVat(std::int64_t grossCents, const Num &rate);

} // namespace station
