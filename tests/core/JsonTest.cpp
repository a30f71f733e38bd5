/*
 * Checks the JSON helpers: parsing with a depth limit, conversion to 64-bit integers, text forms,
 * the Num type and compact output. The tests separate the kinds of failure, since malformed text,
 * a wrong type and a number out of range each throw their own exception. Compact output is
 * compared with the JSON library's own dump, first on chosen values and then on pseudo-random
 * bytes.
 */
#include "station/core/Errors.h"
#include "station/core/Json.h"
#include "station/core/Num.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using namespace station;

// Fractions are cut towards zero, so -2.9 becomes -2 and not -3.
TEST(JsonTest, IntegerConversionTruncatesAndRefusesWhatDoesNotFit)
{
    EXPECT_EQ(jsonToInt64(Json(2.9)), 2);
    EXPECT_EQ(jsonToInt64(Json(-2.9)), -2);
    EXPECT_EQ(jsonToInt64(parseJson("9223372036854775807")),
              std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(jsonToInt64(parseJson("-9223372036854775808")),
              std::numeric_limits<std::int64_t>::min());
    // The lower limit, -2^63, is exact as a double, so its real form still fits.
    EXPECT_EQ(jsonToInt64(parseJson("-9223372036854775808.0")),
              std::numeric_limits<std::int64_t>::min());

    // These fail in different representations: 18446744073709551615 is held as an unsigned 64-bit
    // integer, while 18446744073709551616 is too large for that and becomes a double.
    // 9223372036854775808 is just one above the signed maximum. A check on doubles alone or on
    // integers alone would miss some of them.
    for (const Json &huge : {parseJson("1e300"), parseJson("-1e300"),
                             parseJson("18446744073709551616"), parseJson("18446744073709551615"),
                             parseJson("9223372036854775808"), parseJson("9223372036854775808.0"),
                             Json(std::nan("")), Json(std::numeric_limits<double>::infinity())}) {
        EXPECT_THROW(jsonToInt64(huge), RangeFailure) << huge.dump();
    }
    // A value of another type is a type failure even when it looks numeric: the text "3" is not
    // parsed and true does not count as 1.
    for (const Json &notNumber : {Json("3"), Json(true), Json::array(), Json::object()})
        EXPECT_THROW(jsonToInt64(notNumber), TypeFailure) << notNumber.dump();

    // Null and a missing key both read as no value. The fallback does not hide bad data: with 5 as
    // the default, a text or an oversized number under the key still throws.
    Json object = parseJson(R"({"n": null, "s": "x", "big": 1e300})");
    EXPECT_EQ(jsonOptInt64(object, "n"), std::nullopt);
    EXPECT_EQ(jsonOptInt64(object, "absent"), std::nullopt);
    EXPECT_EQ(jsonInt64Or(object, "absent", 5), 5);
    EXPECT_THROW(jsonInt64Or(object, "s", 5), TypeFailure);
    EXPECT_THROW(jsonInt64Or(object, "big", 5), RangeFailure);
}

TEST(JsonTest, NestingIsBoundedAndMalformedTextIsAFormatFailure)
{
    // Depth 2 gives "[[]]", which is valid JSON, so only the depth limit can make these texts
    // fail.
    auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_NO_THROW(parseJson(nested(kMaxJsonDepth)));
    EXPECT_THROW(parseJson(nested(kMaxJsonDepth + 1)), FormatFailure);
    // Far deeper input fails the same way, without exhausting the stack.
    EXPECT_THROW(parseJson(nested(200000)), FormatFailure);
    // Objects and arrays count alike. The first text opens two objects and an array, three levels
    // against a limit of 2; the second stops at two.
    EXPECT_THROW(parseJson(R"({"a": {"b": [1]}})", 2), FormatFailure);
    EXPECT_NO_THROW(parseJson(R"({"a": {"b": 1}})", 2));
    // Brackets inside texts are not nesting.
    EXPECT_EQ(parseJson("[\"" + nested(100) + "\"]"), Json::array({nested(100)}));

    // Besides broken syntax, the list has a byte that is not UTF-8 inside a string, and a second
    // value after a complete first one.
    for (const char *bad : {"", "{", "{\"a\":}", "[1,]", "nul", "\"\xff\"", "{} {}"})
        EXPECT_FALSE(tryParseJson(bad)) << bad;
    try {
        parseJson("{");
        FAIL();
    } catch (const FormatFailure &e) {
        // Searching backwards from position 0 can match only at the start, so this tests the
        // prefix.
        EXPECT_EQ(e.text().rfind("FormatException: ", 0), 0u) << e.text();
    }
}

TEST(JsonTest, TextFormsOfValuesAndNumbers)
{
    struct Case
    {
        Json value;
        std::optional<QString> text;
    };
    // Reals keep a decimal point, so 12.0 stays distinct from 12. Plain notation holds up to 1e20
    // and down to 0.000001; 1e21 and 1.5e-7 use an exponent. The largest unsigned integer must
    // keep its digits without a detour through a signed integer or a double. Null has no text at
    // all, which differs from an empty text.
    const std::vector<Case> cases = {
        {Json("a"), QString("a")},
        {Json(12), QString("12")},
        {parseJson("18446744073709551615"), QString("18446744073709551615")},
        {Json(12.0), QString("12.0")},
        {Json(0.1), QString("0.1")},
        {Json(2.5), QString("2.5")},
        {Json(-0.125), QString("-0.125")},
        {Json(1e20), QString("100000000000000000000.0")},
        {Json(1e21), QString("1e+21")},
        {Json(1.5e-7), QString("1.5e-7")},
        {Json(0.000001), QString("0.000001")},
        {Json(true), QString("true")},
        {Json(nullptr), std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(jsonText(c.value), c.text) << c.value.dump();
}

TEST(JsonTest, NumKeepsIntegersApartFromReals)
{
    struct Case
    {
        const char *text;
        std::optional<Num> num;
        const char *shown;
    };
    // The way a number is written decides its kind: "21" is an integer, but "21.0" and "1e2" are
    // reals even though their values are whole. The whole text has to be a number, so "12abc" is
    // refused and not read as 12.
    const std::vector<Case> cases = {
        {"21", Num::integer(21), "21"},
        {" 21 ", Num::integer(21), "21"},
        {"+21", Num::integer(21), "21"},
        {"-3", Num::integer(-3), "-3"},
        {"10.5", Num::real(10.5), "10.5"},
        {"21.0", Num::real(21.0), "21.0"},
        {"1e2", Num::real(100), "100.0"},
        {"IVA", std::nullopt, ""},
        {"", std::nullopt, ""},
        {"+-5", std::nullopt, ""},
        {"inf", std::nullopt, ""},
        {"nan", std::nullopt, ""},
        {"12abc", std::nullopt, ""},
    };
    for (const Case &c : cases) {
        std::optional<Num> n = Num::parse(c.text);
        EXPECT_EQ(n, c.num) << c.text;
        // Both must hold a value before the text is compared; a mismatch has already been reported
        // above, and an empty optional must not be dereferenced.
        if (n && c.num) {
            EXPECT_EQ(n->toText(), c.shown) << c.text;
        }
    }
    EXPECT_EQ(Num::fromJson(Json(21)), Num::integer(21));
    EXPECT_EQ(Num::fromJson(Json(10.5)), Num::real(10.5));
    // Only Num::parse reads numbers out of text; a JSON string gives no Num even when it holds
    // digits.
    EXPECT_EQ(Num::fromJson(Json("21")), std::nullopt);
    EXPECT_EQ(dumpJson(Num::integer(21).toJson()), "21");
    EXPECT_EQ(dumpJson(Num::real(10.5).toJson()), "10.5");
}

// The compact text is what the host records and sends: it must be the library's own dump, byte
// for byte, whatever the values, including texts that are not UTF-8.
TEST(JsonTest, CompactTextIsTheLibrarysDump)
{
    // An indent of -1 means one line, and false leaves non-ASCII characters unescaped. With the
    // replace handler, invalid UTF-8 turns into U+FFFD; the library's default handler would throw.
    auto libraryDump = [](const Json &v) {
        return v.dump(-1, ' ', false, Json::error_handler_t::replace);
    };
    std::string controls;
    for (int c = 0; c < 0x20; ++c)
        controls.push_back(static_cast<char>(c));
    controls += "\x7f\"\\/";
    const std::vector<Json> cases = {
        nullptr, true, false, 0, -1, INT64_MIN, INT64_MAX, UINT64_MAX, 0.0, -0.0, 0.1, 1e300,
        12.5, std::nan(""), Json::array(), Json::object(), "", controls, "菜品 · 找零 1,50 €",
        "emoji 😀 U+10FFFF \xf4\x8f\xbf\xbf",
        // Not UTF-8: lone continuation, overlong, surrogate, above U+10FFFF, truncated, 0xFF.
        "a\x80z", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe8\x8f",
        "x\xff", "\xf0\x9f\x98",
        Json{{"b", 1}, {"a", Json::array({1, "two", nullptr, Json::object()})}, {"键\n", "v\t"}},
        Json::binary({1, 2, 3}),
    };
    for (const Json &value : cases)
        EXPECT_EQ(dumpJson(value), libraryDump(value)) << libraryDump(value);

    // Random bytes, weighted towards the edges of the UTF-8 ranges, inside arrays and as keys.
    std::mt19937 random(20261216);
    const unsigned char edges[] = {0x00, 0x1f, 0x20, 0x22, 0x5c, 0x7f, 0x80, 0x8f, 0x90, 0x9f,
                                   0xa0, 0xbf, 0xc0, 0xc1, 0xc2, 0xdf, 0xe0, 0xed, 0xef, 0xf0,
                                   0xf4, 0xf5, 0xff, 'a'};
    // The seed is fixed, so a failing round comes back on the next run.
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        const int length = static_cast<int>(random() % 12);
        // About half of the bytes come from the edge table and the rest from the full range 0 to
        // 255, so sequences that are almost valid turn up often.
        for (int i = 0; i < length; ++i)
            text.push_back(static_cast<char>(random() % 2 ? edges[random() % sizeof edges]
                                                           : random() % 256));
        // The same bytes serve as key and as array element, which covers both places where a
        // string is written.
        const Json value = Json{{text, Json::array({text, round})}};
        ASSERT_EQ(dumpJson(value), libraryDump(value)) << libraryDump(Json(text));
    }
}
