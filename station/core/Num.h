#pragma once

// A number that remembers whether it was an integer or a real, so that 21 stays 21 and 10.5
// stays 10.5 wherever it is shown, stored or sent.

#include "station/core/Json.h"

#include <cstdint>
#include <optional>

#include <QString>

namespace station {

// The text form of a real number, the same on every station: shortest digits that read back
// to the same value, "2.0" for a whole number, exponent form ("1e-7", "1.5e+21") only below
// 1e-6 and from 1e21 on in magnitude.
QString doubleText(double value);

class Num
{
public:
    Num() = default;
    static Num integer(std::int64_t v)
    {
        Num n;
        n.m_integer = true;
        n.m_int = v;
        return n;
    }
    static Num real(double v)
    {
        Num n;
        n.m_integer = false;
        n.m_real = v;
        return n;
    }
    // A JSON number as it stands; anything else gives none.
    static std::optional<Num> fromJson(const Json &value);
    // An integer text, else a real text (surrounding blanks ignored); anything else gives none.
    static std::optional<Num> parse(const QString &text);

    bool isInteger() const { return m_integer; }
    std::int64_t intValue() const { return m_int; }
    double toDouble() const { return m_integer ? static_cast<double>(m_int) : m_real; }
    Json toJson() const { return m_integer ? Json(m_int) : Json(m_real); }
    // Locale-free text: "21", "10.5".
    QString toText() const;

    bool operator==(const Num &other) const
    {
        return m_integer == other.m_integer && (m_integer ? m_int == other.m_int : m_real == other.m_real);
    }

private:
    bool m_integer = true;
    std::int64_t m_int = 0;
    double m_real = 0;
};

} // namespace station
