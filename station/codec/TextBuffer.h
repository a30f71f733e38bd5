#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace station::codec {

// A growing UTF-16 text that characters are appended to by code; codes outside
// 0..0x10FFFF are refused with a RangeError.
class TextBuffer
{
public:
    static constexpr std::int64_t kMaxCode = 0x10FFFF;

    TextBuffer() = default;
    explicit TextBuffer(std::u16string initial) : m_text(std::move(initial)) {}

    void appendCode(std::int64_t code)
    {
        if (static_cast<std::uint64_t>(code) <= 0xFFFF)
            m_text.push_back(static_cast<char16_t>(code));
        else
            appendOutsideBmp(code);
    }
    void append(std::u16string_view text) { m_text.append(text); }
    void reserve(std::size_t codeUnits) { m_text.reserve(codeUnits); }

    const std::u16string &text() const noexcept { return m_text; }
    std::u16string takeText() noexcept { return std::move(m_text); }

private:
    void appendOutsideBmp(std::int64_t code);

    std::u16string m_text;
};

} // namespace station::codec
