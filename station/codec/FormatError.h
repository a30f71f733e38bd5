#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace station::codec {

// Malformed input to a decoder. what() is the message; source() is what failed to decode (a
// single code, or a copy of the whole input) and offset() an index into it, where there is one.
class FormatError : public std::runtime_error
{
public:
    using Source = std::variant<std::monostate, std::int64_t, std::vector<std::int64_t>>;

    FormatError(const std::string &message, Source source, std::optional<std::int64_t> offset);

    std::string message() const { return what(); }
    const Source &source() const noexcept { return m_source; }
    std::optional<std::int64_t> offset() const noexcept { return m_offset; }

private:
    Source m_source;
    std::optional<std::int64_t> m_offset;
};

} // namespace station::codec
