#include "station/codec/GbkEncoder.h"

#include "station/codec/UnicodeToGbkTable.h"

#include <cassert>
#include <cstring>

namespace station::codec {

static_assert(UnicodeToGbkTable::kReplacement == (kGbkReplacementLead << 8 | kGbkReplacementTrail));

constinit const GbkEncoder GbkEncoder::s_instance;

std::vector<std::uint8_t> GbkEncoder::convert(std::u16string_view text) const
{
    return gbkEncode(text);
}

std::vector<std::uint8_t> gbkEncode(std::u16string_view text)
{
    if (text.empty())
        return {};
    GbkEncodeBuffer buffer(2 * text.size());
    const auto written = static_cast<std::size_t>(gbkEncodeInto(buffer, text));
    return std::vector<std::uint8_t>(buffer.bytes.get(), buffer.bytes.get() + written);
}

namespace {

// Eight code units at a time while they are all ASCII; returns how many it copied.
std::size_t copyAsciiBlocks(const char16_t *units, std::size_t count, std::uint8_t *out)
{
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        std::uint64_t low, high;
        std::memcpy(&low, units + i, sizeof low);
        std::memcpy(&high, units + i + 4, sizeof high);
        if ((low | high) & 0xFF80FF80FF80FF80ULL)
            break;
        for (std::size_t k = 0; k < 8; ++k)
            out[i + k] = static_cast<std::uint8_t>(units[i + k]);
    }
    return i;
}

} // namespace

std::int64_t gbkEncodeInto(GbkEncodeBuffer &buffer, std::u16string_view text)
{
    assert(buffer.size >= 2 * text.size());
    std::uint8_t *const out = buffer.bytes.get();
    const char16_t *const units = text.data();
    const std::size_t count = text.size();
    const auto isSurrogate = [](std::uint32_t unit) { return unit - 0xD800 < 0x800; };

    // Up to the first unit that needs the table: a text of ASCII and surrogates alone never
    // builds it.
    std::size_t i = copyAsciiBlocks(units, count, out);
    std::size_t written = i;
    while (i < count) {
        const char16_t unit = units[i];
        if (isSurrogate(unit)) {
            out[written] = kGbkReplacementLead;
            out[written + 1] = kGbkReplacementTrail;
            written += 2;
            i += 2;
        } else if (unit <= 0x7F) {
            out[written++] = static_cast<std::uint8_t>(unit);
            ++i;
        } else {
            break;
        }
    }
    if (i >= count)
        return static_cast<std::int64_t>(written);

    // From here without branches on the kind of character, which mixed text would mispredict:
    // the table gives two bytes for every unit (see UnicodeToGbkTable), both are stored, and an
    // ASCII unit advances by one so that the next store overwrites its second byte. That store
    // stays inside the buffer: before the unit at index i at most 2i bytes are written, so
    // index written + 1 <= 2i + 1 < 2 * count.
    const UnicodeToGbkTable &table = unicodeToGbkTable();
    const auto encodeUnit = [&](std::uint32_t unit) {
        const std::uint16_t pair = table.written(static_cast<char16_t>(unit));
        out[written] = static_cast<std::uint8_t>(pair >> 8);
        out[written + 1] = static_cast<std::uint8_t>(pair);
        // 1 + (unit >= 0x80), as a shift: written as a comparison, the compiler branches on it.
        written += 1 + ((unit + 0xFF80) >> 16);
    };
    while (i < count) {
        // Two units per round while neither is a surrogate.
        if (i + 1 < count) {
            const std::uint32_t first = units[i], second = units[i + 1];
            if (!(isSurrogate(first) | isSurrogate(second))) {
                encodeUnit(first);
                encodeUnit(second);
                i += 2;
                continue;
            }
        }
        const std::uint32_t unit = units[i];
        if (isSurrogate(unit)) {
            out[written] = kGbkReplacementLead;
            out[written + 1] = kGbkReplacementTrail;
            written += 2;
            i += 2;
        } else {
            encodeUnit(unit);
            ++i;
        }
    }
    return static_cast<std::int64_t>(written);
}

} // namespace station::codec
