#pragma once

// The integer a text id is stored as: an integer literal gives its value, any other text its
// 30-bit hash. The same text gives the same integer on every station and in every run.

#include <cstdint>
#include <string_view>

#include <QString>

namespace station {

std::int64_t integerIdOf(const QString &text);
std::int64_t integerIdOf(std::string_view utf8);
// The hash step alone (Jenkins' one-at-a-time over UTF-16 code units, cut to 30 bits, 0 made 1):
// for texts that must be hashed even when they read as a number, such as the job number 007.
std::int64_t textHash30(const QString &text);

} // namespace station
