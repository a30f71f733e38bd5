#include "station/fiscal/SpanishTaxId.h"

#include "station/fiscal/FiscalText.h"

namespace station {

namespace {

// The letter of a DNI or NIE number modulo 23.
constexpr char kNifLetters[] = "TRWAGMYFPDXBNJZSQVHLCKE";
// The letter an entity's control digit stands for.
constexpr char kCifLetters[] = "JABCDEFGHI";

bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

bool isUpperLetter(QChar c)
{
    return c >= QLatin1Char('A') && c <= QLatin1Char('Z');
}

bool allDigits(QStringView text)
{
    for (QChar c : text)
        if (!isDigit(c))
            return false;
    return !text.isEmpty();
}

char nifLetterOf(int number)
{
    return kNifLetters[number % 23];
}

// The entity's control digit over its seven digits: the digits in even places summed, those in
// odd places doubled with the digits of each double summed, and ten less the last digit.
int cifControlDigit(QStringView digits)
{
    int sum = 0;
    for (int i = 0; i < 7; ++i) {
        const int d = digits[i].unicode() - '0';
        if (i % 2 == 1) {
            sum += d;
        } else {
            const int doubled = 2 * d;
            sum += doubled / 10 + doubled % 10;
        }
    }
    return (10 - sum % 10) % 10;
}

TaxIdCheck checkCif(const QString &id)
{
    const QChar kind = id[0];
    const QStringView digits = QStringView(id).mid(1, 7);
    if (!QStringLiteral("ABCDEFGHJNPQRSUVW").contains(kind) || !allDigits(digits))
        return TaxIdCheck::wrongForm;
    const QChar control = id[8];
    if (!isDigit(control) && !isUpperLetter(control))
        return TaxIdCheck::wrongForm;
    const int expected = cifControlDigit(digits);
    // Companies (A, B) and a few others end in the digit; public bodies, associations of other
    // countries and the like in the letter; the rest may use either.
    const bool digitOnly = QStringLiteral("ABEH").contains(kind);
    const bool letterOnly = QStringLiteral("NPQRSW").contains(kind);
    const bool digitMatches = control.unicode() == '0' + expected;
    const bool letterMatches = control.unicode() == kCifLetters[expected];
    if (isDigit(control))
        return digitMatches && !letterOnly ? TaxIdCheck::valid : TaxIdCheck::wrongControl;
    return letterMatches && !digitOnly ? TaxIdCheck::valid : TaxIdCheck::wrongControl;
}

} // namespace

TaxIdCheck checkSpanishTaxId(const QString &taxId)
{
    const QString id = trimFiscalText(taxId);
    if (id.isEmpty())
        return TaxIdCheck::empty;
    if (id.size() != 9)
        return TaxIdCheck::wrongForm;
    const QChar first = id[0];
    const QChar last = id[8];
    if (isDigit(first)) {
        // DNI: eight digits and the letter of the number.
        if (!allDigits(QStringView(id).left(8)) || !isUpperLetter(last))
            return TaxIdCheck::wrongForm;
        return last.unicode() == nifLetterOf(id.left(8).toInt()) ? TaxIdCheck::valid
                                                                 : TaxIdCheck::wrongControl;
    }
    if (first == QLatin1Char('X') || first == QLatin1Char('Y') || first == QLatin1Char('Z') ||
        first == QLatin1Char('K') || first == QLatin1Char('L') || first == QLatin1Char('M')) {
        // NIE (X, Y, Z stand for 0, 1, 2 before the seven digits) and the NIF of a person
        // without a DNI (K, L, M before seven digits): the letter of the number.
        if (!allDigits(QStringView(id).mid(1, 7)) || !isUpperLetter(last))
            return TaxIdCheck::wrongForm;
        int number = id.mid(1, 7).toInt();
        if (first == QLatin1Char('Y'))
            number += 10000000;
        else if (first == QLatin1Char('Z'))
            number += 20000000;
        return last.unicode() == nifLetterOf(number) ? TaxIdCheck::valid : TaxIdCheck::wrongControl;
    }
    return checkCif(id);
}

} // namespace station
