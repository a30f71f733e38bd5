/*
 * Checks the codec object that joins the GBK encoder and decoder. The codec and its encoder are
 * shared single objects while a decoder is a new object per request, so the tests compare
 * addresses first and results afterwards. The last test reuses one decoder after a failure to show
 * that its conversions are independent.
 */
#include "station/codec/GbkCodec.h"

#include <gtest/gtest.h>

#include <vector>

using namespace station::codec;

namespace {

TEST(GbkCodec, isOneSharedInstance)
{
    EXPECT_EQ(&gbkCodec(), &gbkCodec());
    EXPECT_TRUE(gbkCodecMade());
}

TEST(GbkCodec, encoderIsTheOneConstantEncoder)
{
    const GbkCodec &codec = gbkCodec();
    EXPECT_EQ(&codec.encoder(), &codec.encoder());
    EXPECT_EQ(&codec.encoder(), &GbkEncoder::instance());
    const std::u16string text = u"Mesa 3 · 宫保鸡丁 x2 ñ";
    EXPECT_EQ(codec.encode(text), codec.encoder().convert(text));
    EXPECT_EQ(codec.encode(text), gbkEncode(text));
}

TEST(GbkCodec, everyDecoderIsNewAndDecodesAlike)
{
    const GbkCodec &codec = gbkCodec();
    const auto first = codec.decoder();
    const auto second = codec.decoder();
    EXPECT_NE(first.get(), second.get());
    EXPECT_NE(dynamic_cast<const GbkDecoder *>(first.get()), nullptr);

    const std::vector<std::int64_t> good = {0x41, 0xB3, 0xF8, 0xB4, 0xF2};
    EXPECT_EQ(first->convert(good), u"A厨打");
    EXPECT_EQ(second->convert(good), first->convert(good));
    EXPECT_EQ(codec.decode(good), first->convert(good));

    // 0x41 passes as A, then 0x80 and 0x40 form the code 0x80 * 256 + 0x40 = 0x8040, which has no
    // character.
    const std::vector<std::int64_t> bad = {0x41, 0x80, 0x40};
    std::string messages[2];
    for (int i = 0; i < 2; ++i) {
        try {
            (i == 0 ? first : second)->convert(bad);
        } catch (const FormatError &e) {
            messages[i] = e.message();
        }
    }
    EXPECT_EQ(messages[0], "Bad GBK encoding 0x8040");
    EXPECT_EQ(messages[0], messages[1]);
}

TEST(GbkCodec, decoderKeepsNoPendingLeadBetweenConversions)
{
    const auto decoder = gbkCodec().decoder();
    EXPECT_THROW(decoder->convert(std::vector<std::int64_t>{0xB0}), FormatError);
    // A trail byte alone would pair with a lead byte left over from the call before.
    EXPECT_EQ(decoder->convert(std::vector<std::int64_t>{0x41}), u"A");
    // 0xA1 is itself a lead byte, so alone it must fail; a 0xB0 kept from above would join it as
    // 0xB0A1 and decode without an error.
    EXPECT_THROW(decoder->convert(std::vector<std::int64_t>{0xA1}), FormatError);
}

} // namespace
