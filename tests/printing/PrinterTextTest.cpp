/*
 * Checks how ticket text becomes printer bytes and lines: the code page 858 table, the encoders
 * for 858 and GBK, the display width and the wrapping that builds on it. Most tests are tables of
 * input and expected result, with bytes compared as hex so that a failure can be read. Characters
 * outside the basic plane and lone surrogates recur throughout, because QString stores UTF-16
 * units while the printer text is handled by whole characters.
 */
#include "station/printing/PrinterText.h"

#include "EscPosDecoder.h"

#include <gtest/gtest.h>

#include <set>

using namespace station;
using station::test::fromHex;
using station::test::toHex;

namespace {

// Reads up to the first NUL, so text that contains one has to be put together from QChar values
// instead.
QString u(const char16_t *text)
{
    return QString::fromUtf16(text);
}

// U+1F600, written as its surrogate pair.
const QString kAstral = QString::fromUcs4(U"\U0001F600");
// The same high half that begins kAstral, here without its low half, so it is no valid character.
const QString kLoneHigh = QString(QChar(0xD83D));

} // namespace

TEST(Cp858Table, MatchesThePublishedLayout)
{
    const auto &table = cp858Table();
    // The table is keyed by character, so a character entered twice collapses into one entry and
    // the size falls below 128.
    ASSERT_EQ(table.size(), 128u) << "a character is listed twice";
    // Collects the distinct bytes. Two characters sharing a byte would leave fewer than 128 here,
    // even with 128 keys in the table.
    std::set<int> bytes;
    for (const auto &[c, b] : table) {
        EXPECT_GE(c, 0x80) << "the lower half is not in the table";
        bytes.insert(b);
    }
    EXPECT_EQ(bytes.size(), 128u);

    const struct
    {
        char16_t c;
        int byte;
    } published[] = {{u'é', 0x82}, {u'£', 0x9C},      {u'ñ', 0xA4},      {u'Ñ', 0xA5},
                     {u'¿', 0xA8}, {u'¡', 0xAD},      {u'€', 0xD5},      {u'ß', 0xE1},
                     {u'·', 0xFA}, {u'\u00A0', 0xFF}, {u'Ç', 0x80},      {u'ƒ', 0x9F},
                     {u'░', 0xB0}, {u'¤', 0xCF},      {u'\u00AD', 0xF0}, {u'■', 0xFE}};
    for (const auto &row : published) {
        auto it = table.find(row.c);
        ASSERT_NE(it, table.end()) << "U+" << std::hex << int(row.c);
        EXPECT_EQ(it->second, row.byte) << "U+" << std::hex << int(row.c);
    }
    // Code page 850 has the dotless i at D5; 858 gives that byte to the euro sign.
    EXPECT_EQ(table.count(u'ı'), 0u);
}

TEST(PrinterEncoding, Cp858OneBytePerCodePoint)
{
    // What the code page lacks becomes one 3F per character: the surrogate pair gives a single 3F,
    // not two, and a lone surrogate gives one without taking the letter after it.
    const struct
    {
        QString text;
        const char *hex;
    } cases[] = {
        {u(u"Café"), "43 61 66 82"},
        {u(u"€Ñ·\u00A0"), "D5 A5 FA FF"},
        {u(u"中"), "3F"},
        {kAstral, "3F"},
        {QStringLiteral("a") + kLoneHigh + QStringLiteral("b"), "61 3F 62"},
        {QString(), ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(toHex(encodeCp858(c.text)), toHex(fromHex(c.hex))) << c.text.toStdString();
}

TEST(PrinterEncoding, GbkEncodesEachCharacterAlone)
{
    EXPECT_EQ(toHex(encodePrinterText(PrintEncoding::gbk, QStringLiteral("Mesa 5"))),
              "4D 65 73 61 20 35");
    // The é takes two bytes here but one in code page 858, and displayWidth counts it as one
    // column. The byte count therefore cannot stand in for the width.
    EXPECT_EQ(toHex(encodePrinterText(PrintEncoding::gbk, u(u"厨打é"))), "B3 F8 B4 F2 A8 A6");
    // The pair reaches the encoder together: one replacement for the whole character.
    EXPECT_EQ(toHex(encodePrinterText(PrintEncoding::gbk,
                                      QStringLiteral("a") + kAstral + QStringLiteral("b"))),
              "61 A7 F6 62");
    // A lone high surrogate is encoded by itself and does not swallow the letter after it.
    EXPECT_EQ(toHex(encodePrinterText(PrintEncoding::gbk, kLoneHigh + QStringLiteral("b"))),
              "A7 F6 62");
}

// A dish name from the back office must not smuggle printer commands into a ticket.
TEST(PrinterEncoding, ControlCharactersPrintAsQuestionMarks)
{
    // Only the line feed passes. The six control characters after V, among them NUL, tab and
    // carriage return, become six question marks, so each is replaced singly and none is dropped.
    QString name = QStringLiteral("A") + QChar(0x1B) + QStringLiteral("@B") + QChar(0x1D) +
                   QStringLiteral("V") + QChar(0x10) + QChar(0x14) + QChar(0x1C) + QChar(0x00) +
                   QChar(0x09) + QChar(0x0D) + QStringLiteral("\nC");
    for (PrintEncoding encoding : kPrintEncodings) {
        QByteArray bytes = encodePrinterText(encoding, name);
        EXPECT_EQ(toHex(bytes), toHex(QByteArray("A?@B?V??????\nC")))
            << printEncodingText(encoding).toStdString();
    }
}

TEST(PrinterText, DisplayWidthCountsWideCharactersTwice)
{
    // Several rows sit on the edge of a wide range: U+115F counts 2 and U+1160 counts 1, which
    // makes 3, and U+FFE6 with U+FFE7 likewise. The surrogate pair counts 1 as a whole, not 1 for
    // each half.
    const struct
    {
        QString text;
        std::int64_t width;
    } cases[] = {
        {u(u"厨房A"), 5}, {u(u"Café"), 4},         {u(u"Ａ"), 2},       {u(u"\uFF61"), 1},
        {kAstral, 1},     {kLoneHigh, 1},          {u(u"\u1100"), 2},   {u(u"\u115F\u1160"), 3},
        {u(u"한"), 2},    {u(u"\uFFE6\uFFE7"), 3}, {u(u"（中文）"), 8}, {QString(), 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(displayWidth(c.text), c.width) << c.text.toStdString();
}

TEST(PrinterText, WrapByDisplayWidth)
{
    // A wide character is not split: at width 3, "ab" fills two columns and 中 would make four, so
    // it opens the next piece. At width 1 it still gets a piece of its own, which keeps the
    // wrapping moving forward. A final line break adds no empty piece, yet empty text gives one. A
    // width of zero or less returns the text whole, line breaks included.
    const struct
    {
        QString text;
        std::int64_t width;
        QStringList pieces;
    } cases[] = {
        {u(u"宫保鸡丁饭"), 4, {u(u"宫保"), u(u"鸡丁"), u(u"饭")}},
        {QStringLiteral("ab\ncd"), 4, {QStringLiteral("ab"), QStringLiteral("cd")}},
        {QStringLiteral("ab\r\ncd\ref"),
         4,
         {QStringLiteral("ab"), QStringLiteral("cd"), QStringLiteral("ef")}},
        {QStringLiteral("ab\n"), 4, {QStringLiteral("ab")}},
        {QStringLiteral("a\n\nb"), 4, {QStringLiteral("a"), QString(), QStringLiteral("b")}},
        {QString(), 4, {QString()}},
        {u(u"中文"), 1, {u(u"中"), u(u"文")}},
        {QStringLiteral("abcdef"), 4, {QStringLiteral("abcd"), QStringLiteral("ef")}},
        {u(u"ab中c"), 3, {QStringLiteral("ab"), u(u"中c")}},
        {QStringLiteral("x") + kAstral + QStringLiteral("yz"),
         2,
         {QStringLiteral("x") + kAstral, QStringLiteral("yz")}},
        {QStringLiteral("a\nb"), 0, {QStringLiteral("a\nb")}},
        {QStringLiteral("a\nb"), -3, {QStringLiteral("a\nb")}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(wrapByDisplayWidth(c.text, c.width), c.pieces)
            << c.text.toStdString() << " @" << c.width;
}
