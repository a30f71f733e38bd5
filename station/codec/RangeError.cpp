/*
 * Formats the bounds and the refused value into the message and keeps all three as numbers for the
 * accessors.
 */
#include "station/codec/RangeError.h"

#include <string>

namespace station::codec {

RangeError::RangeError(std::int64_t value, std::int64_t min, std::int64_t max)
    : std::range_error("Invalid value: Not in inclusive range " + std::to_string(min) + ".." +
                       std::to_string(max) + ": " + std::to_string(value)),
      m_value(value), m_min(min), m_max(max)
{
}

} // namespace station::codec
