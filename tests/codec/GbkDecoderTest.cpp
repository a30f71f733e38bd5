/*
 * Pins down GBK decoding of integer lists and byte arrays, including values no byte can hold. A
 * table of inputs runs through the free function, the codec and a new decoder, and each result or
 * exception is folded into one comparable Outcome. A second table covers the scan that measures
 * the ASCII head of an input. The remaining tests drive the two decoding steps by hand, pairs
 * first and the end check after, around a state whose pending lead is -1 when nothing waits.
 */
#include "CodecTestSupport.h"

#include "station/codec/FormatError.h"
#include "station/codec/GbkCodec.h"
#include "station/codec/GbkDecoder.h"
#include "station/codec/RangeError.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>
#include <vector>

using namespace station::codec;
using namespace station::codec::test;

namespace {

enum class Kind { text, formatError, rangeError };

// What a decoding gives: a text, a format error with its message, source and offset, or a
// range error.
struct Outcome
{
    Kind kind = Kind::text;
    std::u16string text;
    std::string message;
    FormatError::Source source;
    std::optional<std::int64_t> offset;

    // Compares the kind and all the details at once, so a right message with a wrong source or
    // offset still fails the case.
    bool operator==(const Outcome &) const = default;
};

Outcome text(std::u16string t)
{
    return {Kind::text, std::move(t), {}, {}, {}};
}

// The source of a bad code is the number itself, not the input list, and there is no offset. The
// hex text is passed separately because the message has its own format: lower case, unpadded, and
// signed for a negative code.
Outcome badCode(const char *hexCode, std::int64_t code)
{
    return {Kind::formatError, {}, std::string("Bad GBK encoding 0x") + hexCode, code, {}};
}

Outcome unfinished(std::vector<std::int64_t> input)
{
    // Taken before the list is moved into the outcome. The expected offset is the input length,
    // one past the dangling lead: {0x41, 0xB0} gives 2, not 1.
    const auto end = static_cast<std::int64_t>(input.size());
    return {Kind::formatError, {}, "Unfinished GBK octet sequence", std::move(input), end};
}

Outcome rangeError()
{
    return {Kind::rangeError, {}, {}, {}, {}};
}

// Runs one decoding and turns a return, a FormatError or a RangeError into an Outcome. Another
// exception type passes through and fails the test.
template <typename Decode> Outcome outcomeOf(Decode &&decode)
{
    try {
        return text(decode());
    } catch (const FormatError &e) {
        return {Kind::formatError, {}, e.message(), e.source(), e.offset()};
    } catch (const RangeError &) {
        return rangeError();
    }
}

std::string describe(const Outcome &o)
{
    switch (o.kind) {
    case Kind::text:
        return "text " + units(o.text);
    case Kind::rangeError:
        return "range error";
    case Kind::formatError:
        break;
    }
    std::string s = "format error \"" + o.message + "\" source ";
    // The source is a variant, so its held type is probed: a number for a bad code, the input list
    // for an unfinished sequence.
    if (const auto *code = std::get_if<std::int64_t>(&o.source))
        s += std::to_string(*code);
    else if (const auto *list = std::get_if<std::vector<std::int64_t>>(&o.source))
        s += "list of " + std::to_string(list->size());
    else
        s += "none";
    return s + " offset " + (o.offset ? std::to_string(*o.offset) : "none");
}

struct DecodeCase
{
    const char *name;
    std::vector<std::int64_t> input;
    Outcome expected;
};

// The code of a pair is lead * 256 + (trail & 0xFF), with the lead taken whole. So {0xB0, 0x1A1}
// is 0xB0A1 and decodes, while {0x1B0, 0xA1} is 0x1B0A1 and is refused. INT64_MAX as lead wraps to
// -256, and adding 0x40 gives -192, printed as -c0. The code 0xFEFF produces no text, even when
// its trail came from -1. A negative value in lead position is a range error, also at the end of
// the input, where a positive lead would be unfinished.
const std::vector<DecodeCase> kDecodeCases = {
    {"empty", {}, text(u"")},
    {"asciiPrefixOnly", {0x41, 0x42}, text(u"AB")},
    {"nul", {0x00}, text(std::u16string(1, u'\0'))},
    {"zeroAndDelete", {0x00, 0x7F}, text({u'\0', u'\x7F'})},
    {"asciiThenPair", {0x41, 0xB0, 0xA1}, text(u"A\u554A")},
    {"chinese", {0xD6, 0xD0}, text(u"\u4E2D")},
    {"byteOrderMarkAlone", {0xFE, 0xFF}, text(u"")},
    {"byteOrderMarkInside", {0x41, 0xFE, 0xFF, 0x42}, text(u"AB")},
    {"asciiAfterPair", {0xB0, 0xA1, 0x41, 0x42}, text(u"\u554AAB")},
    {"leadTakesLeadAsTrail", {0xB0, 0xB0}, text(u"\u978D")},
    {"privateUseA8BC", {0xA8, 0xBC}, text(u"\uE7C7")},
    {"firstUserDefined", {0xAA, 0xA1}, text(u"\uE000")},
    {"lead80", {0x80, 0x40}, badCode("8040", 32832)},
    {"trail7F", {0x81, 0x7F}, badCode("817f", 0x817F)},
    {"trailFF", {0x81, 0xFF}, badCode("81ff", 0x81FF)},
    {"leadFF", {0xFF, 0x40}, badCode("ff40", 0xFF40)},
    {"lead80UpperRow", {0x80, 0xA1}, badCode("80a1", 0x80A1)},
    {"asciiTrail", {0xB0, 0x0A}, badCode("b00a", 0xB00A)},
    {"trail7FOfRowB0", {0xB0, 0x7F}, badCode("b07f", 0xB07F)},
    {"leadAlone", {0xB0}, unfinished({0xB0})},
    {"asciiThenLead", {0x41, 0xB0}, unfinished({0x41, 0xB0})},
    {"twoAsciiThenLead", {0x41, 0x42, 0xB0}, unfinished({0x41, 0x42, 0xB0})},
    {"twoAsciiThenLead80", {0x41, 0x42, 0x80}, unfinished({0x41, 0x42, 0x80})},
    {"pairThenLead", {0xB0, 0xB0, 0xA1}, unfinished({0xB0, 0xB0, 0xA1})},
    {"badPairBeforeLead", {0x80, 0x40, 0xB0}, badCode("8040", 0x8040)},
    {"trailKeepsLowEightBits", {0xB0, 0x1A1}, text(u"\u554A")},
    {"leadTakenWhole", {0x1B0, 0xA1}, badCode("1b0a1", 0x1B0A1)},
    {"wideLeadBetweenAscii", {0x41, 0x141, 0x41}, badCode("14141", 0x14141)},
    {"wideLeadAlone", {0x41, 0x1B0}, unfinished({0x41, 0x1B0})},
    {"hugeLeadWraps", {INT64_MAX, 0x40}, badCode("-c0", -192)},
    {"minusOneAlone", {-1}, rangeError()},
    {"minusOneAfterAscii", {0x41, -1}, rangeError()},
    {"minusOneAfterPair", {0xB0, 0xA1, -1}, rangeError()},
    {"smallestIntegerAlone", {INT64_MIN}, rangeError()},
    {"minusOneAsTrail", {0xB0, -1}, badCode("b0ff", 0xB0FF)},
    {"minusOneAsTrailOfFE", {0xFE, -1}, text(u"")},
};

class GbkDecodeCases : public testing::TestWithParam<DecodeCase>
{
};

// Sends one input through the three ways to decode, which must agree in text and in error details
// alike.
TEST_P(GbkDecodeCases, decodesAsExpected)
{
    const DecodeCase &c = GetParam();
    const std::span<const std::int64_t> input(c.input);
    const Outcome viaFunction = outcomeOf([&] { return gbkDecode(input); });
    EXPECT_EQ(viaFunction, c.expected) << describe(viaFunction);
    const Outcome viaCodec = outcomeOf([&] { return gbkCodec().decode(input); });
    EXPECT_EQ(viaCodec, c.expected) << describe(viaCodec);
    const Outcome viaDecoder = outcomeOf([&] { return gbkCodec().decoder()->convert(input); });
    EXPECT_EQ(viaDecoder, c.expected) << describe(viaDecoder);

    // The same input as real bytes, where it is one.
    bool bytesOnly = true;
    std::vector<std::uint8_t> bytes;
    for (std::int64_t v : c.input) {
        // One value outside 0..255 rules out the byte overloads, since the cast below would change
        // it: 0x1B0 would become 0xB0. The empty input counts as bytes.
        bytesOnly = bytesOnly && v >= 0 && v <= 0xFF;
        bytes.push_back(static_cast<std::uint8_t>(v));
    }
    if (bytesOnly) {
        const Outcome viaBytes =
            outcomeOf([&] { return gbkDecode(std::span<const std::uint8_t>(bytes)); });
        EXPECT_EQ(viaBytes, c.expected) << describe(viaBytes);
        const Outcome viaCodecBytes =
            outcomeOf([&] { return gbkCodec().decode(std::span<const std::uint8_t>(bytes)); });
        EXPECT_EQ(viaCodecBytes, c.expected) << describe(viaCodecBytes);
    }
}

// The case names become part of the test names, so they must be unique and consist of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Decoder, GbkDecodeCases, testing::ValuesIn(kDecodeCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A negative lead is reported against the Unicode range, whose upper end 1114111 is 0x10FFFF, and
// the exception carries the refused value.
TEST(GbkDecoder, rangeErrorNamesTheCode)
{
    const std::vector<std::int64_t> input = {-1};
    try {
        gbkDecode(std::span<const std::int64_t>(input));
        FAIL() << "no range error";
    } catch (const RangeError &e) {
        EXPECT_STREQ(e.what(), "Invalid value: Not in inclusive range 0..1114111: -1");
        EXPECT_EQ(e.value(), -1);
    }
}

struct ScanCase
{
    const char *name;
    std::vector<std::int64_t> input;
    // Exclusive bound of the scan, which may be smaller than the list, zero or negative.
    std::int64_t end;
    std::int64_t expected;
};

// The result is the index of the first value outside 0..0x7F, or the end if there is none before
// it. In asciiHeadThenLead the 0xB0 at index 3 stops the scan, and the 0x41 after it no longer
// counts. Values are compared whole, so 0x141 ends the head although its low byte is ASCII. A
// negative end comes back unchanged.
const std::vector<ScanCase> kScanCases = {
    {"empty", {}, 0, 0},
    {"allAscii", {0x00, 0x41, 0x7F}, 3, 3},
    {"firstNotAscii", {0x80, 0x41}, 2, 0},
    {"asciiHeadThenLead", {0x41, 0x42, 0x43, 0xB0, 0x41}, 5, 3},
    {"deletePasses", {0x7F}, 1, 1},
    {"x80Ends", {0x80}, 1, 0},
    {"negativeEnds", {0x41, -1}, 2, 1},
    {"wideValueWithAsciiLowByteEnds", {0x141}, 1, 0},
    {"endZeroReadsNothing", {0x80}, 0, 0},
    {"negativeEndIsTheResult", {0x41}, -3, -3},
    {"endInsideTheList", {0x41, 0x80, 0x41}, 1, 1},
};

class AsciiScanCases : public testing::TestWithParam<ScanCase>
{
};

TEST_P(AsciiScanCases, measuresTheAsciiHead)
{
    const ScanCase &c = GetParam();
    EXPECT_EQ(asciiPrefixLength(std::span<const std::int64_t>(c.input), c.end), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Scan, AsciiScanCases, testing::ValuesIn(kScanCases),
                         [](const auto &info) { return std::string(info.param.name); });

// An end beyond the data throws instead of being cut to the size, even though the one value
// present is ASCII. Both element widths keep this rule.
TEST(AsciiScan, endPastTheListIsRefused)
{
    const std::vector<std::int64_t> values = {0x41};
    EXPECT_THROW(asciiPrefixLength(std::span<const std::int64_t>(values), 2), std::out_of_range);
    const std::vector<std::uint8_t> bytes = {0x41};
    EXPECT_THROW(asciiPrefixLength(std::span<const std::uint8_t>(bytes), 2), std::out_of_range);
}

TEST(AsciiScan, byteScanFindsTheFirstHighByteAtEveryPosition)
{
    // The byte scan steps eight bytes at a time; every position and every end must still count.
    for (std::int64_t high = 0; high <= 40; ++high) {
        // Forty bytes are five full steps of eight, and the ends between them exercise the partial
        // steps. A position of 40 means no high byte at all. With the high byte at 9, end 20 must
        // give 9 and end 5 must give 5.
        std::vector<std::uint8_t> bytes(40, 'a');
        if (high < 40)
            bytes[static_cast<std::size_t>(high)] = 0xB0;
        for (std::int64_t end = 0; end <= 40; ++end)
            ASSERT_EQ(asciiPrefixLength(std::span<const std::uint8_t>(bytes), end),
                      std::min(high, end))
                << "high byte at " << high << ", end " << end;
    }
}

// The work record of a decoding, driven step by step.
TEST(GbkDecodeState, pairLeavesNothingPending)
{
    const std::vector<std::int64_t> input = {0xB0, 0xA1};
    TextBuffer buffer;
    // The -1 says that no lead byte is waiting; gbkDecodeEnd accepts the state only in that
    // condition.
    GbkDecodeState state{buffer, -1};
    gbkDecodePairs(state, input, 0, 2);
    EXPECT_EQ(state.pendingLead, -1);
    EXPECT_EQ(buffer.text(), u"\u554A");
    EXPECT_NO_THROW(gbkDecodeEnd(state, input, 2));
}

TEST(GbkDecodeState, lastLeadIsParkedWholeAndReportedPastItself)
{
    const std::vector<std::int64_t> input = {0x41, 0x1B0};
    // The buffer starts with text to show that decoding appends to it and does not replace what is
    // there.
    TextBuffer buffer(u"x");
    GbkDecodeState state{buffer, -1};
    gbkDecodePairs(state, input, 0, 2);
    EXPECT_EQ(state.pendingLead, 0x1B0);
    EXPECT_EQ(buffer.text(), u"xA");
    // The second attempt shows that reporting the error leaves the pending lead in place, so the
    // same error comes again.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            gbkDecodeEnd(state, input, 2);
            FAIL() << "no format error";
        } catch (const FormatError &e) {
            EXPECT_EQ(e.message(), "Unfinished GBK octet sequence");
            EXPECT_EQ(e.offset(), 2);
            EXPECT_EQ(std::get<std::vector<std::int64_t>>(e.source()), input);
        }
        EXPECT_EQ(state.pendingLead, 0x1B0);
    }
}

// The second 0xB0 lies in the lead range too, but the pair has already used it as trail. Judging
// the last value by its range alone would report a finished input as unfinished.
TEST(GbkDecodeState, trailOfTheLastPairIsNeverPending)
{
    const std::vector<std::int64_t> input = {0xB0, 0xB0};
    TextBuffer buffer;
    GbkDecodeState state{buffer, -1};
    gbkDecodePairs(state, input, 0, 2);
    EXPECT_EQ(state.pendingLead, -1);
    EXPECT_EQ(buffer.text(), u"\u978D");
}

TEST(GbkDecodeState, indicesOutsideTheListAreRefused)
{
    const std::vector<std::int64_t> input = {0xB0, 0xA1};
    TextBuffer buffer;
    GbkDecodeState state{buffer, -1};
    // The pair before the bad end is decodable, so the empty buffer checked below shows that the
    // indices are tested before anything is written.
    EXPECT_THROW(gbkDecodePairs(state, input, 0, 3), std::out_of_range);
    EXPECT_THROW(gbkDecodePairs(state, input, -1, 2), std::out_of_range);
    EXPECT_TRUE(buffer.text().empty());
}

// If the 0xB0 of the failed input were kept, the next pair would be read as 0xB0B0 with 0xA1 left
// over. A bad code must leave the decoder equally usable.
TEST(GbkDecoder, nothingCarriesOverAFailedConversion)
{
    const auto decoder = gbkCodec().decoder();
    const std::vector<std::int64_t> unfinishedInput = {0x41, 0xB0};
    const std::vector<std::int64_t> pair = {0xB0, 0xA1};
    EXPECT_THROW(decoder->convert(unfinishedInput), FormatError);
    EXPECT_EQ(decoder->convert(pair), u"\u554A");
    EXPECT_THROW(decoder->convert(std::vector<std::int64_t>{0x80, 0x40}), FormatError);
    EXPECT_EQ(decoder->convert(pair), u"\u554A");
    EXPECT_EQ(gbkCodec().decoder()->convert(pair), u"\u554A");
}

} // namespace
