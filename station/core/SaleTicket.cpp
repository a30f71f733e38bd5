/*
 * Turns the enums of a sale into key, storage and label texts, reads a pay method back from free
 * text, and sums a ticket's VAT. For the VAT summary, each line becomes a split carrying its
 * stored tax, and splits whose rates round to the same key are merged. The functions keep no state
 * between calls, so they need no order of use.
 */
#include "station/core/SaleTicket.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace station {

namespace {

// The rate in hundredths of a percent, halves away from zero; reals beyond the 64-bit range are
// held at its ends so that the conversion stays defined.
std::int64_t rateKey(const Num &rate)
{
    if (rate.isInteger()) {
        const std::int64_t v = rate.intValue();
        // Dividing the limit by 100 first keeps the multiplication below from overflowing: a rate
        // of 19 gives 1900, and a huge one stops just short of the 64-bit end.
        constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max() / 100;
        return std::clamp(v, -limit, limit) * 100;
    }
    const double scaled = std::round(rate.toDouble() * 100);
    // NaN would pass both range checks below, and casting it to an integer is undefined; it shares
    // key 0 with untaxed lines.
    if (std::isnan(scaled))
        return 0;
    // The bound lies a little under 2^63 (about 9.223e18), so whatever gets past both checks fits
    // the cast.
    if (scaled >= 9.2e18)
        return std::numeric_limits<std::int64_t>::max();
    if (scaled <= -9.2e18)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(scaled);
}

} // namespace

QString salePayMethodText(SalePayMethod method)
{
    // Cash leaves the switch for the final return, so a value outside the enum also reads as cash.
    switch (method) {
    case SalePayMethod::card:
        return QStringLiteral("SalePayMethod.card");
    case SalePayMethod::mixed:
        return QStringLiteral("SalePayMethod.mixed");
    case SalePayMethod::cash:
        break;
    }
    return QStringLiteral("SalePayMethod.cash");
}

QString saleDocStatusText(SaleDocStatus status)
{
    switch (status) {
    case SaleDocStatus::pending:
        return QStringLiteral("SaleDocStatus.pending");
    case SaleDocStatus::refunded:
        return QStringLiteral("SaleDocStatus.refunded");
    case SaleDocStatus::voided:
        return QStringLiteral("SaleDocStatus.voided");
    case SaleDocStatus::paid:
        break;
    }
    return QStringLiteral("SaleDocStatus.paid");
}

QString saleDocTypeText(SaleDocType)
{
    return QStringLiteral("SaleDocType.ticket");
}

QString salePayMethodStoredText(SalePayMethod method)
{
    // These words must stay recognisable to payMethodFromText, which finds "card", "mix" and
    // "cash" in them after lowercasing.
    switch (method) {
    case SalePayMethod::card:
        return QStringLiteral("Card");
    case SalePayMethod::mixed:
        return QStringLiteral("Mixed");
    case SalePayMethod::cash:
        break;
    }
    return QStringLiteral("Cash");
}

std::int64_t salePayMethodCode(SalePayMethod method)
{
    switch (method) {
    case SalePayMethod::card:
        return 3;
    case SalePayMethod::mixed:
        return 0;
    case SalePayMethod::cash:
        break;
    }
    return 1;
}

QString salePayMethodLabel(SalePayMethod method)
{
    switch (method) {
    case SalePayMethod::card:
        return QStringLiteral("银行卡");
    case SalePayMethod::mixed:
        return QStringLiteral("组合");
    case SalePayMethod::cash:
        break;
    }
    return QStringLiteral("现金");
}

QString saleDocStatusLabel(SaleDocStatus status)
{
    switch (status) {
    case SaleDocStatus::pending:
        return QStringLiteral("待付款");
    case SaleDocStatus::refunded:
        return QStringLiteral("已退货");
    case SaleDocStatus::voided:
        return QStringLiteral("已作废");
    case SaleDocStatus::paid:
        break;
    }
    return QStringLiteral("已付款");
}

QString saleDocTypeLabel(SaleDocType)
{
    return QStringLiteral("简化小票");
}

std::optional<SalePayMethod> payMethodFromText(const QString &text)
{
    const QString t = text.trimmed().toLower();
    // Words match anywhere in the text, so the order of the loops decides: "Cash/Card" gives card,
    // although it also contains "cash".
    for (const char *word : {"card", "银联", "银行", "刷卡"})
        if (t.contains(QString::fromUtf8(word)))
            return SalePayMethod::card;
    for (const char *word : {"mix", "混合"})
        if (t.contains(QString::fromUtf8(word)))
            return SalePayMethod::mixed;
    for (const char *word : {"cash", "现金"})
        if (t.contains(QString::fromUtf8(word)))
            return SalePayMethod::cash;
    return std::nullopt;
}

std::int64_t SaleTicket::taxCents() const
{
    std::int64_t sum = 0;
    for (const SaleTicketLine &line : lines)
        sum += line.taxCents;
    return sum;
}

std::vector<VatSplitLine> SaleTicket::vatBreakdown() const
{
    std::vector<VatSplitLine> splits;
    splits.reserve(lines.size());
    for (const SaleTicketLine &line : lines)
        splits.push_back(lineVatSplit(line));
    return ticketVatBreakdown(splits);
}

std::vector<VatSplitLine> ticketVatBreakdown(const std::vector<VatSplitLine> &splits)
{
    std::map<std::int64_t, VatSplitLine> groups;
    for (const VatSplitLine &split : splits) {
        // The split is stored only when its key is new. Rates 19 and 19.004 both give 1900, so the
        // second is added to the first.
        auto [it, inserted] = groups.try_emplace(rateKey(split.rate), split);
        if (!inserted)
            it->second = addVatSplit(it->second, split);
    }
    std::vector<VatSplitLine> result;
    result.reserve(groups.size());
    // The map iterates by ascending key, which gives the result its order; its groups can be moved
    // out because the map is local.
    for (auto &[key, group] : groups)
        result.push_back(std::move(group));
    return result;
}

} // namespace station
