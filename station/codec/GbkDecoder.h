#pragma once

#include "station/codec/Converter.h"
#include "station/codec/GbkDecodeState.h"

#include <cstdint>
#include <span>
#include <string>

namespace station::codec {

// GBK byte values to text, strictly: malformed input throws FormatError, never a replacement
// character. Holds nothing; every decoder decodes alike, and convert() is gbkDecode().
class GbkDecoder final : public Converter<std::span<const std::int64_t>, std::u16string>
{
public:
    std::u16string convert(std::span<const std::int64_t> bytes) const override;
    std::u16string convert(std::span<const std::uint8_t> bytes) const;
};

// The text of a whole list of byte values. A value 0..127 is that character; a larger one is a
// lead byte that takes the next element as its trail byte (its low eight bits), and the pair's
// code, lead * 256 + trail with the lead taken whole, is looked up in gbkToUnicodeTable(). The
// pair FE FF yields nothing.
// Throws FormatError "Bad GBK encoding 0x<code in lower-case hex>" (source the code, no offset)
// for a code the table lacks, "Unfinished GBK octet sequence" (source the input, offset its
// length) for a lead byte as the last element, and RangeError for a negative value outside the
// trail position. Nothing is returned on failure.
std::u16string gbkDecode(std::span<const std::int64_t> bytes);
std::u16string gbkDecode(std::span<const std::uint8_t> bytes);

// Decodes the elements start .. end - 1 into state.textBuffer; a lead byte at end - 1 is parked
// in state.pendingLead. Throws the missing-code FormatError and the RangeError of gbkDecode(),
// and std::out_of_range unless 0 <= start and end <= bytes.size().
void gbkDecodePairs(GbkDecodeState &state, std::span<const std::int64_t> bytes, std::int64_t start,
                    std::int64_t end);
void gbkDecodePairs(GbkDecodeState &state, std::span<const std::uint8_t> bytes, std::int64_t start,
                    std::int64_t end);

// Throws the unfinished-sequence FormatError (offset end) when state holds a pending lead byte.
void gbkDecodeEnd(const GbkDecodeState &state, std::span<const std::int64_t> bytes,
                  std::int64_t end);
void gbkDecodeEnd(const GbkDecodeState &state, std::span<const std::uint8_t> bytes,
                  std::int64_t end);

// How many leading elements of bytes[0 .. end - 1] lie in 0..127 (whole values: -1 and 0x141
// end the run); end itself when all do, and end when end <= 0, without reading. Throws
// std::out_of_range when end > bytes.size().
std::int64_t asciiPrefixLength(std::span<const std::int64_t> bytes, std::int64_t end);
std::int64_t asciiPrefixLength(std::span<const std::uint8_t> bytes, std::int64_t end);

} // namespace station::codec
