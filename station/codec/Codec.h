#pragma once

#include "station/codec/Converter.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace station::codec {

// A pair of converters between a source and a target form. The encoder is shared and owned by
// the codec; every call of decoder() makes a new decoder that the caller owns.
template <typename EncodeIn, typename EncodeOut, typename DecodeIn, typename DecodeOut> class Codec
{
public:
    using Encoder = Converter<EncodeIn, EncodeOut>;
    using Decoder = Converter<DecodeIn, DecodeOut>;

    Codec() = default;
    Codec(const Codec &) = delete;
    Codec &operator=(const Codec &) = delete;
    virtual ~Codec() = default;

    virtual const Encoder &encoder() const noexcept = 0;
    virtual std::unique_ptr<Decoder> decoder() const = 0;

    EncodeOut encode(EncodeIn input) const { return encoder().convert(input); }
    DecodeOut decode(DecodeIn input) const { return decoder()->convert(input); }
};

// Text (UTF-16 code units) to byte values and back. The decoding side takes whole integers so
// that values outside 0..255 can reach it; see GbkDecoder for what they mean.
using TextEncoding = Codec<std::u16string_view, std::vector<std::uint8_t>,
                           std::span<const std::int64_t>, std::u16string>;

} // namespace station::codec
