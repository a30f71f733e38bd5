#pragma once

// The integer a text id is stored as: an integer literal gives its value, any other text its
// 30-bit hash. The same text gives the same integer on every station and in every run.

#include <cstdint>
#include <string_view>

#include <QString>

namespace station {

std::int64_t integerIdOf(const QString &text);
std::int64_t integerIdOf(std::string_view utf8);

} // namespace station
