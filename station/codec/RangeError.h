#pragma once

#include <cstdint>
#include <stdexcept>

namespace station::codec {

// A value outside the inclusive range an operation accepts, such as a negative character code.
// what() reads "Invalid value: Not in inclusive range 0..1114111: -1".
class RangeError : public std::range_error
{
public:
    RangeError(std::int64_t value, std::int64_t min, std::int64_t max);

    std::int64_t value() const noexcept { return m_value; }
    std::int64_t min() const noexcept { return m_min; }
    std::int64_t max() const noexcept { return m_max; }

private:
    std::int64_t m_value;
    std::int64_t m_min;
    std::int64_t m_max;
};

} // namespace station::codec
