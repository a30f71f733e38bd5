#pragma once

#include "station/codec/Converter.h"
#include "station/codec/GbkEncodeBuffer.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace station::codec {

// Text to GBK bytes. There is exactly one, GbkEncoder::instance() (also gbkCodec().encoder());
// it holds nothing, and convert() is gbkEncode().
class GbkEncoder final : public Converter<std::u16string_view, std::vector<std::uint8_t>>
{
public:
    static const GbkEncoder &instance() noexcept { return s_instance; }

    std::vector<std::uint8_t> convert(std::u16string_view text) const override;

private:
    constexpr GbkEncoder() = default;

    static const GbkEncoder s_instance;
};

// The two bytes written for every character without a GBK code, for a surrogate pair (one
// replacement for the whole character) and for a lone surrogate half.
inline constexpr std::uint8_t kGbkReplacementLead = 0xA7;
inline constexpr std::uint8_t kGbkReplacementTrail = 0xF6;

// The GBK bytes of a whole text of UTF-16 code units; never fails. A unit up to 0x7F is its own
// byte; any other unit outside the surrogates is its two-byte code (lead then trail), or A7 F6
// when it has none. A surrogate half writes A7 F6 and also consumes the unit after it, so a
// character above U+FFFF becomes one A7 F6, and a lone half swallows the following unit.
// An empty text returns at once without building the table. From a QString qs:
// gbkEncode(std::u16string_view(QStringView(qs).utf16(), qs.size())).
std::vector<std::uint8_t> gbkEncode(std::u16string_view text);

// Fills buffer.bytes from index 0 with the bytes of the whole text and returns how many it wrote.
// buffer.size must be at least 2 * text.size() (gbkEncode() sizes it so).
std::int64_t gbkEncodeInto(GbkEncodeBuffer &buffer, std::u16string_view text);

} // namespace station::codec
