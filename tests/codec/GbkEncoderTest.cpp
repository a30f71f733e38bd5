/*
 * Pins down how UTF-16 text becomes GBK bytes, with A7 F6 standing in for whatever has no code. A
 * table of texts runs through the free function and the shared encoder, and loops then cover the
 * ASCII range and the single code units. The buffer tests call the inner step that fills a
 * preallocated array and returns the number of bytes used, which is where the rule of two bytes
 * per code unit matters.
 */
#include "CodecTestSupport.h"

#include "station/codec/GbkEncoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace station::codec;
using namespace station::codec::test;

namespace {

struct EncodeCase
{
    const char *name;
    std::u16string text;
    // Expected bytes as upper-case hex pairs with a space between them, the form hex() gives.
    const char *bytes;
};

// A surrogate of either kind takes the unit after it along and yields one replacement, whether or
// not the two form a valid pair: {0xD800, x, y} becomes A7 F6 79, and the x is lost. At the end of
// the text it yields a replacement alone. Some codes are reached from two characters, as FE 50 is
// from U+2E81 and U+E815.
const std::vector<EncodeCase> kEncodeCases = {
    {"empty", u"", ""},
    {"ascii", u"ABC", "41 42 43"},
    {"nul", std::u16string(1, u'\0'), "00"},
    {"delete", u"\x7F", "7F"},
    {"chinese", u"中文", "D6 D0 CE C4"},
    {"kitchenPrint", u"厨打", "B3 F8 B4 F2"},
    {"eAcute", u"é", "A8 A6"},
    {"uAcute", u"ú", "A8 B2"},
    {"middleDot", u"\u00B7", "A1 A4"},
    {"euro", u"\u20AC", "A2 E3"},
    {"emDash", u"\u2014", "A1 AA"},
    {"fullwidthYen", u"\uFFE5", "A3 A4"},
    {"currencySign", u"\u00A4", "A1 E8"},
    {"ideographicSpace", u"\u3000", "A1 A1"},
    {"nTilde", u"ñ", "A7 F6"},
    {"capitalNTilde", u"Ñ", "A7 F6"},
    {"invertedQuestion", u"¿", "A7 F6"},
    {"invertedExclamation", u"¡", "A7 F6"},
    {"pound", u"£", "A7 F6"},
    {"replacementCharacter", u"\uFFFD", "A7 F6"},
    {"firstUnitAboveAscii", u"\u0080", "A7 F6"},
    {"byteOrderMark", u"\uFEFF", "A7 F6"},
    {"nandu", u"Ñandú", "A7 F6 61 6E 64 A8 B2"},
    {"radicalFE50", u"\u2E81", "FE 50"},
    {"privateUseAliasFE50", u"\uE815", "FE 50"},
    {"privateUseStandardFE51", u"\uE816", "FE 51"},
    {"extensionAFE9F", u"\u4DAE", "FE 9F"},
    {"privateUseAliasFE9F", u"\uE863", "FE 9F"},
    {"privateUseA8BC", u"\uE7C7", "A8 BC"},
    {"mWithAcuteOf2005", u"\u1E3F", "A7 F6"},
    {"privateUseOfReplacement", u"\uE7B3", "A7 F6"},
    {"firstUserDefined", u"\uE000", "AA A1"},
    {"aboveBmp", u"\U0001F600", "A7 F6"},
    {"aboveBmpBetweenLetters", u"a\U0001F600b", "61 A7 F6 62"},
    {"twoCharactersAboveBmp", u"\U00020000\U0001F600", "A7 F6 A7 F6"},
    {"loneHighSwallowsNext", {0xD800, u'x', u'y'}, "A7 F6 79"},
    {"loneLowSwallowsNext", {u'a', 0xDC00, u'\u4E2D', u'b'}, "61 A7 F6 62"},
    {"loneHighAtEnd", {u'a', 0xD800}, "61 A7 F6"},
    {"loneLowAtEnd", {0xDFFF}, "A7 F6"},
    {"reversedPair", {0xDC00, 0xD800}, "A7 F6"},
};

class GbkEncodeCases : public testing::TestWithParam<EncodeCase>
{
};

TEST_P(GbkEncodeCases, encodesAsExpected)
{
    const EncodeCase &c = GetParam();
    EXPECT_EQ(hex(gbkEncode(c.text)), c.bytes) << units(c.text);
    EXPECT_EQ(hex(GbkEncoder::instance().convert(c.text)), c.bytes);
}

INSTANTIATE_TEST_SUITE_P(Encoder, GbkEncodeCases, testing::ValuesIn(kEncodeCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(GbkEncoder, everyAsciiTextIsItsOwnBytes)
{
    std::u16string text;
    std::vector<std::uint8_t> expected;
    for (char16_t u = 0; u < 0x80; ++u) {
        text.push_back(u);
        expected.push_back(static_cast<std::uint8_t>(u));
    }
    EXPECT_EQ(gbkEncode(text), expected);
}

// The text has 12 characters, each a single code unit with a code of its own, so 24 bytes are
// expected.
TEST(GbkEncoder, charactersWithCodesTakeExactlyTwoBytesEach)
{
    const std::u16string text = u"宫保鸡丁麻婆豆腐€—·￥";
    EXPECT_EQ(gbkEncode(text).size(), 2 * text.size());
}

TEST(GbkEncoder, neverWritesMoreThanTwoBytesPerCodeUnit)
{
    // Every code unit alone, and each one after a high surrogate.
    for (std::uint32_t u = 0; u <= 0xFFFF; ++u) {
        const std::u16string one(1, static_cast<char16_t>(u));
        // This bound is what lets a buffer of twice the text length hold the result; a longer
        // output for some unit would overrun it.
        ASSERT_LE(gbkEncode(one).size(), 2u) << u;
        // After a high surrogate the second unit has no influence: an ordinary letter is swallowed
        // just like a matching low surrogate.
        const std::u16string afterHigh = {0xD83D, static_cast<char16_t>(u)};
        ASSERT_EQ(hex(gbkEncode(afterHigh)), "A7 F6") << u;
    }
}

// Copies the whole buffer, including the part the encoder did not fill, so a stray write behind
// the result becomes visible.
std::vector<std::uint8_t> contents(const GbkEncodeBuffer &buffer)
{
    return {buffer.bytes.get(), buffer.bytes.get() + buffer.size};
}

// The work buffer is sized for the worst case and filled from index 0 without gaps.
TEST(GbkEncodeBuffer, asciiUsesOneByteOfTwo)
{
    const std::u16string text = u"Mesa 12";
    GbkEncodeBuffer buffer(2 * text.size());
    // The filler 0xEE marks untouched bytes. Seven ASCII letters use 7 of the 14 bytes, so seven
    // fillers must remain.
    std::fill_n(buffer.bytes.get(), buffer.size, 0xEE);
    EXPECT_EQ(gbkEncodeInto(buffer, text), static_cast<std::int64_t>(text.size()));
    EXPECT_EQ(hex(contents(buffer)), "4D 65 73 61 20 31 32 EE EE EE EE EE EE EE");
}

TEST(GbkEncodeBuffer, nonAsciiFillsTheBufferExactly)
{
    const std::u16string text = u"中文é\uFFFD";
    GbkEncodeBuffer buffer(2 * text.size());
    std::fill_n(buffer.bytes.get(), buffer.size, 0xEE);
    EXPECT_EQ(gbkEncodeInto(buffer, text), static_cast<std::int64_t>(2 * text.size()));
    EXPECT_EQ(hex(contents(buffer)), "D6 D0 CE C4 A8 A6 A7 F6");
}

// Two code units reserve four bytes, but the surrogate pair yields one replacement. The returned 2
// is the real length, and gbkEncode hands out just that part.
TEST(GbkEncodeBuffer, characterAboveBmpWritesOneReplacementIntoFourBytes)
{
    const std::u16string text = u"\U0001F600";
    ASSERT_EQ(text.size(), 2u);
    GbkEncodeBuffer buffer(4);
    std::fill_n(buffer.bytes.get(), buffer.size, 0xEE);
    EXPECT_EQ(gbkEncodeInto(buffer, text), 2);
    EXPECT_EQ(hex(contents(buffer)), "A7 F6 EE EE");
    EXPECT_EQ(hex(gbkEncode(text)), "A7 F6");
}

// The lone surrogate has no following unit to take; encoding must stop there, with 1 + 2 = 3 bytes
// used.
TEST(GbkEncodeBuffer, loneSurrogateAtTheEndStaysInsideTheBuffer)
{
    const std::u16string text = {u'a', 0xD800};
    GbkEncodeBuffer buffer(4);
    std::fill_n(buffer.bytes.get(), buffer.size, 0xEE);
    EXPECT_EQ(gbkEncodeInto(buffer, text), 3);
    EXPECT_EQ(hex(contents(buffer)), "61 A7 F6 EE");
}

// Writing into one result must change neither an earlier result nor a later call, so no array may
// be shared between callers.
TEST(GbkEncoder, eachCallReturnsItsOwnArray)
{
    std::vector<std::uint8_t> first = gbkEncode(u"厨打");
    const std::vector<std::uint8_t> second = gbkEncode(u"厨打");
    EXPECT_NE(first.data(), second.data());
    first[0] = 0;
    EXPECT_EQ(hex(second), "B3 F8 B4 F2");
    EXPECT_EQ(hex(gbkEncode(u"厨打")), "B3 F8 B4 F2");
}

} // namespace
