#pragma once

// A written sale as checkout, the sales list and fiscal registration hold it: the ticket, its
// lines and the three small enums that describe it.

#include "station/core/DateTime.h"
#include "station/core/Num.h"
#include "station/core/VatSplit.h"

#include <cstdint>
#include <optional>
#include <vector>

#include <QString>

namespace station {

enum class SalePayMethod { cash, card, mixed };
enum class SaleDocStatus { paid, pending, refunded, voided };
enum class SaleDocType { ticket };

// "SalePayMethod.cash", "SaleDocStatus.paid", "SaleDocType.ticket".
QString salePayMethodText(SalePayMethod method);
QString saleDocStatusText(SaleDocStatus status);
QString saleDocTypeText(SaleDocType type);

// What the ticket tables store for a pay method: "Cash", "Card", "Mixed", and the payment
// row's code 1, 3, 0.
QString salePayMethodStoredText(SalePayMethod method);
std::int64_t salePayMethodCode(SalePayMethod method);
// The labels the sales screen shows.
QString salePayMethodLabel(SalePayMethod method);
QString saleDocStatusLabel(SaleDocStatus status);
QString saleDocTypeLabel(SaleDocType type);

// Reads what the writer stores and what other software left in the ticket table: a card word
// wins over a mixed word, then a cash word; none for any other text (a reader of stored rows
// takes its own default). What a settle takes is the link's settlePayMethodOf.
std::optional<SalePayMethod> payMethodFromText(const QString &text);

struct SaleTicketLine
{
    QString productId;
    QString name;
    std::int64_t unitCents = 0;
    std::int64_t quantity = 1;
    // VAT percent; 0 for an untaxed line.
    Num rate = Num::integer(0);
    // The VAT contained in the line's gross amount, as stored.
    std::int64_t taxCents = 0;

    std::int64_t grossCents() const { return unitCents * quantity; }
    // The stored tax is kept as it is; nothing is recomputed from the rate.
    VatSplitLine toVatSplit() const
    {
        return VatSplitLine{rate, grossCents(), grossCents() - taxCents, taxCents};
    }

    bool operator==(const SaleTicketLine &) const = default;
};

inline VatSplitLine lineVatSplit(const SaleTicketLine &line)
{
    return line.toVatSplit();
}

struct SaleTicket
{
    // The ticket row's uId in decimal digits.
    QString id;
    std::int64_t number = 0;
    // Local wall-clock time of the sale.
    DateTime time;
    QString tableLabel;
    std::int64_t guests = 0;
    SalePayMethod payMethod = SalePayMethod::cash;
    SaleDocStatus status = SaleDocStatus::paid;
    SaleDocType docType = SaleDocType::ticket;
    std::vector<SaleTicketLine> lines;
    // VAT included.
    std::int64_t totalCents = 0;
    std::optional<QString> serial;

    std::int64_t taxCents() const;
    std::vector<VatSplitLine> vatBreakdown() const;

    bool operator==(const SaleTicket &) const = default;
};

// One split per rate, keyed by the rate in hundredths of a percent (halves away from zero): the
// first split of a key keeps its rate and the later ones are added to it; groups come in
// ascending order of the key.
std::vector<VatSplitLine> ticketVatBreakdown(const std::vector<VatSplitLine> &splits);

} // namespace station
