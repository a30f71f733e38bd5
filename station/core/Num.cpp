#include "station/core/Num.h"

#include <charconv>
#include <cmath>

namespace station {

std::optional<Num> Num::fromJson(const Json &value)
{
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
    std::int64_t i = 0;
    auto [p, ec] = std::from_chars(digits, end, i);
    if (ec == std::errc() && p == end && digits != end)
        return integer(i);
    double d = 0;
    auto [q, ec2] = std::from_chars(digits, end, d);
    if (ec2 == std::errc() && q == end && std::isfinite(d))
        return real(d);
    return std::nullopt;
}

QString Num::toText() const
{
    if (m_integer)
        return QString::number(m_int);
    if (std::isfinite(m_real) && m_real == std::trunc(m_real) && std::fabs(m_real) < 1e15)
        return QString::number(m_real, 'f', 1);
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, m_real);
    (void)ec;
    return QString::fromLatin1(buf, end - buf);
}

} // namespace station
