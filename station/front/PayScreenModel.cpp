/*
 * Turns the cashier's key presses and pay method into cents, and decides what a confirm does with
 * them. The typed amount stays text while it is edited and is read as cents only when needed. Card
 * takes the payable in place of the typed text, so it gives no change and cannot fall short. The
 * rest builds the texts the screen shows.
 */
#include "station/front/PayScreenModel.h"

#include "station/hostlink/LinkMessages.h"

#include <cmath>
#include <string>

namespace station {

QString payMethodText(PayMethod method)
{
    // Cash leaves the switch and shares the last return, which also gives every path a value.
    switch (method) {
    case PayMethod::card:
        return settlePayMethodText(SalePayMethod::card);
    case PayMethod::mixed:
        return settlePayMethodText(SalePayMethod::mixed);
    case PayMethod::cash:
        break;
    }
    return settlePayMethodText(SalePayMethod::cash);
}

void PayScreenState::prefillTendered(std::int64_t payableCents)
{
    tendered = QString::fromStdString(formatCents(payableCents, "."));
}

void PayScreenState::selectPayMethod(PayMethod method, std::optional<std::int64_t> payableCents)
{
    payMethod = method;
    // Card overwrites whatever was typed; cash fills in the payable only when nothing is there, so
    // an amount already typed survives a press on cash. Mixed leaves the text alone.
    if (method == PayMethod::card || (method == PayMethod::cash && tendered.isEmpty()))
        prefillTendered(payableCents.value_or(0));
}

void PayScreenState::keypadInput(const QString &key)
{
    if (key == QLatin1String("C")) {
        tendered.clear();
        return;
    }
    if (key == QStringLiteral("⌫")) {
        tendered.chop(1);
        return;
    }
    const int dot = tendered.indexOf(QLatin1Char('.'));
    if (key == QLatin1String(".")) {
        // A second point is ignored. On an empty field the point becomes "0.", so the text starts
        // with a digit.
        if (dot < 0)
            tendered = tendered.isEmpty() ? QStringLiteral("0.") : tendered + QLatin1Char('.');
        return;
    }
    // isDigit also accepts digits of other scripts; the upper bound leaves just 0 to 9.
    if (key.size() != 1 || !key.at(0).isDigit() || key.at(0).unicode() > '9')
        return;
    // Two decimals are the limit. With "18.50" the point is at 2 and the size is 5, so 5 - 2 - 1 =
    // 2 and the digit is dropped. A prefilled amount with two decimals therefore takes no digit
    // until C or ⌫ makes room.
    if (dot >= 0 && tendered.size() - dot - 1 >= 2)
        return;
    // A lone zero is replaced, so 0 then 5 gives "5", not "05".
    if (tendered == QLatin1String("0")) {
        tendered = key;
        return;
    }
    // Whole units are bounded so that the amount always fits in cents.
    if (dot < 0 && tendered.size() >= kMaxTenderedWholeDigits)
        return;
    tendered += key;
}

std::int64_t PayScreenState::tenderedCents() const
{
    if (tendered.isEmpty())
        return 0;
    QString text = tendered;
    text.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    // QString::toDouble reads the C locale, whatever the station's locale is.
    const double units = text.toDouble(&ok);
    // The bound keeps the product with 100 at or below 1e17, well inside 64 bits.
    if (!ok || !std::isfinite(units) || std::fabs(units) > 1e15)
        return 0;
    // Rounded, not truncated: 0.29 * 100 is slightly below 29 in a double, and a plain cast would
    // lose a cent.
    return static_cast<std::int64_t>(std::llround(units * 100.0));
}

PaymentValues paymentValues(const PayScreenState &state, const OpenTableOrder &order)
{
    PaymentValues v;
    v.payableCents = order.subtotalCents();
    v.typedCents = state.payMethod == PayMethod::card ? v.payableCents : state.tenderedCents();
    // With 1850 payable, 2000 typed gives 150 change; 1000 typed gives 0, not a negative amount.
    v.changeCents = std::max<std::int64_t>(0, v.typedCents - v.payableCents);
    v.keypadEnabled = state.payMethod == PayMethod::cash;
    return v;
}

QString vatRowLabel(const VatSplitLine &group)
{
    const Num &rate = group.rate;
    const double value = rate.toDouble();
    // A rate read back as a real (10.0) is shown as the integer it is.
    const QString text = !rate.isInteger() && std::isfinite(value) && value == std::trunc(value) &&
                                 std::fabs(value) < 1e15
                             ? QString::number(static_cast<std::int64_t>(value))
                             : rate.toText();
    return QStringLiteral("含税 IVA ") + text + QLatin1Char('%');
}

ConfirmStep confirmStep(const PayScreenState &state, std::int64_t payableCents,
                        std::int64_t receivedCents)
{
    // The order matters: busy comes first, so a second press during a settle gives no message at
    // all. Mixed is turned away before the amounts are compared, and an exact cash amount passes.
    if (state.busy)
        return ConfirmStep::ignore;
    if (state.payMethod == PayMethod::mixed)
        return ConfirmStep::mixedUnavailable;
    if (state.payMethod == PayMethod::cash && receivedCents < payableCents)
        return ConfirmStep::insufficient;
    return ConfirmStep::settle;
}

std::int64_t receivedCentsOf(const PayScreenState &state, std::int64_t payableCents)
{
    return state.payMethod == PayMethod::card ? payableCents : state.tenderedCents();
}

QString settleSuccessText(const CurrencyFormat &format, PayMethod method, std::int64_t payableCents,
                          std::int64_t receivedCents, const std::optional<QString> &fiscalWarning)
{
    QString text = QStringLiteral("收款成功");
    if (method == PayMethod::cash && receivedCents > payableCents)
        text += QStringLiteral(" · 找零 ") +
                QString::fromStdString(formatMoney(format, receivedCents - payableCents));
    if (fiscalWarning)
        text += QStringLiteral(" · ") + *fiscalWarning;
    return text;
}

QString goneOrderText(std::optional<TicketEnd> end)
{
    // A settle of the pay screen's own is never told here; a void may be this station's own,
    // finished by the journal, which tells it.
    if (end == TicketEnd::settled)
        return QStringLiteral("该桌已在其他收银台结账");
    if (end == TicketEnd::voided)
        return QStringLiteral("该桌已撤单");
    return QStringLiteral("该桌已结账或撤单");
}

QString dishAvatarText(const QString &name)
{
    if (name.isEmpty())
        return QStringLiteral("?");
    // Two characters, not two UTF-16 units: a dish name may start with an emoji.
    int end = 0;
    // An emoji stored as a surrogate pair counts once: with a letter after it, end goes 0, 2, 3.
    // The bounds check keeps a lone high surrogate at the end of the name from reaching past it.
    for (int count = 0; count < 2 && end < name.size(); ++count)
        end += (name.at(end).isHighSurrogate() && end + 1 < name.size()) ? 2 : 1;
    return name.left(end);
}

} // namespace station
