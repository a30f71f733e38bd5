/*
 * Turns small lists of dishes into kitchen tickets and checks the tickets, their order and their
 * numbering. Most cases are table rows: linesOf builds the order lines, planKitchenTickets plans
 * them with a rule lookup passed in as a callback, and summary folds a job into one string to
 * compare. The other tests call the rule parser, the sort, the merge and the digit reader
 * directly, so a broken table row can be traced to one step. No database is involved; the rules
 * are handed over in memory.
 */
#include "station/printing/KitchenTicketPlan.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace station;

namespace {

// Rows fill this by position, so the order of the fields matters: {"A", 1, q(u"K1"), q(u"2"),
// q(u"B12")} is uid, quantity, printer, level, shortcut. A row that stops early has no level and
// no shortcut.
struct Dish
{
    const char *uid;
    std::int64_t quantity = 1;
    // The whole printer text of a dish, which may hold several printer tokens separated by blanks.
    std::optional<QString> printer;
    std::optional<QString> level = std::nullopt;
    std::optional<QString> shortcut = std::nullopt;
};

std::vector<KitchenLine> linesOf(const std::vector<Dish> &dishes)
{
    std::vector<KitchenLine> lines;
    int n = 0;
    for (const Dish &d : dishes) {
        KitchenLine line;
        // Ids count from 1 in placed order, so two lines of the same dish can still be told apart
        // after a merge.
        line.lineId = QString::number(++n);
        line.productUid = QString::fromUtf8(d.uid);
        line.name = QStringLiteral("dish ") + line.productUid;
        line.quantity = d.quantity;
        line.printer = d.printer;
        line.level = d.level;
        line.shortcut = d.shortcut;
        lines.push_back(line);
    }
    return lines;
}

// "K1_ p1/2 t1/3: Ax2+ Bx1": printer name (underscore when underlined), printer and ticket
// numbering, then the lines with their quantities, "+" where a section starts.
std::string summary(const KitchenTicketJob &job)
{
    // The job's indexes start at 0 and are shown from 1, so printerIndex 0 of 2 reads "p1/2".
    std::string s = job.printerName.toStdString() + (job.underline ? "_" : "") + " p" +
                    std::to_string(job.printerIndex + 1) + "/" + std::to_string(job.printerCount) +
                    " t" + std::to_string(job.ticketIndex + 1) + "/" +
                    std::to_string(job.ticketCount) + ":";
    // An expectation rather than an assertion, because gtest's ASSERT macros need a function
    // returning void. The loop therefore goes on after a mismatch and has to check the bounds of
    // sectionStarts itself.
    EXPECT_EQ(job.sectionStarts.size(), job.lines.size());
    for (std::size_t i = 0; i < job.lines.size(); ++i) {
        s += " " + job.lines[i].productUid.toStdString() + "x" +
             std::to_string(job.lines[i].quantity);
        if (i < job.sectionStarts.size() && job.sectionStarts[i])
            s += "+";
    }
    return s;
}

// Takes UTF-16 text so that ideographic spaces, full-width digits and Chinese levels reach the
// code under test unchanged.
QString q(const char16_t *text)
{
    return QString::fromUtf16(text);
}

// One row of the table. The tickets are listed in the order they must come out. With no rules, the
// rows expect one ticket per printer, sorted by level.
struct PlanCase
{
    const char *title;
    std::vector<Dish> dishes;
    PrinterRules rules;
    bool merge = false;
    std::vector<std::string> tickets;
};

// Both values are text. As the cases show, type "0" gives one ticket per line, "1" one sorted
// ticket and "2" one ticket per unit; sort "1" adds the shortcut digits to the level when
// ordering.
PrinterRule rule(const char *type, const char *sort = "0")
{
    return {QString::fromLatin1(type), QString::fromLatin1(sort)};
}

} // namespace

TEST(PlanKitchenTickets, FollowsTheStoreRules)
{
    const QString k1 = QStringLiteral("K1");
    // Printers are numbered by first appearance: with A on "K2" and B on "K1 K2", K2 is p1/2 and
    // K1 is p2/2. A printer counts even if it gets no ticket, as K2 does for quantities 0 and -2.
    // Sections follow the level text, not its number: "A2" and "2" sort as equals, yet D starts a
    // new section after C, while E, with the same "9" as B, does not.
    const std::vector<PlanCase> cases = {
        {"two printers on one dish",
         {{"A", 1, q(u"K1 K2")}},
         {},
         false,
         {"K1 p1/2 t1/1: Ax1+", "K2 p2/2 t1/1: Ax1+"}},
        {"tokens in order of first appearance",
         {{"A", 1, q(u"K2")}, {"B", 1, q(u"K1 K2")}},
         {},
         false,
         {"K2 p1/2 t1/1: Ax1+ Bx1", "K1 p2/2 t1/1: Bx1+"}},
        {"any run of blanks splits, no printer prints nowhere",
         {{"A", 1, q(u"K1\t\tK2")},
          {"B", 1, q(u" K1 K2 ")},
          {"C", 1, q(u"K1\u3000K2")},
          {"D", 1, q(u"K1\u00A0\nK2")},
          {"E", 1, q(u"  ")},
          {"F", 1, std::nullopt}},
         {},
         false,
         {"K1 p1/2 t1/1: Ax1+ Bx1 Cx1 Dx1", "K2 p2/2 t1/1: Ax1+ Bx1 Cx1 Dx1"}},
        {"a dash underlines; the rule is looked up with it",
         {{"A", 2, q(u"-K1")}, {"B", 1, q(u"-K1")}},
         {{QStringLiteral("-K1"), rule("0")}, {k1, rule("2")}},
         false,
         {"K1_ p1/1 t1/2: Ax2+", "K1_ p1/1 t2/2: Bx1+"}},
        {"a dash inside the name",
         {{"A", 1, q(u"K-1")}},
         {{k1, rule("0")}},
         false,
         {"K1_ p1/1 t1/1: Ax1+"}},
        {"K1 and -K1 are two printers",
         {{"A", 1, q(u"K1")}, {"B", 1, q(u"-K1")}},
         {},
         false,
         {"K1 p1/2 t1/1: Ax1+", "K1_ p2/2 t1/1: Bx1+"}},
        {"a token of dashes has an empty name",
         {{"A", 1, q(u"--")}},
         {},
         false,
         {"_ p1/1 t1/1: Ax1+"}},
        {"a token twice in one dish",
         {{"A", 1, q(u"K1 K1")}},
         {},
         false,
         {"K1 p1/1 t1/1: Ax1+ Ax1"}},
        {"a token twice, merged", {{"A", 1, q(u"K1 K1")}}, {}, true, {"K1 p1/1 t1/1: Ax2+"}},
        {"one ticket per unit; no units, no ticket, still counted",
         {{"A", 3, q(u"K1")}, {"Z", 0, q(u"K2")}, {"N", -2, q(u"K2")}},
         {{k1, rule("2")}, {QStringLiteral("K2"), rule("2")}},
         false,
         {"K1 p1/2 t1/3: Ax1+", "K1 p1/2 t2/3: Ax1+", "K1 p1/2 t3/3: Ax1+"}},
        {"one ticket per line keeps the placed order",
         {{"A", 1, q(u"K1"), q(u"2")}, {"B", 1, q(u"K1"), q(u"1")}},
         {{k1, rule("0")}},
         false,
         {"K1 p1/1 t1/2: Ax1+", "K1 p1/1 t2/2: Bx1+"}},
        {"one ticket sorts by level",
         {{"A", 1, q(u"K1"), q(u"2")}, {"B", 1, q(u"K1"), q(u"1")}},
         {{k1, rule("1")}},
         false,
         {"K1 p1/1 t1/1: Bx1+ Ax1+"}},
        {"level digits: 9 before 10, A2 equals 2 but starts a section, no digit last",
         {{"X", 1, q(u"K1"), q(u"主食")},
          {"A", 1, q(u"K1"), q(u"10")},
          {"B", 1, q(u"K1"), q(u"9")},
          {"C", 1, q(u"K1"), q(u"A2")},
          {"D", 1, q(u"K1"), q(u"2")},
          {"E", 1, q(u"K1"), q(u"9")}},
         {},
         false,
         {"K1 p1/1 t1/1: Cx1+ Dx1+ Bx1+ Ex1 Ax1+ Xx1+"}},
        {"printSort 1 adds the shortcut digits",
         {{"A", 1, q(u"K1"), q(u"1"), q(u"B12")},
          {"B", 1, q(u"K1"), q(u"1"), q(u"A3")},
          {"C", 1, q(u"K1"), q(u"1")}},
         {{k1, rule("1", "1")}},
         false,
         {"K1 p1/1 t1/1: Bx1+ Ax1 Cx1"}},
        {"printSort 0 ignores the shortcut",
         {{"A", 1, q(u"K1"), q(u"1"), q(u"B12")}, {"B", 1, q(u"K1"), q(u"1"), q(u"A3")}},
         {{k1, rule("1", "0")}},
         false,
         {"K1 p1/1 t1/1: Ax1+ Bx1"}},
        {"merging sums one dish at its first place; 012 is not 12",
         {{"12", 1, q(u"K1")}, {"5", 1, q(u"K1")}, {"12", 2, q(u"K1")}, {"012", 4, q(u"K1")}},
         {},
         true,
         {"K1 p1/1 t1/1: 12x3+ 5x1 012x4"}},
        {"without merging equal dishes stay apart",
         {{"12", 1, q(u"K1")}, {"12", 2, q(u"K1")}},
         {},
         false,
         {"K1 p1/1 t1/1: 12x1+ 12x2"}},
        {"merge before per-unit split",
         {{"12", 1, q(u"K1")}, {"12", 1, q(u"K1")}},
         {{k1, rule("2")}},
         true,
         {"K1 p1/1 t1/2: 12x1+", "K1 p1/1 t2/2: 12x1+"}},
        {"an unknown printType prints one ticket",
         {{"A", 1, q(u"K1")}, {"B", 1, q(u"K1")}},
         {{k1, rule("2.0")}},
         false,
         {"K1 p1/1 t1/1: Ax1+ Bx1"}},
        {"nothing to print", {{"A", 1, std::nullopt}}, {}, false, {}},
    };
    for (const PlanCase &c : cases) {
        KitchenPrintOptions options;
        options.mergeLines = c.merge;
        // The callback receives the token as written, dash included, which is why "-K1" and "K1"
        // can have different rules.
        auto jobs = planKitchenTickets(linesOf(c.dishes), options, [&c](const QString &token) {
            return ruleForPrinter(c.rules, token);
        });
        std::vector<std::string> got;
        for (const KitchenTicketJob &job : jobs)
            got.push_back(summary(job));
        // The whole list is compared, so an extra ticket or a swapped order fails too; the title
        // tells which row it was.
        EXPECT_EQ(got, c.tickets) << c.title;
    }
}

TEST(PlanKitchenTickets, MergedLineKeepsTheFirstLinesFields)
{
    std::vector<KitchenLine> lines =
        linesOf({{"12", 1, q(u"K1")}, {"5", 1, q(u"K1")}, {"12", 2, q(u"K1")}});
    // A different name on the second line of dish 12 shows that merging goes by product uid alone
    // and that the later line's name is dropped.
    lines[2].name = QStringLiteral("renamed");
    std::vector<KitchenLine> merged = mergeKitchenLines(lines);
    // Fatal, because the checks below index into the result.
    ASSERT_EQ(merged.size(), 2u);
    // Quantities 1 and 2 of dish 12 are added up at the place of the first one.
    EXPECT_EQ(merged[0].quantity, 3);
    EXPECT_EQ(merged[0].name, lines[0].name);
    EXPECT_EQ(merged[0].lineId, lines[0].lineId);
    // Compares the complete line: a dish without a duplicate passes through the merge unchanged.
    EXPECT_EQ(merged[1], lines[1]);
}

// A per-unit printer must not turn one mistyped quantity into thousands of tickets, nor drop units.
TEST(PlanKitchenTickets, PerUnitTicketsAreCappedWithoutLosingUnits)
{
    // A asks for 150 units and must hit the cap; B, with 2, gets a ticket for each of its units.
    std::vector<KitchenLine> lines = linesOf({{"A", 150, q(u"K1")}, {"B", 2, q(u"K1")}});
    PrinterRules rules{{QStringLiteral("K1"), rule("2")}};
    auto jobs =
        planKitchenTickets(lines, {}, [&](const QString &t) { return ruleForPrinter(rules, t); });
    // The cap holds per line: A fills kMaxUnitTicketsPerLine tickets and B adds its own 2.
    ASSERT_EQ(jobs.size(), static_cast<std::size_t>(kMaxUnitTicketsPerLine + 2));
    std::int64_t units = 0;
    for (const KitchenTicketJob &job : jobs) {
        // The ticket count is that of the printer, taken over both lines.
        EXPECT_EQ(job.ticketCount, kMaxUnitTicketsPerLine + 2);
        ASSERT_EQ(job.lines.size(), 1u);
        if (job.lines[0].productUid == QLatin1String("A"))
            units += job.lines[0].quantity;
    }
    EXPECT_EQ(units, 150);
    // The last ticket of A takes what is left after the single units before it. With a cap of 100,
    // for instance, 99 tickets would hold one unit and the last 150 - 99 = 51, so the sum stays
    // 150.
    EXPECT_EQ(jobs[kMaxUnitTicketsPerLine - 1].lines[0].quantity,
              150 - (kMaxUnitTicketsPerLine - 1));
    EXPECT_EQ(jobs[kMaxUnitTicketsPerLine].lines[0].productUid, QStringLiteral("B"));
}

TEST(PrinterRules, ParsedFromTheEighthObject)
{
    // Puts the given text in eighth place, after seven objects with printType 0. A parser that
    // took one of those would yield "0" where most cases expect something else. The text is pasted
    // in as it is, so it can also be a bare number, or two objects that make the array nine long.
    auto eight = [](const char *last) {
        std::string s = "[";
        for (int i = 1; i <= 7; ++i)
            s += "{\"orderType\":\"" + std::to_string(i) + "\",\"printType\":0,\"printSort\":0},";
        return QString::fromStdString(s + last + "]");
    };
    // Text that is absent, not JSON, not an array, too short or without an object in eighth place
    // gives "1" and "0". A missing or null key falls back on its own, so {"printType":2} gives "2"
    // and "0". Numbers keep their spelling: 2.0 becomes "2.0", which is not "2". The place counts,
    // not orderType, which several cases leave out.
    const struct
    {
        std::optional<QString> text;
        PrinterRule rule;
    } cases[] = {
        {std::nullopt, rule("1", "0")},
        {QString(), rule("1", "0")},
        {QStringLiteral("not json"), rule("1", "0")},
        {QStringLiteral("{\"printType\":2}"), rule("1", "0")},
        {QStringLiteral("[{},{},{},{},{},{},{}]"), rule("1", "0")},
        {eight("2"), rule("1", "0")},
        {eight("{\"printType\":2}"), rule("2", "0")},
        {eight("{\"orderType\":\"8\",\"printType\":0,\"visible\":true,\"printSort\":1}"),
         rule("0", "1")},
        {eight("{\"printType\":\"2\",\"printSort\":\"1\"}"), rule("2", "1")},
        {eight("{\"printType\":null,\"printSort\":null}"), rule("1", "0")},
        {eight("{\"printType\":2.0}"), rule("2.0", "0")},
        {eight("{\"printType\":true}"), rule("true", "0")},
        {eight("{\"printType\":0},{\"printType\":2}"), rule("0", "0")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(parsePrinterRule(c.text), c.rule)
            << c.text.value_or(QStringLiteral("<none>")).toStdString();

    // The lookup matches the full token, so a rule stored for "-K1" does not serve "K1", which
    // gets the default rule.
    PrinterRules rules{{QStringLiteral("-K1"), rule("0", "1")}};
    EXPECT_EQ(ruleForPrinter(rules, QStringLiteral("-K1")), rule("0", "1"));
    EXPECT_EQ(ruleForPrinter(rules, QStringLiteral("K1")), PrinterRule{});
}

TEST(PlanKitchenTickets, SortAndMergeOnTheirOwn)
{
    // The level digits are none, 10, 2, 2 and 2, and the shortcut digits of B and C are 12 and 3.
    // D has no shortcut.
    std::vector<KitchenLine> lines = linesOf({{"X", 1, q(u"K"), q(u"主食")},
                                              {"A", 1, q(u"K"), q(u"10"), q(u"9")},
                                              {"B", 1, q(u"K"), q(u"2"), q(u"B12")},
                                              {"C", 1, q(u"K"), q(u"A2"), q(u"A3")},
                                              {"D", 1, q(u"K"), q(u"2")}});
    auto order = [](const std::vector<KitchenLine> &sorted) {
        std::string s;
        for (const KitchenLine &line : sorted)
            s += line.productUid.toStdString();
        return s;
    };
    // B, C and D tie on level 2 and keep their placed order, so the sort has to be stable. A
    // follows with 10, and X, without a digit, comes last.
    EXPECT_EQ(order(sortKitchenLines(lines, QStringLiteral("0"))), "BCDAX");
    // Within level 2 the shortcut now decides: 3 before 12, and D without a shortcut after both.
    EXPECT_EQ(order(sortKitchenLines(lines, QStringLiteral("1"))), "CBDAX");
    // These are C and B: 3 is less than 12 when shortcuts count. Without them the two compare as
    // equal, although their level texts differ.
    EXPECT_LT(compareKitchenLines(lines[3], lines[2], QStringLiteral("1")), 0);
    EXPECT_EQ(compareKitchenLines(lines[3], lines[2], QStringLiteral("0")), 0);
}

TEST(PrinterRules, StoreOptionsAndSortKeys)
{
    // The print items fall back to "2" when the setting is absent or empty; any other text is
    // taken as it is.
    EXPECT_EQ(kitchenPrintOptionsFrom(std::nullopt, std::nullopt),
              (KitchenPrintOptions{QStringLiteral("2"), false}));
    EXPECT_EQ(kitchenPrintOptionsFrom(QString(), QStringLiteral("1")),
              (KitchenPrintOptions{QStringLiteral("2"), true}));
    EXPECT_EQ(kitchenPrintOptionsFrom(QStringLiteral("12"), QStringLiteral(" 1")).kitchenPrintItems,
              QStringLiteral("12"));
    // Only the exact text "1" turns merging on; a leading blank or "true" leaves it off.
    EXPECT_FALSE(kitchenPrintOptionsFrom(std::nullopt, QStringLiteral(" 1")).mergeLines);
    EXPECT_FALSE(kitchenPrintOptionsFrom(std::nullopt, QStringLiteral("true")).mergeLines);

    // Infinity stands for no usable number and puts such lines last in a sort. Other characters
    // are skipped, so "1.5" reads as 15. Full-width digits do not count as digits, and 400 nines
    // exceed the range of a double and end up at infinity as well.
    const double inf = INFINITY;
    const struct
    {
        std::optional<QString> text;
        double value;
    } cases[] = {{q(u"A10"), 10},   {q(u"007"), 7},
                 {q(u"1.5"), 15},   {std::nullopt, inf},
                 {QString(), inf},  {q(u"主食"), inf},
                 {q(u"１２"), inf}, {QString(400, QLatin1Char('9')), inf}};
    for (const auto &c : cases)
        EXPECT_EQ(digitsValue(c.text), c.value)
            << c.text.value_or(QStringLiteral("<none>")).toStdString();
}
