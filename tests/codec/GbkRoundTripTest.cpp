/*
 * Checks that encoding and decoding undo each other over the whole table, and that work done in
 * pieces equals work done at once. The decode table supplies the characters, either complete or as
 * seeded random mixes with ASCII. The splitting tests cut at character boundaries: encoding piece
 * by piece and joining the bytes, or decoding consecutive ranges into one shared state and buffer.
 */
#include "CodecTestSupport.h"

#include "station/codec/GbkCodec.h"
#include "station/codec/GbkTableData.h"
#include "station/codec/GbkToUnicodeTable.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace station::codec;
using namespace station::codec::test;

namespace {

// Every character of the decode table, in code order.
std::u16string tableCharacters()
{
    std::u16string text;
    // The range also contains codes without a character, such as 0x817F; their lookups come back
    // empty and are skipped.
    for (std::int64_t code = 0x8140; code <= 0xFEFE; ++code)
        if (const auto c = gbkToUnicodeTable().lookup(code))
            text.push_back(*c);
    return text;
}

// A seeded mix of ASCII and table characters, as dish names and ticket lines are.
std::u16string randomTableText(std::mt19937 &random, std::size_t length)
{
    // Collected once, on the first call, because a walk over the whole code range for each random
    // text would be wasteful.
    static const std::u16string characters = tableCharacters();
    std::u16string text;
    for (std::size_t i = 0; i < length; ++i) {
        if (random() % 3 == 0)
            text.push_back(static_cast<char16_t>(random() % 0x80));
        else
            text.push_back(characters[random() % characters.size()]);
    }
    return text;
}

// Turns encoder output into the integer list that the other decoding overload and the stepwise
// functions take.
std::vector<std::int64_t> widen(const std::vector<std::uint8_t> &bytes)
{
    return {bytes.begin(), bytes.end()};
}

TEST(GbkRoundTrip, everyCodeEncodesBackToItself)
{
    std::size_t codes = 0;
    for (std::int64_t lead = 0; lead <= 0xFF; ++lead) {
        for (std::int64_t trail = 0; trail <= 0xFF; ++trail) {
            const std::int64_t code = lead * 256 + trail;
            const auto c = gbkToUnicodeTable().lookup(code);
            if (!c)
                continue;
            ++codes;
            const std::vector<std::uint8_t> expected = {static_cast<std::uint8_t>(lead),
                                                        static_cast<std::uint8_t>(trail)};
            ASSERT_EQ(gbkEncode(std::u16string(1, *c)), expected) << std::hex << code;
            ASSERT_EQ(gbkDecode(std::span<const std::uint8_t>(expected)), std::u16string(1, *c));
        }
    }
    // Leads 0x81..0xFE are 126 values and trails 0x40..0xFE without 0x7F are 190, and 126 * 190 =
    // 23940. The count also proves that the loop did not skip its checks.
    EXPECT_EQ(codes, 23940u);
}

// An alias is a second character for a cell, so it encodes but does not come back: U+E815 gives FE
// 50, which decodes to U+2E81.
TEST(GbkRoundTrip, everyAliasEncodesToItsCode)
{
    for (const GbkAlias &alias : kGbkPrivateUseAliases) {
        const std::vector<std::uint8_t> expected = {static_cast<std::uint8_t>(alias.code >> 8),
                                                    static_cast<std::uint8_t>(alias.code & 0xFF)};
        EXPECT_EQ(gbkEncode(std::u16string(1, alias.character)), expected)
            << std::hex << alias.code;
        // Decoding gives the standard's character of the cell, not the alias.
        EXPECT_NE(gbkDecode(std::span<const std::uint8_t>(expected)),
                  std::u16string(1, alias.character));
    }
}

TEST(GbkRoundTrip, wholeTableTextDecodesBack)
{
    const std::u16string text = tableCharacters();
    const std::vector<std::uint8_t> bytes = gbkEncode(text);
    EXPECT_EQ(bytes.size(), 2 * 23940u);
    EXPECT_EQ(gbkDecode(std::span<const std::uint8_t>(bytes)), text);
    EXPECT_EQ(gbkDecode(std::span<const std::int64_t>(widen(bytes))), text);
}

TEST(GbkRoundTrip, randomTextsOfTableCharactersDecodeBack)
{
    // The fixed seed repeats the same texts on every run, so a failure can be reproduced.
    std::mt19937 random(7);
    for (int round = 0; round < 300; ++round) {
        const std::u16string text = randomTableText(random, random() % 64);
        const std::vector<std::uint8_t> bytes = gbkEncode(text);
        ASSERT_EQ(gbkDecode(std::span<const std::uint8_t>(bytes)), text) << units(text);
    }
}

// Kitchen printing encodes one character at a time; the bytes must be those of the whole text.
TEST(GbkSplitting, encodingCharacterByCharacterGivesTheWholeText)
{
    std::mt19937 random(11);
    // Cases that random table text lacks: a surrogate pair, characters without a code and a
    // private-use alias. They do not survive decoding, so only the encoded bytes are compared.
    const std::u16string extras[] = {u"\U0001F600", u"ñ", u"\uFFFD", u"\uE815", u"\u20AC"};
    for (int round = 0; round < 200; ++round) {
        std::u16string text = randomTableText(random, random() % 40);
        // Table characters are single code units, so no insertion position can fall inside a
        // surrogate pair.
        text.insert(random() % (text.size() + 1), extras[random() % 5]);
        std::vector<std::uint8_t> pieces;
        for (std::size_t i = 0; i < text.size();) {
            // A pair must stay in one piece. Encoded separately, its halves would give two
            // replacements, four bytes instead of two.
            const bool pair = text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size();
            const std::size_t length = pair ? 2 : 1;
            const std::vector<std::uint8_t> piece = gbkEncode(text.substr(i, length));
            pieces.insert(pieces.end(), piece.begin(), piece.end());
            i += length;
        }
        ASSERT_EQ(hex(pieces), hex(gbkEncode(text))) << units(text);
    }
}

// Pair decoding over consecutive ranges of one input, split at every character boundary (each
// byte of an ASCII run, each pair) or at a random choice of them, gives the text of one call.
TEST(GbkSplitting, decodingInPiecesAtCharacterBoundariesGivesTheWholeText)
{
    std::mt19937 random(13);
    for (int round = 0; round < 200; ++round) {
        const std::u16string text = randomTableText(random, random() % 40);
        const std::vector<std::int64_t> bytes = widen(gbkEncode(text));
        const std::span<const std::int64_t> input(bytes);
        std::vector<std::int64_t> boundaries;
        // Steps over one byte below 0x80 and over two otherwise, so the bytes 41 B0 A1 have the
        // boundaries 0, 1 and 3.
        for (std::size_t i = 0; i < bytes.size(); i += bytes[i] < 0x80 ? 1 : 2)
            boundaries.push_back(static_cast<std::int64_t>(i));
        boundaries.push_back(static_cast<std::int64_t>(bytes.size()));

        // The first pass skips boundaries at random and so decodes longer ranges; the second stops
        // at each one.
        for (int everyBoundary = 0; everyBoundary < 2; ++everyBoundary) {
            TextBuffer buffer;
            GbkDecodeState state{buffer, -1};
            std::int64_t start = 0;
            for (std::size_t b = 1; b < boundaries.size(); ++b) {
                const bool last = b + 1 == boundaries.size();
                // A skipped boundary leaves start where it was, and the next range covers both
                // parts. The last boundary is not skipped, or the end of the input would stay
                // undecoded.
                if (!last && !everyBoundary && random() % 2)
                    continue;
                gbkDecodePairs(state, input, start, boundaries[b]);
                ASSERT_EQ(state.pendingLead, -1);
                start = boundaries[b];
            }
            // Called once, after the final range. For an empty text the loop does not run and this
            // is the only step.
            gbkDecodeEnd(state, input, static_cast<std::int64_t>(bytes.size()));
            ASSERT_EQ(buffer.text(), text) << units(text);
            ASSERT_EQ(buffer.text(), gbkDecode(input));
        }
    }
}

} // namespace
