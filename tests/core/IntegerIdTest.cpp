/*
 * Checks that integerIdOf turns a text into a 64-bit id: a well-formed integer literal gives its
 * own value, and other text gives a hash. The QString and UTF-8 overloads are held to the same
 * results. Fixed expected hashes make a change of the algorithm show up as a failure.
 */
#include "station/core/IntegerId.h"

#include <gtest/gtest.h>

#include <limits>

using namespace station;

TEST(IntegerIdTest, IntegerLiteralsGiveTheirValueAndOtherTextsTheirHash)
{
    struct Case
    {
        QString text;
        std::int64_t id;
    };
    // The literal rule ends exactly at the 64-bit range: 9223372036854775807 is kept, while one
    // more is hashed to 308418240.
    const std::vector<Case> cases = {
        {"42", 42},
        {" 42\t", 42},
        {QString::fromUtf8("\u00a042\u3000"), 42}, // Unicode white space around it
        {"-7", -7},
        {"+7", 7},
        {"007", 7},
        {"0x1F", 31},
        {"0X1f", 31},
        {"-0x10", -16},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        // Not literals: hashed over the UTF-16 code units.
        {"", 1},
        {"abc", 756227931},
        {"default", 618612437},
        {"9223372036854775808", 308418240},
        {"0x", 829205663},
        {QString::fromUtf8("桌台A"), 692005039},
        {QString::fromUtf8("😀"), 472421242},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(integerIdOf(c.text), c.id) << '"' << c.text.toStdString() << '"';
        const QByteArray utf8 = c.text.toUtf8();
        // The hash runs over UTF-16 code units, so the UTF-8 overload must not hash its raw bytes.
        EXPECT_EQ(integerIdOf(std::string_view(utf8.constData(), static_cast<size_t>(utf8.size()))),
                  c.id);
    }
}

TEST(IntegerIdTest, MalformedLiteralsAreHashedIntoThirtyBits)
{
    // Digits outside ASCII, such as the Arabic-Indic pair here, do not form a literal.
    for (const char *text : {"12a", "1 2", "+-1", "--1", "0x1G", "1.0", "1e3", "٤٢", "-", "+"}) {
        const std::int64_t id = integerIdOf(QString::fromUtf8(text));
        EXPECT_GE(id, 1) << text;
        EXPECT_LE(id, 0x3FFFFFFF) << text;
    }
    // A malformed literal is hashed like any other text: the ids every station agrees on.
    EXPECT_EQ(integerIdOf(QStringLiteral("12a")), 329886753);
    EXPECT_EQ(integerIdOf(QStringLiteral("12b")), 45976137);
    EXPECT_EQ(integerIdOf(QStringLiteral("桌1")), 715904809);
    EXPECT_EQ(integerIdOf(std::string_view("桌1")), 715904809);
}
