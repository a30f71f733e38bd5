/*
 * Decodes GBK values to text through templates shared by the byte and the 64-bit integer
 * overloads. decode() first measures the leading ASCII run and returns at once if that is the
 * whole input. Otherwise it seeds a buffer with the run, lets decodePairs() go on from there, and
 * calls decodeEnd() to reject a lead byte left over at the end. The text is taken from the buffer
 * only after both have passed.
 */
#include "station/codec/GbkDecoder.h"

#include "station/codec/FormatError.h"
#include "station/codec/GbkToUnicodeTable.h"

#include <charconv>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace station::codec {

namespace {

constexpr std::int64_t kByteOrderMarkCode = 0xFEFF;

template <typename T> void checkEnd(std::span<const T> bytes, std::int64_t end)
{
    if (end > static_cast<std::int64_t>(bytes.size()))
        throw std::out_of_range("end index " + std::to_string(end) + " past the input of " +
                                std::to_string(bytes.size()) + " elements");
}

[[noreturn]] void throwBadCode(std::int64_t code)
{
    // A signed hex form: a lead so large that lead * 256 wraps shows with a minus sign, as the
    // code it is compared as.
    char digits[24];
    // 24 characters are enough: a 64-bit value needs at most 16 hex digits and a minus sign.
    const auto result = std::to_chars(digits, digits + sizeof digits, code, 16);
    throw FormatError("Bad GBK encoding 0x" + std::string(digits, result.ptr), code, std::nullopt);
}

template <typename T> std::int64_t asciiPrefix(std::span<const T> bytes, std::int64_t end)
{
    // Comes before the size check, so a zero or negative end is handed back without reading
    // anything.
    if (end <= 0)
        return end;
    checkEnd(bytes, end);
    const T *const data = bytes.data();
    std::int64_t i = 0;
    if constexpr (std::is_same_v<T, std::uint8_t>) {
        // Eight bytes per step while none has its top bit set.
        for (; i + 8 <= end; i += 8) {
            std::uint64_t word;
            std::memcpy(&word, data + i, sizeof word);
            // Only asks whether some top bit is set, so byte order does not matter. The loop below
            // then finds the exact place: with the first high byte at index 10 of 16, the second
            // block breaks at i = 8 and the loop returns 10.
            if (word & 0x8080808080808080ULL)
                break;
        }
    }
    for (; i < end; ++i) {
        const auto value = static_cast<std::int64_t>(data[i]);
        // One test for both ends of the range: -1 masks to 127 and 0x141 to 0x41, so both differ
        // and end the run.
        if (value != (value & 0x7F))
            return i;
    }
    return end;
}

template <typename T>
void decodePairs(GbkDecodeState &state, std::span<const T> bytes, std::int64_t start,
                 std::int64_t end)
{
    if (start < 0)
        throw std::out_of_range("start index " + std::to_string(start) + " is negative");
    checkEnd(bytes, end);
    const T *const data = bytes.data();
    TextBuffer &out = state.textBuffer;
    // Fetched on the first pair that needs a look-up, so that ASCII, FE FF pairs and early
    // failures leave the table unbuilt.
    const GbkToUnicodeTable *table = nullptr;
    std::int64_t i = start;
    while (i < end) {
        const auto value = static_cast<std::int64_t>(data[i]);
        // Negative values take this branch too and go to appendCode(), so they are never treated
        // as a lead.
        if (value <= 0x7F) {
            out.appendCode(value);
            ++i;
            continue;
        }
        // A lead without a trail is only parked here; decodeEnd() turns it into an error. No later
        // decodePairs() call reads it back to join it with its first element.
        if (i + 1 == end) {
            state.pendingLead = value;
            return;
        }
        // Only the trail is cut to eight bits; the lead stays whole. Lead 0xB9 with trail 0x1AC
        // gives 0xB9AC, while lead 0x1B9 with trail 0xAC gives 0x1B9AC and is not mistaken for
        // 0xB9AC.
        const auto trail = static_cast<std::uint64_t>(data[i + 1]) & 0xFF;
        // Unsigned arithmetic: a huge lead wraps instead of overflowing.
        const auto code =
            static_cast<std::int64_t>((static_cast<std::uint64_t>(value) << 8) + trail);
        i += 2;
        if (code == kByteOrderMarkCode)
            continue;
        if (table == nullptr)
            table = &gbkToUnicodeTable();
        const std::optional<char16_t> character = table->lookup(code);
        if (!character)
            throwBadCode(code);
        out.appendCode(*character);
    }
}

template <typename T>
void decodeEnd(const GbkDecodeState &state, std::span<const T> bytes, std::int64_t end)
{
    // A parked lead is above 0x7F, so it cannot be confused with the -1 that means none.
    if (state.pendingLead < 0)
        return;
    // Elements are widened to 64 bits so that both overloads report the same source type. The
    // offset is one past the lead: 2 for the input 41 B9.
    throw FormatError("Unfinished GBK octet sequence",
                      std::vector<std::int64_t>(bytes.begin(), bytes.end()), end);
}

template <typename T> std::u16string decode(std::span<const T> bytes)
{
    const auto end = static_cast<std::int64_t>(bytes.size());
    const std::int64_t prefix = asciiPrefix(bytes, end);
    std::u16string head(bytes.begin(), bytes.begin() + prefix);
    // Empty input does not return here; it passes through the steps below, which find nothing to
    // decode, and ends as empty text.
    if (prefix > 0 && prefix == end)
        return head;
    TextBuffer buffer(std::move(head));
    // A value makes at most one code unit, so this is the only allocation.
    buffer.reserve(bytes.size());
    GbkDecodeState state{buffer, -1};
    decodePairs(state, bytes, prefix, end);
    decodeEnd(state, bytes, end);
    return buffer.takeText();
}

} // namespace

std::u16string GbkDecoder::convert(std::span<const std::int64_t> bytes) const
{
    return gbkDecode(bytes);
}

std::u16string GbkDecoder::convert(std::span<const std::uint8_t> bytes) const
{
    return gbkDecode(bytes);
}

std::u16string gbkDecode(std::span<const std::int64_t> bytes)
{
    return decode(bytes);
}

std::u16string gbkDecode(std::span<const std::uint8_t> bytes)
{
    return decode(bytes);
}

void gbkDecodePairs(GbkDecodeState &state, std::span<const std::int64_t> bytes, std::int64_t start,
                    std::int64_t end)
{
    decodePairs(state, bytes, start, end);
}

void gbkDecodePairs(GbkDecodeState &state, std::span<const std::uint8_t> bytes, std::int64_t start,
                    std::int64_t end)
{
    decodePairs(state, bytes, start, end);
}

void gbkDecodeEnd(const GbkDecodeState &state, std::span<const std::int64_t> bytes,
                  std::int64_t end)
{
    decodeEnd(state, bytes, end);
}

void gbkDecodeEnd(const GbkDecodeState &state, std::span<const std::uint8_t> bytes,
                  std::int64_t end)
{
    decodeEnd(state, bytes, end);
}

std::int64_t asciiPrefixLength(std::span<const std::int64_t> bytes, std::int64_t end)
{
    return asciiPrefix(bytes, end);
}

std::int64_t asciiPrefixLength(std::span<const std::uint8_t> bytes, std::int64_t end)
{
    return asciiPrefix(bytes, end);
}

} // namespace station::codec
