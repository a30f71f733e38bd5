/*
 * Checks the byte streams built for kitchen tickets and for the printer test page. Golden tests
 * compare a whole stream with hand-written hex, so a changed command order shows up at once.
 * Layout tests pass the stream through decodeEscPos and check the lines, widths and styles that
 * come back, and a few tests call the name and time helpers directly. Input takes one path: dish
 * makes a line, ticketOf groups lines into a job, and buildKitchenTicket gets that job with a
 * width, an encoding, options, a time and the table text. Printed times are fixed values, so
 * results don't depend on when the tests run.
 */
#include "station/printing/KitchenTicketLayout.h"

#include "EscPosDecoder.h"
#include "station/core/Errors.h"
#include "station/printing/EscPosWriter.h"
#include "station/printing/PrinterText.h"
#include "tests/support/TimeZoneScope.h"

#include <gtest/gtest.h>

using namespace station;
using station::test::DecodedStream;
using station::test::decodeEscPos;
using station::test::fromHex;
using station::test::PrintedLine;
using station::test::toHex;

namespace {

// Takes UTF-16 literals, so Chinese and accented text reaches Qt without passing through an 8-bit
// encoding. The text must end in a zero unit, as literals do, because no length is passed.
QString q(const char16_t *text)
{
    return QString::fromUtf16(text);
}

// Only the main name is switched on for the kitchen here; a test that wants a shortcut or a
// translated name sets that field and its flag itself. Without a level the line belongs to no
// named section.
KitchenLine dish(const QString &name, std::int64_t quantity,
                 std::optional<QString> level = std::nullopt)
{
    KitchenLine line;
    line.productUid = QStringLiteral("1");
    line.name = name;
    line.quantity = quantity;
    line.level = std::move(level);
    line.nameKitchenPrint = 1;
    return line;
}

// Derives the section flags from the levels: a line starts a section when it is the first or its
// level differs from the line before. Levels "1", "1", none give true, false, true. Only
// neighbours are compared, so a level that comes back later starts a new section.
KitchenTicketJob ticketOf(const QString &printerName, std::vector<KitchenLine> lines)
{
    KitchenTicketJob job;
    job.printerName = printerName;
    for (std::size_t i = 0; i < lines.size(); ++i)
        job.sectionStarts.push_back(i == 0 || lines[i].level != lines[i - 1].level);
    // Moved only after the loop, which still reads the levels from lines.
    job.lines = std::move(lines);
    // One printer and one ticket give the numbering "1/1" on both sides of the last row, as
    // printerIndex counts from zero and is left at its default.
    job.printerCount = 1;
    job.ticketCount = 1;
    return job;
}

// The one-digit month, day, hour and minute make a missing leading zero visible in the printed
// date and time.
const DateTime kMorning = DateTime::local(2025, 3, 7, 9, 5);

} // namespace

// The 58 mm example of a Western printer, byte for byte (213 bytes).
TEST(KitchenTicket, WorkedExampleOn58mmCp858)
{
    KitchenTicketJob job = ticketOf(QStringLiteral("BAR"), {dish(q(u"Café"), 2)});
    QByteArray bytes =
        buildKitchenTicket(job, 32, PrintEncoding::cp858, {}, kMorning, QStringLiteral("Sala : 5"));

    // Style changes are part of the expectation: each block switches its size or bold on and puts
    // it back before the next, so a style that leaks into a rule or a later row changes the bytes.
    QByteArray expected =
        fromHex("1B 40 1C 2E 1B 74 13"          // initialise, PC858
                "1B 61 01 1B 45 01 1D 21 11"    // center, bold, double width and height
                "42 41 52 0A"                   // BAR
                "1B 45 00 1D 21 00 1B 61 00 0A" // bold off, normal, left, empty line
                "1D 21 01"                      // double height
                "46 65 63 68 61 20 3A 20 20 32 30 32 35 2D 30 33 2D 30 37 20 20 20 30 39 3A 30 35 "
                "0A"                                   // Fecha :  2025-03-07   09:05
                "1D 21 00");                           // normal
    // The rule has one dash per column and is printed at normal size. In double width the same 32
    // dashes would need 64 columns and break onto a second row.
    expected += QByteArray(32, '-') + '\n';            // rule
    expected += fromHex("1D 21 01 1B 45 01"            // double height, bold
                        "32 20 20 20 43 61 66 82 0A"   // "2   Café"
                        "1B 45 00 1D 21 00");          // bold off, normal
    expected += QByteArray(32, '-') + '\n';            // rule
    // Double height stays on through time, table and numbering; it is reset only just before the
    // feeds and the cut.
    expected += fromHex("1D 21 01"                     // double height
                        "30 39 3A 30 35 0A"            // 09:05
                        "53 61 6C 61 20 3A 20 35 0A"); // Sala : 5
    // The numbering fills the paper exactly: 3 + 26 + 3 = 32 columns.
    expected += QByteArray("1/1") + QByteArray(26, ' ') + QByteArray("1/1\n"); // numbering
    expected += fromHex("1D 21 00 0A 0A 0A 0A 1D 56 42 00");                   // normal, cut

    EXPECT_EQ(expected.size(), 213);
    EXPECT_EQ(toHex(bytes), toHex(expected));

    // The same ticket for a Chinese printer: double-byte mode and every size twice.
    QByteArray gbk =
        buildKitchenTicket(job, 32, PrintEncoding::gbk, {}, kMorning, QStringLiteral("Sala : 5"));
    // In double-byte mode each size command is followed by a second one starting with 1C 21,
    // because Chinese characters take their size from a separate setting.
    EXPECT_TRUE(gbk.startsWith(fromHex("1B 40 1C 26 1B 61 01 1B 45 01 1D 21 11 1C 21 0C")));
    // The é is the two bytes A8 A6 here, against the single byte 82 in CP858.
    EXPECT_TRUE(gbk.contains(fromHex("32 20 20 20 43 61 66 A8 A6 0A")));
}

// 80 mm, GBK: an underlined printer (its token had a dash), two sections, a line with a
// shortcut and two printed names, a Chinese name that wraps, printer 2 of 2.
TEST(KitchenTicket, GoldenOn80mmGbk)
{
    KitchenLine chicken = dish(q(u"宫保鸡丁"), 2, QStringLiteral("1"));
    chicken.shortcut = QStringLiteral("A5");
    chicken.nameEs = QStringLiteral("Pollo");
    chicken.nameEsKitchenPrint = 1;
    // 24 wide characters take 48 columns and would fill the paper, but four columns go to the
    // quantity. So 22 characters (44 columns) stay on the first row and the last two wrap.
    KitchenLine beef =
        dish(q(u"特辣水煮牛肉配时令蔬菜和手工宽粉加麻加辣不要香菜"), 1, QStringLiteral("2"));
    KitchenTicketJob job = ticketOf(q(u"热菜"), {chicken, beef});
    job.underline = true;
    // Counted from zero, so index 1 with a count of 2 prints as "2/2".
    job.printerIndex = 1;
    job.printerCount = 2;
    // The digits choose what is printed for a name: "1" is the shortcut and "2" the name, so "12"
    // gives "A5  宫保鸡丁". NamesPrintedForALine covers the other combinations.
    KitchenPrintOptions options{QStringLiteral("12"), false};

    QByteArray bytes = buildKitchenTicket(job, 48, PrintEncoding::gbk, options,
                                          DateTime::local(2025, 3, 7, 21, 30), q(u"大厅 : 8"));

    const QByteArray rule = QByteArray(48, '-') + '\n';
    QByteArray expected =
        fromHex("1B 40 1C 26"                            // initialise, double-byte mode
                "1B 61 01 1B 45 01 1D 21 11 1C 21 0C"    // center, bold, double width and height
                "C8 C8 B2 CB 0A"                         // 热菜
                "1B 45 00 1D 21 00 1C 21 00 1B 61 00 0A" // bold off, normal, left, empty line
                "1D 21 01 1C 21 08"                      // double height
                "46 65 63 68 61 20 3A 20 20 32 30 32 35 2D 30 33 2D 30 37 20 20 20 32 31 3A 33 30 "
                "0A"                  // Fecha :  2025-03-07   21:30
                "1D 21 00 1C 21 00"); // normal
    expected += rule;
    // The shortcut is repeated before the second name, which gets a row of its own with four
    // spaces in place of the quantity. Underline goes off before each line feed and on again after
    // the indent, so the indent is never underlined.
    expected +=
        fromHex("1B 61 01 1D 21 01 1C 21 08 31 0A 1B 61 00" // section header "1", centered
                "1D 21 01 1C 21 08 1B 45 01"                // double height, bold
                "32 20 20 20"                               // "2   "
                "1B 2D 02 1C 2D 02"                         // underline on
                "41 35 20 20 B9 AC B1 A3 BC A6 B6 A1"       // A5  宫保鸡丁
                "1B 2D 00 1C 2D 00 0A"                      // underline off
                "20 20 20 20"                               // continuation indent
                "1B 2D 02 1C 2D 02 41 35 20 20 50 6F 6C 6C 6F 1B 2D 00 1C 2D 00 0A" // A5  Pollo
                "1B 45 00 1D 21 00 1C 21 00"); // bold off, normal
    expected += rule;                          // section rule
    // The beef has no shortcut, so its rows hold the name alone although the options ask for both.
    expected += fromHex(
        "1B 61 01 1D 21 01 1C 21 08 32 0A 1B 61 00" // section header "2"
        "1D 21 01 1C 21 08 1B 45 01"
        "31 20 20 20" // "1   "
        "1B 2D 02 1C 2D 02"
        "CC D8 C0 B1 CB AE D6 F3 C5 A3 C8 E2 C5 E4 CA B1 C1 EE CA DF B2 CB" // 特辣水煮牛肉配时令蔬菜和
        "BA CD CA D6 B9 A4 BF ED B7 DB BC D3 C2 E9 BC D3 C0 B1 B2 BB D2 AA" // 手工宽粉加麻加辣不要
                                                                            // (44 columns)
        "1B 2D 00 1C 2D 00 0A"
        "20 20 20 20 1B 2D 02 1C 2D 02 CF E3 B2 CB 1B 2D 00 1C 2D 00 0A" // 香菜
        "1B 45 00 1D 21 00 1C 21 00");
    expected += rule;
    expected += fromHex("1D 21 01 1C 21 08"
                        "32 31 3A 33 30 0A"            // 21:30
                        "B4 F3 CC FC 20 3A 20 38 0A"); // 大厅 : 8
    expected += QByteArray("2/2") + QByteArray(42, ' ') + QByteArray("1/1\n");
    expected += fromHex("1D 21 00 1C 21 00 0A 0A 0A 0A 1D 56 42 00");

    EXPECT_EQ(toHex(bytes), toHex(expected));
}

// The test page of a Chinese network printer at a fixed time.
TEST(PrinterTestPage, GoldenOn80mmGbk)
{
    // The seconds matter here: the test page prints them, while a ticket shows hours and minutes
    // only.
    ManualClock clock(DateTime::local(2025, 3, 7, 9, 5, 3));
    QByteArray bytes = buildPrinterTestPage(48, PrintEncoding::gbk, q(u"厨房"),
                                            q(u"网口：192.168.1.50:9100"), clock);

    QByteArray expected =
        fromHex("1B 40 1C 26"
                "1B 61 01 1B 45 01 1D 21 11 1C 21 0C" // center, bold, double width and height
                "B3 F8 B7 BF 0A"                      // 厨房
                "1D 21 00 1C 21 00 1B 45 00"          // normal, then bold off
                // VAVAre 打印测试 / Prueba de impresión
                "56 41 56 41 72 65 20 B4 F2 D3 A1 B2 E2 CA D4 20 2F 20 50 72 75 65 62 61 20 64 65 "
                "20 69 6D 70 72 65 73 69 A8 AE 6E 0A");
    // Alignment returns to left only after this rule, so the title, the sample text and the rule
    // are all sent while centering is on.
    expected += QByteArray(48, '-') + '\n';
    expected += fromHex("1B 61 00"
                        "CD A8 B5 C0 3A 20 CD F8 BF DA A3 BA 31 39 32 2E 31 36 38 2E 31 2E 35 30 "
                        "3A 39 31 30 30 0A" // 通道: 网口：192.168.1.50:9100
                        "D7 D6 B7 FB BC AF 3A 20 47 42 4B A3 A8 D6 D0 CE C4 A3 A9 0A" // 字符集:
                                                                                      // GBK（中文）
                        "CA B1 BC E4 3A 20 32 30 32 35 2D 30 33 2D 30 37 20 30 39 3A 30 35 3A 30 "
                        "33 0A" // 时间: 2025-03-07 09:05:03
                        // Ñandú · Café · Jalapeño · €   (GBK has no Ñ or ñ)
                        "A7 F6 61 6E 64 A8 B2 20 A1 A4 20 43 61 66 A8 A6 20 A1 A4 20 4A 61 6C 61 "
                        "70 65 A7 F6 6F 20 A1 A4 20 A2 E3 0A"
                        "0A 0A 0A 0A 1D 56 42 00");
    EXPECT_EQ(toHex(bytes), toHex(expected));

    // A Western printer: the Chinese of the fixed texts becomes "?", the sample line prints whole.
    DecodedStream western =
        decodeEscPos(buildPrinterTestPage(32, PrintEncoding::cp858, QStringLiteral("BAR"),
                                          QStringLiteral("x"), clock),
                     PrintEncoding::cp858);
    ASSERT_TRUE(western.fault.isEmpty()) << western.fault.toStdString();
    // Seven printed lines and four feeds make 11. It is an assertion because the checks below
    // index into the vector.
    ASSERT_EQ(western.lines.size(), 11u);
    EXPECT_EQ(western.lines[1].text, q(u"VAVAre ???? / Prueba de impresión"));
    EXPECT_EQ(western.lines[2].text, QString(32, QLatin1Char('-')));
    EXPECT_EQ(western.lines[4].text, q(u"???: CP858????"));
    EXPECT_EQ(western.lines[6].text, q(u"Ñandú · Café · Jalapeño · €"));
}

namespace {

// One ticket to lay out on each paper width and encoding. The title appears only in failure
// messages; underline is copied to the job and also decides what the decoded item rows must show.
struct LayoutCase
{
    const char *title;
    std::vector<KitchenLine> lines;
    KitchenPrintOptions options;
    bool underline = false;
};

// Names that stress the layout: wide, mixed, long, a character wider than a narrow column.
std::vector<LayoutCase> layoutCases()
{
    KitchenLine everyName =
        dish(q(u"Paella valenciana de marisco con alcachofas y garrofó del huerto"), 3, q(u"主菜"));
    everyName.nameZh = q(u"瓦伦西亚海鲜饭配洋蓟和利马豆，一份两人");
    everyName.nameZhKitchenPrint = 1;
    everyName.nameEs = QStringLiteral("Paella");
    everyName.nameEsKitchenPrint = 1;
    // The text "null" counts as no name even with its print flag set, so no row may appear for it.
    everyName.nameEn = QStringLiteral("null");
    everyName.nameEnKitchenPrint = 1;
    everyName.shortcut = QStringLiteral("P12");
    // Five digits overflow the four-column quantity field, so the name follows without a space:
    // "12345Agua".
    KitchenLine plain = dish(QStringLiteral("Agua"), 12345);
    // Holds both kinds of line break. The number of item rows on the ticket must still match what
    // wrapByDisplayWidth returns for the name.
    KitchenLine multiline = dish(q(u"少辣\n不要葱\r\n加饭"), 1, QStringLiteral("2"));
    return {
        {"one plain line", {dish(QStringLiteral("Agua"), 1)}, {}},
        {"every name, shortcut and name", {everyName, plain}, {QStringLiteral("12"), false}, true},
        {"sections and line breaks",
         {dish(q(u"凉拌黄瓜"), 1, QStringLiteral("1")), multiline, plain},
         {}},
        {"only shortcuts", {everyName}, {QStringLiteral("1"), false}},
    };
}

// The empty check is needed because an empty line has zero dashes and zero characters, and would
// otherwise count as a rule. The feeds before the cut are such lines.
bool isRule(const QString &text)
{
    return !text.isEmpty() && text.count(QLatin1Char('-')) == text.size();
}

} // namespace

// Layout rules that must hold for any ticket, read back from the bytes.
TEST(KitchenTicket, LayoutHoldsOnEveryPaperAndCodePage)
{
    for (const LayoutCase &c : layoutCases()) {
        for (PrintEncoding encoding : kPrintEncodings) {
            for (std::int64_t columns : {kPaperColumns58mm, kPaperColumns80mm}) {
                KitchenTicketJob job = ticketOf(q(u"热菜"), c.lines);
                job.underline = c.underline;
                job.printerIndex = 2;
                job.printerCount = 3;
                const QByteArray bytes = buildKitchenTicket(job, columns, encoding, c.options,
                                                            kMorning, q(u"大厅 : 12"));
                // Names the case, encoding and width in each message, since the same checks run
                // for every combination.
                const std::string where = std::string(c.title) + " / " +
                                          printEncodingText(encoding).toStdString() + " / " +
                                          std::to_string(columns);
                DecodedStream decoded = decodeEscPos(bytes, encoding);
                ASSERT_TRUE(decoded.fault.isEmpty())
                    << where << ": " << decoded.fault.toStdString();
                EXPECT_TRUE(decoded.cutAtEnd) << where;
                // The foot is found below by subtracting from an unsigned size, so a stream with
                // too few lines has to stop the test here.
                ASSERT_GE(decoded.lines.size(), 9u) << where;

                const PrintedLine &title = decoded.lines.front();
                EXPECT_TRUE(title.doubleWidth && title.doubleHeight && title.bold && title.centered)
                    << where;
                std::size_t rules = 0;
                std::size_t items = 0;
                for (const PrintedLine &line : decoded.lines) {
                    // Lines are told apart by style alone: a rule is all dashes, the title is bold
                    // and double width, and an item row is bold without double width. Section
                    // headers, date and foot are not bold and fall through uncounted.
                    if (isRule(line.text)) {
                        ++rules;
                        EXPECT_EQ(line.width, columns) << where;
                        EXPECT_FALSE(line.doubleWidth || line.bold) << where;
                    } else if (line.bold && !line.doubleWidth) {
                        ++items;
                        // Holds for these cases because the one quantity wider than four columns
                        // belongs to a short name. A full-width name piece after it would make the
                        // row wider than the paper.
                        EXPECT_LE(line.width, columns) << where << ": " << line.text.toStdString();
                        EXPECT_TRUE(line.doubleHeight) << where;
                        // Only the piece is underlined, never the quantity or the indent before it.
                        EXPECT_EQ(line.underlined.isEmpty(), !c.underline) << where;
                        if (c.underline) {
                            // What stands before the underlined piece is either the quantity, such
                            // as "3   ", or the four-space indent of a continuation row.
                            // toLongLong returns 0 for text that is no number, so stray characters
                            // there fail the check.
                            const QString prefix =
                                line.text.left(line.text.size() - line.underlined.size());
                            EXPECT_TRUE(line.text.endsWith(line.underlined)) << where;
                            EXPECT_GE(prefix.size(), 4) << where;
                            EXPECT_TRUE(prefix.trimmed().isEmpty() ||
                                        prefix.trimmed().toLongLong() > 0)
                                << where;
                        }
                    }
                }
                std::size_t sections = 0;
                for (bool start : job.sectionStarts)
                    sections += start ? 1 : 0;
                // One rule follows the date, one closes the last section and one stands between
                // neighbouring sections. Levels "1", "2" and none make three sections and so 2 + 2
                // = 4 rules.
                EXPECT_EQ(rules, 2 + (sections - 1)) << where;
                // The wrapping is computed from the Unicode text without regard to the encoding. A
                // CP858 ticket must therefore have as many item rows as a GBK one, even though its
                // wide characters print as single "?" signs.
                std::size_t expectedItems = 0;
                for (const KitchenLine &line : job.lines) {
                    for (const QString &name : kitchenLineNames(line, c.options))
                        expectedItems +=
                            static_cast<std::size_t>(wrapByDisplayWidth(name, columns - 4).size());
                }
                EXPECT_EQ(items, expectedItems) << where;

                // Foot: time, table, the numbering across the whole line, four feeds to the cut.
                const std::size_t last = decoded.lines.size() - 5;
                for (std::size_t i = last + 1; i < decoded.lines.size(); ++i)
                    EXPECT_TRUE(decoded.lines[i].text.isEmpty()) << where;
                const PrintedLine &numbering = decoded.lines[last];
                EXPECT_EQ(numbering.width, columns) << where;
                EXPECT_TRUE(numbering.text.startsWith(QStringLiteral("3/3 "))) << where;
                EXPECT_TRUE(numbering.text.endsWith(QStringLiteral(" 1/1"))) << where;
                EXPECT_EQ(decoded.lines[last - 2].text, QStringLiteral("09:05")) << where;
                // Only the Chinese characters are replaced in the Western code pages; the ASCII
                // part of the table text stays.
                EXPECT_EQ(decoded.lines[last - 1].text, encoding == PrintEncoding::gbk
                                                            ? q(u"大厅 : 12")
                                                            : QStringLiteral("?? : 12"))
                    << where;
            }
        }
    }
}

TEST(KitchenTicket, ItemRowsSectionsAndNumbering)
{
    // A quantity longer than its column stays whole; continuation rows keep four spaces.
    KitchenLine big = dish(QStringLiteral("abcdefghij"), 12345);
    KitchenTicketJob job = ticketOf(QStringLiteral("K"), {big});
    job.printerIndex = 1;
    job.printerCount = 3;
    DecodedStream d = decodeEscPos(
        buildKitchenTicket(job, 12, PrintEncoding::cp858, {}, kMorning, QStringLiteral("T")),
        PrintEncoding::cp858);
    ASSERT_TRUE(d.fault.isEmpty());
    QStringList texts;
    for (const PrintedLine &line : d.lines)
        texts.append(line.text);
    // With 12 columns the name wraps at 8, whatever the length of the quantity. The five digits
    // then push this row to 13 columns, one more than the paper: the number is kept whole rather
    // than cut.
    EXPECT_TRUE(texts.contains(QStringLiteral("12345abcdefgh")));
    EXPECT_TRUE(texts.contains(QStringLiteral("    ij")));
    // 3 + 6 spaces + 3 = 12 columns, and index 1 of 3 printers prints as "2/3".
    EXPECT_EQ(texts[texts.size() - 5], QStringLiteral("2/3      1/1"));

    // Same level twice: one header; an empty level after a level: a rule but no header.
    KitchenTicketJob sections =
        ticketOf(QStringLiteral("K"), {dish(QStringLiteral("a"), 1, QStringLiteral("Primeros")),
                                       dish(QStringLiteral("b"), 1, QStringLiteral("Primeros")),
                                       dish(QStringLiteral("c"), 1)});
    d = decodeEscPos(
        buildKitchenTicket(sections, 48, PrintEncoding::cp858, {}, kMorning, QStringLiteral("T")),
        PrintEncoding::cp858);
    texts.clear();
    for (const PrintedLine &line : d.lines)
        texts.append(line.text);
    const QString rule(48, QLatin1Char('-'));
    // Index 3 skips the title, the empty line and the date. The seven lines from there run from
    // the rule under the date to the rule that closes the last section.
    EXPECT_EQ(texts.mid(3, 7),
              (QStringList{rule, QStringLiteral("Primeros"), QStringLiteral("1   a"),
                           QStringLiteral("1   b"), rule, QStringLiteral("1   c"), rule}));

    // The row on its own: a new writer starts with the initialising commands, and the row pads the
    // gap to 48 - 3 - 3 = 42 spaces.
    EXPECT_EQ(toHex(EscPosWriter(48, PrintEncoding::cp858)
                        .escPosRow(QStringLiteral("2/3"), QStringLiteral("1/1"))
                        .escPosBytes()),
              toHex(fromHex("1B 40 1C 2E 1B 74 13") + "2/3" + QByteArray(42, ' ') + "1/1\n"));
}

// A bad width or a malformed job fails that one ticket cleanly.
TEST(KitchenTicket, RefusesWhatItCannotLayOut)
{
    KitchenTicketJob job =
        ticketOf(QStringLiteral("K"), {dish(QStringLiteral("a"), 1), dish(QStringLiteral("b"), 1)});
    // Beyond zero, negative and just over the limit, the extremes catch careless arithmetic: 2^40
    // becomes 0 when cut to 32 bits, and subtracting the quantity column from the smallest 64-bit
    // value would overflow.
    for (std::int64_t columns : {std::int64_t(0), std::int64_t(-48), kMaxPaperColumns + 1,
                                 std::int64_t(1) << 40, std::numeric_limits<std::int64_t>::min()}) {
        EXPECT_THROW(
            buildKitchenTicket(job, columns, PrintEncoding::gbk, {}, kMorning, QStringLiteral("T")),
            ArgumentError)
            << columns;
        EXPECT_THROW(buildPrinterTestPage(columns, PrintEncoding::gbk, QStringLiteral("K"),
                                          QStringLiteral("x")),
                     ArgumentError)
            << columns;
    }
    // A job needs one section flag per line. One flag for two lines is refused, and so is an empty
    // list, instead of being read past its end.
    KitchenTicketJob shortStarts = job;
    shortStarts.sectionStarts.pop_back();
    EXPECT_THROW(
        buildKitchenTicket(shortStarts, 48, PrintEncoding::gbk, {}, kMorning, QStringLiteral("T")),
        ArgumentError);
    shortStarts.sectionStarts.clear();
    EXPECT_THROW(
        buildKitchenTicket(shortStarts, 48, PrintEncoding::gbk, {}, kMorning, QStringLiteral("T")),
        ArgumentError);

    // Paper so narrow that wrapping is off still prints, names whole.
    DecodedStream d = decodeEscPos(
        buildKitchenTicket(job, 4, PrintEncoding::cp858, {}, kMorning, QStringLiteral("T")),
        PrintEncoding::cp858);
    // Four columns minus the four for the quantity leave 0 for the name. That width is still
    // accepted, unlike the ones refused above.
    EXPECT_TRUE(d.fault.isEmpty());
    EXPECT_TRUE(d.cutAtEnd);
}

TEST(KitchenTicket, NamesPrintedForALine)
{
    KitchenLine line = dish(QStringLiteral("Tortilla"), 1);
    line.shortcut = QStringLiteral("A5");
    // The shortcut comes first whatever the order of the digits, so "21" gives "A5  Tortilla". An
    // empty shortcut, an empty choice or an unknown digit such as "3" falls back to the name, so a
    // dish never prints without text.
    const struct
    {
        const char *items;
        const char *shortcut;
        const char *printed;
    } items[] = {{"2", "A5", "Tortilla"},      {"1", "A5", "A5"},      {"1", "", "Tortilla"},
                 {"21", "A5", "A5  Tortilla"}, {"", "A5", "Tortilla"}, {"3", "A5", "Tortilla"}};
    for (const auto &c : items) {
        line.shortcut = QString::fromLatin1(c.shortcut);
        EXPECT_EQ(
            kitchenNameItem(line, {QString::fromLatin1(c.items), false}, line.name).toStdString(),
            c.printed)
            << c.items;
    }

    KitchenLine names = dish(QStringLiteral("Tortilla"), 1);
    names.nameKitchenPrint = 0;
    names.nameZh = q(u"土豆饼");
    names.nameEs = QStringLiteral("Tortilla española");
    names.nameEn = QStringLiteral("Spanish omelette");
    // With every print flag off the main name is printed anyway, so the kitchen still gets a row
    // for the dish.
    EXPECT_EQ(kitchenLineNames(names, {}), QStringList{"Tortilla"});
    names.nameZhKitchenPrint = 1;
    names.nameZh = QStringLiteral("null");
    // The Chinese name is switched on but reads "null", which leaves nothing to print and leads to
    // the same fallback.
    EXPECT_EQ(kitchenLineNames(names, {}), QStringList{"Tortilla"});
    names.nameKitchenPrint = 1;
    names.nameEnKitchenPrint = 1;
    // Only the value 1 switches a name on; with 2 the Spanish name stays out.
    names.nameEsKitchenPrint = 2;
    EXPECT_EQ(kitchenLineNames(names, {}), (QStringList{"Tortilla", "Spanish omelette"}));
    names.nameZh = q(u"土豆饼");
    names.nameEsKitchenPrint = 1;
    // The order is fixed: main name, Chinese, Spanish, English.
    EXPECT_EQ(kitchenLineNames(names, {}),
              (QStringList{"Tortilla", q(u"土豆饼"), q(u"Tortilla española"), "Spanish omelette"}));
}

TEST(KitchenTicket, DateAndTimeTexts)
{
    EXPECT_EQ(formatTicketTime(kMorning), QStringLiteral("09:05"));
    EXPECT_EQ(formatTicketTime(DateTime::local(2025, 12, 31, 23, 59)), QStringLiteral("23:59"));
    EXPECT_EQ(formatTicketDate(kMorning), QStringLiteral("2025-03-07"));
    EXPECT_EQ(formatTestPageTime(DateTime::local(2025, 3, 7, 9, 5, 3)),
              QStringLiteral("2025-03-07 09:05:03"));
    // A UTC instant prints in local time on the test page (Madrid is UTC+1 in March).
    const station::test::TimeZoneScope madrid("Europe/Madrid");
    ManualClock clock(DateTime::utc(2025, 3, 7, 8, 5, 3));
    DecodedStream d =
        decodeEscPos(buildPrinterTestPage(48, PrintEncoding::cp858, QStringLiteral("K"),
                                          QStringLiteral("x"), clock),
                     PrintEncoding::cp858);
    EXPECT_EQ(d.lines[5].text, QStringLiteral("??: 2025-03-07 09:05:03"));
}
