/*
 * Checks what is built lazily: the encoder table, the decoder table and the codec object. What was
 * built stays built for the rest of a process, so each test runs its checks in a fresh one, where
 * other tests cannot have triggered a build. The checks read the built flags before or after a
 * single kind of use.
 */
#include "CodecTestSupport.h"

#include "station/codec/GbkCodec.h"
#include "station/codec/GbkToUnicodeTable.h"
#include "station/codec/UnicodeToGbkTable.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

// What the first use of the codec makes, each in a new process of this program.

using namespace station::codec;
using namespace station::codec::test;

namespace {

bool nothingMade()
{
    return !unicodeToGbkTableBuilt() && !gbkToUnicodeTableBuilt() && !gbkCodecMade();
}

TEST(GbkFreshProcess, emptyTextBuildsNoTable)
{
    expectInFreshProcess([] {
        FRESH_CHECK(nothingMade());
        FRESH_CHECK(gbkEncode(u"").empty());
        FRESH_CHECK(nothingMade());
    });
}

// The letters give one byte each, the surrogate pair and the lone low surrogate two each: 1 + 2 +
// 1 + 2 = 6. Surrogates are replaced without asking the table.
TEST(GbkFreshProcess, asciiAndSurrogatesBuildNoTable)
{
    expectInFreshProcess([] {
        const std::u16string text = {u'a', 0xD83D, 0xDE00, u'b', 0xDC00};
        FRESH_CHECK(gbkEncode(text).size() == 6);
        FRESH_CHECK(nothingMade());
    });
}

// ñ has no code, but that is known only after a lookup, so even a replaced character builds the
// table.
TEST(GbkFreshProcess, firstCharacterNeedingALookupBuildsTheEncoderTableOnly)
{
    expectInFreshProcess([] {
        FRESH_CHECK(gbkEncode(u"ñ").size() == 2);
        FRESH_CHECK(unicodeToGbkTableBuilt());
        FRESH_CHECK(!gbkToUnicodeTableBuilt());
        FRESH_CHECK(!gbkCodecMade());
    });
}

// The pair 0xFE 0xFF is dropped before any lookup, and a lone lead or a negative value fails
// without forming a pair.
TEST(GbkFreshProcess, decodingWithoutAPairLookupBuildsNoTable)
{
    expectInFreshProcess([] {
        FRESH_CHECK(gbkDecode(std::span<const std::int64_t>()).empty());
        FRESH_CHECK(gbkDecode(std::vector<std::int64_t>{0x41, 0x42}) == u"AB");
        FRESH_CHECK(gbkDecode(std::vector<std::int64_t>{0xFE, 0xFF, 0x41, 0xFE, 0xFF}) == u"A");
        for (const std::vector<std::int64_t> &failing :
             {std::vector<std::int64_t>{0xB0}, std::vector<std::int64_t>{0x41, -1}}) {
            try {
                gbkDecode(failing);
                FRESH_CHECK(false);
            } catch (const std::exception &) {
            }
        }
        FRESH_CHECK(nothingMade());
    });
}

TEST(GbkFreshProcess, firstPairLookupBuildsTheDecoderTableOnly)
{
    expectInFreshProcess([] {
        FRESH_CHECK(gbkDecode(std::vector<std::int64_t>{0xB0, 0xA1}) == u"\u554A");
        FRESH_CHECK(gbkToUnicodeTableBuilt());
        FRESH_CHECK(!unicodeToGbkTableBuilt());
    });
}

// 0x8040 is found to be bad by the lookup itself, so the table exists although the conversion
// failed.
TEST(GbkFreshProcess, badCodeStillBuildsTheDecoderTable)
{
    expectInFreshProcess([] {
        try {
            gbkDecode(std::vector<std::int64_t>{0x80, 0x40});
            FRESH_CHECK(false);
        } catch (const FormatError &) {
        }
        FRESH_CHECK(gbkToUnicodeTableBuilt());
    });
}

TEST(GbkFreshProcess, makingTheCodecBuildsNeitherTable)
{
    expectInFreshProcess([] {
        FRESH_CHECK(!gbkCodecMade());
        const GbkCodec &codec = gbkCodec();
        FRESH_CHECK(gbkCodecMade());
        FRESH_CHECK(&codec.encoder() == &GbkEncoder::instance());
        // Creating a decoder is free of table work too; the first pair lookup pays for it.
        const auto decoder = codec.decoder();
        FRESH_CHECK(decoder != nullptr);
        FRESH_CHECK(!unicodeToGbkTableBuilt() && !gbkToUnicodeTableBuilt());
        FRESH_CHECK(&gbkCodec() == &codec);
    });
}

TEST(GbkFreshProcess, theEncoderWorksWithoutTheCodec)
{
    expectInFreshProcess([] {
        FRESH_CHECK(GbkEncoder::instance().convert(u"中文").size() == 4);
        FRESH_CHECK(!gbkCodecMade());
    });
}

} // namespace
