/*
 * Checks the two lookup tables on their own, apart from encoding and decoding. Selected rows fix
 * individual codes, and full walks over 0..0xFFFF establish which codes exist, that no character
 * occurs twice, and how the encode table relates to the decode table. Lookups take any 64-bit
 * number and answer with an empty optional where there is no entry. Freshly built tables are
 * finally compared with the shared ones.
 */
#include "station/codec/GbkToUnicodeTable.h"
#include "station/codec/UnicodeToGbkTable.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <set>
#include <vector>

using namespace station::codec;

namespace {

struct Row
{
    std::int64_t code;
    std::optional<char16_t> character;
};

// The rows without a character include numbers that a careless mask would let in: 0x18140 has the
// low 16 bits of the valid 0x8140, and 0x1B0A1 those of 0xB0A1. The lookup must compare the whole
// number, and it must also bear both ends of the 64-bit range.
const std::vector<Row> kDecodeRows = {
    {0x8140, u'\u4E02'},
    {0xA1A1, u'\u3000'},
    {0xA1A4, u'\u00B7'},
    {0xA1AA, u'\u2014'},
    {0xA1E8, u'\u00A4'},
    {0xA2E3, u'\u20AC'},
    {0xA3A4, u'\uFFE5'},
    {0xA6D9, u'\uE78D'},
    {0xA6DF, u'\uE793'},
    {0xA6EC, u'\uE794'},
    {0xA6ED, u'\uE795'},
    {0xA6F3, u'\uE796'},
    {0xA7F6, u'\uE7B3'},
    {0xA8BC, u'\uE7C7'},
    {0xA8BF, u'\u01F9'},
    {0xA989, u'\u303E'},
    {0xA98A, u'\u2FF0'},
    {0xA995, u'\u2FFB'},
    {0xAAA1, u'\uE000'},
    {0xB0A1, u'\u554A'},
    {0xD6D0, u'\u4E2D'},
    {0xD7FA, u'\uE810'},
    {0xD7FE, u'\uE814'},
    {0xF8A1, u'\uE234'},
    {0xA140, u'\uE4C6'},
    {0xA7A0, u'\uE765'},
    {0xFE50, u'\u2E81'},
    {0xFE51, u'\uE816'},
    {0xFE52, u'\uE817'},
    {0xFE53, u'\uE818'},
    {0xFE59, u'\uE81E'},
    {0xFE61, u'\uE826'},
    {0xFE66, u'\uE82B'},
    {0xFE67, u'\uE82C'},
    {0xFE6C, u'\uE831'},
    {0xFE6D, u'\uE832'},
    {0xFE76, u'\uE83B'},
    {0xFE7E, u'\uE843'},
    {0xFE90, u'\uE854'},
    {0xFE91, u'\uE855'},
    {0xFE9F, u'\u4DAE'},
    {0xFEA0, u'\uE864'},
    {0xFEFE, u'\uE4C5'},
    // Codes outside the area.
    {0xFEFF, std::nullopt},
    {0x817F, std::nullopt},
    {0x81FF, std::nullopt},
    {0x80A1, std::nullopt},
    {0xFF40, std::nullopt},
    {0x8140 - 1, std::nullopt},
    {0x10000, std::nullopt},
    {0x18140, std::nullopt},
    {0x1B0A1, std::nullopt},
    {0x41, std::nullopt},
    {0, std::nullopt},
    {-1, std::nullopt},
    {INT64_MIN, std::nullopt},
    {INT64_MAX, std::nullopt},
};

TEST(GbkToUnicodeTable, holdsTheCheckpointRows)
{
    const GbkToUnicodeTable &table = gbkToUnicodeTable();
    for (const Row &row : kDecodeRows)
        EXPECT_EQ(table.lookup(row.code), row.character) << std::hex << row.code;
}

TEST(GbkToUnicodeTable, isExactlyTheTwoByteAreaOneToOne)
{
    const GbkToUnicodeTable &table = gbkToUnicodeTable();
    EXPECT_EQ(table.size(), 23940u);
    std::set<char16_t> values;
    std::size_t keys = 0, ideographs = 0, privateUse = 0;
    for (std::int64_t code = 0; code <= 0xFFFF; ++code) {
        const std::optional<char16_t> c = table.lookup(code);
        const std::int64_t lead = code >> 8, trail = code & 0xFF;
        // The area is a rectangle of leads 0x81..0xFE and trails 0x40..0xFE with the column 0x7F
        // cut out. The assertion below works both ways, so neither a gap inside nor an entry
        // outside passes.
        const bool inArea =
            lead >= 0x81 && lead <= 0xFE && trail >= 0x40 && trail <= 0xFE && trail != 0x7F;
        ASSERT_EQ(c.has_value(), inArea) << std::hex << code;
        if (!c)
            continue;
        ++keys;
        values.insert(*c);
        ASSERT_GE(*c, 0xA4);
        ASSERT_LE(*c, 0xFFE5);
        ASSERT_FALSE(*c >= 0xD800 && *c <= 0xDFFF);
        ideographs += *c >= 0x4E00 && *c <= 0x9FA5;
        privateUse += *c >= 0xE000 && *c <= 0xE864;
    }
    EXPECT_EQ(keys, 23940u);
    // The set drops duplicates, so a size equal to the number of keys means that no two codes
    // share a character.
    EXPECT_EQ(values.size(), 23940u);
    // 0x4E00..0x9FA5 spans 20902 characters, so this block is covered completely; the loop below
    // names the first one missing if it is not.
    EXPECT_EQ(ideographs, 20902u);
    EXPECT_EQ(privateUse, 2068u);
    for (char16_t c = 0x4E00; c <= 0x9FA5; ++c)
        ASSERT_TRUE(values.count(c)) << std::hex << static_cast<int>(c);
}

TEST(GbkToUnicodeTable, userDefinedAreasRunThroughPrivateUse)
{
    const GbkToUnicodeTable &table = gbkToUnicodeTable();
    struct Run
    {
        int leadFirst, leadLast, trailFirst, trailLast;
        char16_t first;
        int count;
    };
    // The three runs join without a gap: 0xE000 + 564 is 0xE234, and 0xE234 + 658 is 0xE4C6. Their
    // counts are rows times columns: 6 * 94, 7 * 94 and 7 * 96, the last without the column 0x7F.
    for (const Run &run :
         {Run{0xAA, 0xAF, 0xA1, 0xFE, 0xE000, 564}, Run{0xF8, 0xFE, 0xA1, 0xFE, 0xE234, 658},
          Run{0xA1, 0xA7, 0x40, 0xA0, 0xE4C6, 672}}) {
        char16_t next = run.first;
        for (int lead = run.leadFirst; lead <= run.leadLast; ++lead)
            for (int trail = run.trailFirst; trail <= run.trailLast; ++trail)
                if (trail != 0x7F) {
                    // The expected character advances only for existing cells, so the trail after
                    // 0x7E is 0x80 and takes the very next character.
                    ASSERT_EQ(table.lookup(lead * 256 + trail), next++)
                        << std::hex << lead << trail;
                }
        EXPECT_EQ(next - run.first, run.count);
    }
}

TEST(GbkToUnicodeTable, secondAccessUsesTheFirstTable)
{
    EXPECT_EQ(&gbkToUnicodeTable(), &gbkToUnicodeTable());
    EXPECT_TRUE(gbkToUnicodeTableBuilt());
}

// Each entry is led back through the decode table. Those that return to the same character are its
// inverse, 23940 of them, and the other 66 are aliases, which makes 24006.
TEST(UnicodeToGbkTable, holdsTheDecodeTableInvertedPlusSixtySixAliases)
{
    const UnicodeToGbkTable &encode = unicodeToGbkTable();
    const GbkToUnicodeTable &decode = gbkToUnicodeTable();
    EXPECT_EQ(encode.size(), 24006u);
    std::size_t entries = 0, aliases = 0;
    for (std::int64_t unit = 0; unit <= 0xFFFF; ++unit) {
        const std::optional<std::uint16_t> code = encode.lookup(unit);
        // What the encoder writes: the code, the replacement, or an ASCII unit as lead byte.
        const std::uint16_t written = unit < 0x80 ? static_cast<std::uint16_t>(unit << 8)
                                                  : code.value_or(UnicodeToGbkTable::kReplacement);
        // An ASCII unit sits in the high byte: 0x41 is held as 0x4100, although the lookup reports
        // no code for it. That separates a one-byte result from a two-byte code.
        ASSERT_EQ(encode.written(static_cast<char16_t>(unit)), written) << unit;
        if (!code)
            continue;
        ++entries;
        ASSERT_GE(unit, 0x80);
        ASSERT_FALSE(unit >= 0xD800 && unit <= 0xDFFF);
        ASSERT_NE(unit, 0xFEFF);
        const std::optional<char16_t> back = decode.lookup(*code);
        ASSERT_TRUE(back.has_value());
        if (*back != unit) {
            // An alias: a private-use character of U+E815..U+E863 into row FE.
            ++aliases;
            // Lying in this range does not make a character an alias: U+E816 belongs to the cell
            // 0xFE51 itself and comes back unchanged.
            ASSERT_GE(unit, 0xE815);
            ASSERT_LE(unit, 0xE863);
            ASSERT_EQ(*code >> 8, 0xFE);
        }
    }
    EXPECT_EQ(entries, 24006u);
    EXPECT_EQ(aliases, 66u);
}

// -1 and 0x10000 lie outside the code units, while 0x1E3F, 0x41 and 0xFEFF are code units without
// an entry. Both kinds give an empty result, not the replacement code.
TEST(UnicodeToGbkTable, refusesNumbersOutsideTheCodeUnits)
{
    const UnicodeToGbkTable &table = unicodeToGbkTable();
    for (std::int64_t n : {std::int64_t{-1}, std::int64_t{0x10000}, std::int64_t{0x1E3F},
                           std::int64_t{0x41}, std::int64_t{0xFEFF}, INT64_MIN, INT64_MAX})
        EXPECT_FALSE(table.lookup(n).has_value()) << n;
    EXPECT_EQ(table.lookup(0x4E2D), 0xD6D0);
    // The one character whose code is the replacement's, beside units that have none.
    EXPECT_EQ(table.lookup(0xE7B3), 0xA7F6);
    EXPECT_FALSE(table.lookup(0xD800).has_value());
    EXPECT_FALSE(table.lookup(0xFFFF).has_value());
    EXPECT_EQ(&unicodeToGbkTable(), &table);
}

// build() makes a separate table per call, and its content must not depend on earlier builds or on
// the shared table, which serves here as the reference.
TEST(GbkTables, buildGivesEqualTablesEachTime)
{
    const auto encodeA = UnicodeToGbkTable::build(), encodeB = UnicodeToGbkTable::build();
    const auto decodeA = GbkToUnicodeTable::build();
    for (std::int64_t n = 0; n <= 0xFFFF; ++n) {
        ASSERT_EQ(encodeA->lookup(n), encodeB->lookup(n));
        ASSERT_EQ(encodeA->lookup(n), unicodeToGbkTable().lookup(n));
        ASSERT_EQ(decodeA->lookup(n), gbkToUnicodeTable().lookup(n));
    }
}

} // namespace
