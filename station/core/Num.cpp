/*
 * Reads numbers from JSON or text and writes them back as text, keeping integer and real apart.
 * Both readers prefer a 64-bit integer and take a double for what does not fit one. toText sends
 * reals through doubleText, so a whole real keeps its ".0".
 */
#include "station/core/Num.h"

#include <charconv>
#include <cmath>

namespace station {

std::optional<Num> Num::fromJson(const Json &value)
{
    // is_number_integer is true for unsigned values too, so those are left to the next branch,
    // which checks their range before the cast.
    if (value.is_number_integer() && !value.is_number_unsigned())
        return integer(value.get<std::int64_t>());
    if (value.is_number_unsigned()) {
        auto u = value.get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(INT64_MAX))
            return integer(static_cast<std::int64_t>(u));
        return real(static_cast<double>(u));
    }
    if (value.is_number_float())
        return real(value.get<double>());
    return std::nullopt;
}

std::optional<Num> Num::parse(const QString &text)
{
    std::string s = text.trimmed().toStdString();
    if (s.empty())
        return std::nullopt;
    const char *begin = s.data();
    const char *end = s.data() + s.size();
    const char *digits = (*begin == '+') ? begin + 1 : begin;
    // from_chars takes a minus of its own; after a plus there may be none ("+-5" is no number).
    if (digits != begin && digits != end && *digits == '-')
        return std::nullopt;
    std::int64_t i = 0;
    auto [p, ec] = std::from_chars(digits, end, i);
    // The whole text must be used up: "10.5" stops at the point and 9223372036854775808 is out of
    // range, so both go on to the double.
    if (ec == std::errc() && p == end && digits != end)
        return integer(i);
    double d = 0;
    auto [q, ec2] = std::from_chars(digits, end, d);
    // from_chars also reads "inf" and "nan"; isfinite turns them away.
    if (ec2 == std::errc() && q == end && std::isfinite(d))
        return real(d);
    return std::nullopt;
}

QString doubleText(double value)
{
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-Infinity") : QStringLiteral("Infinity");
    char buf[64];
    const double magnitude = std::fabs(value);
    if (magnitude == 0 || (magnitude >= 1e-6 && magnitude < 1e21)) {
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
        (void)ec;
        QString text = QString::fromLatin1(buf, end - buf);
        // The fixed form writes a whole value without a point: 21 gives "21", then "21.0".
        if (value == std::trunc(value))
            text += QStringLiteral(".0");
        return text;
    }
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    (void)ec;
    // to_chars writes at least two exponent digits ("1e-07"); the short form has no padding.
    std::string text(buf, end);
    const auto e = text.find('e');
    std::string mantissa = text.substr(0, e);
    char sign = text[e + 1];
    std::string digits = text.substr(e + 2);
    // "07" becomes "7", and at least one digit is left.
    while (digits.size() > 1 && digits.front() == '0')
        digits.erase(0, 1);
    return QString::fromStdString(mantissa + "e" + sign + digits);
}

QString Num::toText() const
{
    if (m_integer)
        return QString::number(m_int);
    return doubleText(m_real);
}

} // namespace station
