#pragma once

// The GBK text codec of the kitchen printers: text in UTF-16 code units to GBK bytes, whose
// two-byte codes are those of GB18030-2000, and GBK bytes back to text.
//
//     #include "station/codec/GbkCodec.h"
//     std::vector<std::uint8_t> bytes = station::codec::gbkCodec().encode(u"宫保鸡丁");
//
// Encoding never fails: a character without a code, and any character above U+FFFF, becomes
// A7 F6. Decoding is strict and throws FormatError (or RangeError for a negative value).

#include "station/codec/Codec.h"
#include "station/codec/FormatError.h"
#include "station/codec/GbkDecoder.h"
#include "station/codec/GbkEncoder.h"
#include "station/codec/RangeError.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace station::codec {

// The process's one GBK codec, reached through gbkCodec(). It holds nothing: its encoder is the
// constant GbkEncoder, and every decoder() is a new GbkDecoder.
class GbkCodec final : public TextEncoding
{
public:
    const GbkEncoder &encoder() const noexcept override { return GbkEncoder::instance(); }
    std::unique_ptr<Decoder> decoder() const override;

    using TextEncoding::decode;
    std::u16string decode(std::span<const std::uint8_t> bytes) const;

private:
    friend const GbkCodec &gbkCodec();
    GbkCodec();
};

// The shared codec, made on the first call (which builds neither code table) and kept until
// the process ends; every call returns the same instance.
const GbkCodec &gbkCodec();

// Whether gbkCodec() has made the codec yet; for tests of what makes it.
bool gbkCodecMade() noexcept;

} // namespace station::codec
