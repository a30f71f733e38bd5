/*
 * Refuses an out-of-range code before touching the text and appends the others as surrogate pairs.
 */
#include "station/codec/TextBuffer.h"

#include "station/codec/RangeError.h"

namespace station::codec {

void TextBuffer::appendOutsideBmp(std::int64_t code)
{
    if (code < 0 || code > kMaxCode)
        throw RangeError(code, 0, kMaxCode);
    const auto offset = static_cast<std::uint32_t>(code - 0x10000);
    // 0x1F600 leaves offset 0xF600, giving 0xD83D and then 0xDE00.
    m_text.push_back(static_cast<char16_t>(0xD800 + (offset >> 10)));
    m_text.push_back(static_cast<char16_t>(0xDC00 + (offset & 0x3FF)));
}

} // namespace station::codec
