#pragma once

// What the pay screen keeps of the cashier's choices (method, typed amount) and the values it
// draws from one snapshot of the table's open order; no widget needed.

#include "station/core/Formatting.h"
#include "station/core/LiveTickets.h"
#include "station/core/OpenTableOrder.h"
#include "station/core/VatSplit.h"

#include <cstdint>
#include <optional>
#include <vector>

#include <QString>

namespace station {

enum class PayMethod { cash, card, mixed };

// "cash", "card" or "mixed": what the host and the ticket writer are given.
QString payMethodText(PayMethod method);

// The typed amount never grows past this many whole units, so it always fits in 64-bit cents
// (and in a double without loss).
inline constexpr int kMaxTenderedWholeDigits = 8;

struct PayScreenState
{
    PayMethod payMethod = PayMethod::cash;
    // Units with "." as decimal point, as typed.
    QString tendered;
    bool busy = false;

    // The payable of a live order as the typed amount to start from ("18.50").
    void prefillTendered(std::int64_t payableCents);
    void selectPayMethod(PayMethod method, std::optional<std::int64_t> payableCents);
    // "0"…"9", "C", "⌫" (and "." though the keypad has no such key).
    void keypadInput(const QString &key);
    // Empty or unreadable gives 0.
    std::int64_t tenderedCents() const;
};

// The amounts of the payment panel, from the same order snapshot that is drawn and sent.
struct PaymentValues
{
    std::int64_t payableCents = 0;
    std::int64_t typedCents = 0;
    std::int64_t changeCents = 0;
    bool keypadEnabled = false;
};

PaymentValues paymentValues(const PayScreenState &state, const OpenTableOrder &order);

// The VAT row label: "含税 IVA 10%", "含税 IVA 10.5%".
QString vatRowLabel(const VatSplitLine &group);

// What pressing confirm does before anything is sent.
enum class ConfirmStep { ignore, mixedUnavailable, insufficient, settle };
ConfirmStep confirmStep(const PayScreenState &state, std::int64_t payableCents,
                        std::int64_t receivedCents);

// The received amount a confirm sends: the payable for card, the typed amount otherwise.
std::int64_t receivedCentsOf(const PayScreenState &state, std::int64_t payableCents);

// "收款成功", "收款成功 · 找零 1,50 €", with the fiscal warning after it when there is one.
QString settleSuccessText(const CurrencyFormat &format, PayMethod method, std::int64_t payableCents,
                          std::int64_t receivedCents, const std::optional<QString> &fiscalWarning);

// What the pay screen says as it goes back because the table's order went elsewhere, as the
// host told it went: "该桌已在其他收银台结账", "该桌已撤单", or, untold, "该桌已结账或撤单".
QString goneOrderText(std::optional<TicketEnd> end);

// The two characters of a dish's avatar; "?" for an empty name.
QString dishAvatarText(const QString &name);

} // namespace station
