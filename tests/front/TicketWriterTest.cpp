/*
 * Checks that settling a table writes one ticket row, its item rows and one payment row, and that
 * reading them back gives the ticket the writer returned. Most tests open a fresh fixture
 * database, seed it with raw SQL where older rows matter, write through the repository and then
 * compare raw columns or counts. The rest covers where ids, numbers and serials come from, how a
 * settle key blocks a second booking, and what happens at the upper end of the integer range.
 * Refusals are compared by their error text, so a changed message breaks these tests too.
 */
#include "FrontTestSupport.h"

#include "station/core/IntegerId.h"
#include "station/core/SaleTicketReader.h"
#include "station/core/Sqlite.h"
#include "station/front/TicketWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <variant>
#include <vector>

using namespace station;
using namespace station::test;

namespace {

// The repository works on the fixture's own database, so rows a test inserts with raw SQL are the
// ones the writer finds.
PosRepository repositoryOf(StationFixture &s)
{
    return PosRepository(s.database);
}

// Builds a cash sale by cashier 12 with 2000 cents handed over, so an order of 1850 leaves 150 in
// change. Tests that need another payment method, cashier or remark overwrite the fields
// afterwards. Without a key the sale is written with no settleKey in its tags.
SaleTicketWrite cashSale(const QString &tableId, std::vector<OrderLine> lines, const QString &key = {})
{
    SaleTicketWrite sale;
    sale.settle.cashierUid = 12;
    sale.settle.deviceId = QStringLiteral("dev-1");
    sale.settle.payMethod = SalePayMethod::cash;
    sale.order = ticketOf(tableId, std::move(lines), DateTime::local(2025, 3, 1, 12, 0));
    // The payable amount is read from the order, so the order has to be set before this line.
    sale.settle.payableCents = sale.order.subtotalCents();
    sale.settle.receivedCents = 2000;
    sale.settleKey = key;
    sale.tableLabel = QStringLiteral("A1");
    sale.settle.userId = kFrontUser;
    return sale;
}

// The columns of one row as SQLite holds them.
std::map<std::string, SqlValue> rowOf(Database &db, const std::string &sql)
{
    // Only the first row is read; a query that may return several needs its own ORDER BY to pick
    // the one meant. No row gives an empty map, which expectColumns then reports as a missing
    // column.
    Statement q = db.prepare(sql);
    std::map<std::string, SqlValue> out;
    if (!q.step())
        return out;
    for (int i = 0; i < q.columnCount(); ++i)
        out[q.columnName(i)] = q.valueAt(i);
    return out;
}

std::int64_t countOf(Database &db, const char *table)
{
    // A table name cannot be bound as a parameter, so it is joined into the text. COUNT(*) returns
    // a row even for an empty table, which is why the value can be dereferenced directly.
    Statement q = db.prepare(std::string("SELECT COUNT(*) FROM ") + table);
    q.step();
    return *q.int64At(0);
}

// Numbers compare by value: a REAL column hands back the 0 written into it as 0.0.
bool sameValue(const SqlValue &a, const SqlValue &b)
{
    auto number = [](const SqlValue &v) -> std::optional<double> {
        if (const auto *i = std::get_if<std::int64_t>(&v))
            return static_cast<double>(*i);
        if (const auto *d = std::get_if<double>(&v))
            return *d;
        return std::nullopt;
    };
    // Two numbers are compared as doubles, whichever of the two storage types each has.
    if (number(a) && number(b))
        return *number(a) == *number(b);
    // Anything else must match in type as well as value: the text "1001" does not equal the number
    // 1001, and NULL equals only NULL.
    return a == b;
}

// Quotes mark text, so a failure message tells "1" apart from 1.
std::string shown(const SqlValue &v)
{
    if (std::holds_alternative<std::nullptr_t>(v))
        return "NULL";
    if (const auto *i = std::get_if<std::int64_t>(&v))
        return std::to_string(*i);
    if (const auto *d = std::get_if<double>(&v))
        return std::to_string(*d);
    if (const auto *t = std::get_if<QString>(&v))
        return '"' + t->toStdString() + '"';
    return "<blob>";
}

// Looks only at the columns listed, so a test can name just the few it cares about. A missing
// column ends this helper but not the calling test, because ASSERT_NE returns from the function it
// stands in; that is also why the return type must be void.
void expectColumns(const std::map<std::string, SqlValue> &row,
                   const std::vector<std::pair<std::string, SqlValue>> &expected, const char *table)
{
    for (const auto &[column, value] : expected) {
        auto it = row.find(column);
        ASSERT_NE(it, row.end()) << table << "." << column;
        EXPECT_TRUE(sameValue(it->second, value))
            << table << "." << column << ": " << shown(it->second) << " != " << shown(value);
    }
}

TEST(TicketWriter, RowsHoldEveryColumnAsWritten)
{
    StationFixture s;
    Database &db = s.db();
    // One rate is written as a number and the other as text, and both have to be understood. "zz",
    // sold below, gets no product row, so its line falls back to rate 0.
    db.exec("INSERT INTO product (uId, userId, name, tax) VALUES (11, 7, 'Agua', 10), (12, 7, 'Vino', '21')");
    PosRepository repo = repositoryOf(s);
    // The gross is 2 * 450 + 950 + 0 = 1850 cents. The third line has quantity 0 to exercise the
    // division by quantity further down.
    SaleTicketWrite sale = cashSale(QStringLiteral("12"), {cartLine("11", "Agua", 450, 2), cartLine("12", "Vino", 950, 1),
                                                        cartLine("zz", "Pan", 100, 0)},
                                    QStringLiteral("12@1740826800"));
    sale.settle.remark = QStringLiteral("sin hielo");
    // The fraction .789012 matters: the id is taken from the microseconds, while the datetime
    // columns keep whole seconds only.
    const DateTime now = DateTime::local(2025, 3, 1, 12, 34, 56, 789, 12);
    const SaleTicket ticket = writeSaleTicket(repo, sale, now);

    const std::int64_t uid = now.microsecondsSinceEpoch();
    EXPECT_EQ(ticket.id, QString::number(uid));
    // The ticket table is still empty, and numbering then starts at 1001.
    EXPECT_EQ(ticket.number, 1001);
    EXPECT_EQ(ticket.serial, QStringLiteral("KAV-202503-Nº 0001001"));
    EXPECT_EQ(ticket.totalCents, 1850);
    EXPECT_EQ(ticket.status, SaleDocStatus::paid);
    EXPECT_EQ(ticket.payMethod, SalePayMethod::cash);
    ASSERT_EQ(ticket.lines.size(), 3u);

    // The VAT of each line is splitVat of its gross at the product's rate.
    const VatSplitLine agua = splitVat(900, Num::integer(10));
    const VatSplitLine vino = splitVat(950, Num::integer(21));
    EXPECT_EQ(ticket.lines[0].taxCents, agua.taxCents);
    EXPECT_EQ(ticket.lines[1].taxCents, vino.taxCents);
    EXPECT_EQ(ticket.lines[2].taxCents, 0) << "a product without a rate";
    EXPECT_EQ(ticket.lines[2].rate, Num::integer(0));
    // The ticket's tax is the sum of the line taxes already rounded to cents, not a new
    // calculation on the total.
    const std::int64_t tax = agua.taxCents + vino.taxCents;
    EXPECT_EQ(ticket.taxCents(), tax);
    // One entry per rate, lowest rate first. Rate 0 gets its entry even though its gross is 0.
    EXPECT_EQ(ticket.vatBreakdown(), (std::vector<VatSplitLine>{splitVat(100 * 0, Num::integer(0)), agua, vino}));

    const std::string when = "2025-03-01T12:34:56";
    // Cents become decimal amounts: 1850 is stored as 18.5, and 2000 received leaves 1.5 in
    // changeMoney. The numeric table id "12" goes into tableUId as 12, while the table's label and
    // the settle key travel as JSON in tags.
    expectColumns(rowOf(db, "SELECT * FROM ticket"),
                  {{"uId", uid}, {"ticketNo", QStringLiteral("1001")}, {"userId", kFrontUser}, {"deliveryId", std::int64_t(0)},
                   {"sn", QStringLiteral("KAV-202503-Nº 0001001")}, {"tabletNO", QStringLiteral("dev-1")},
                   {"datetime", QString::fromStdString(when)}, {"totalAmount", 18.5}, {"totalProfit", std::int64_t(0)},
                   {"discount", std::int64_t(1)}, {"rounding", std::int64_t(0)}, {"payMethod", QStringLiteral("Cash")},
                   {"reversed", std::int64_t(0)}, {"locked", std::int64_t(0)}, {"refund", std::int64_t(0)},
                   {"cashierId", std::int64_t(12)}, {"customerPoint", std::int64_t(0)},
                   {"customerMoney", std::int64_t(0)}, {"customerNumber", nullptr}, {"customer", nullptr},
                   {"takeMoney", 20.0}, {"changeMoney", 1.5}, {"taxFee", static_cast<double>(tax) / 100.0},
                   {"serviceFee", std::int64_t(0)}, {"alreadyCalculatePointToMoney", std::int64_t(0)},
                   {"sentState", std::int64_t(0)}, {"reveredSentState", std::int64_t(0)},
                   {"printState", std::int64_t(0)}, {"remark", QStringLiteral("sin hielo")}, {"webOrderNO", nullptr},
                   {"peoples", std::int64_t(2)}, {"isHangOrder", std::int64_t(0)}, {"tableUId", std::int64_t(12)},
                   {"shippingFee", std::int64_t(0)},
                   {"tags", QStringLiteral(R"({"tableName":"A1","settleKey":"12@1740826800"})")},
                   {"saleGuiderList", nullptr}, {"orderSource", QStringLiteral("catering")},
                   {"depositRefund", std::int64_t(0)}, {"DiscountAmountWithRounding", std::int64_t(0)}},
                  "ticket");

    // Item ids are the ticket id * 1000 plus the position counted from 1, so ordering by uId gives
    // the lines in order of sale. The net price is per unit: 900 less the line's tax, divided by
    // the quantity 2.
    const auto item = rowOf(db, "SELECT * FROM ticketItem ORDER BY uId LIMIT 1");
    expectColumns(item,
                  {{"uId", uid * 1000 + 1}, {"userId", kFrontUser}, {"name", QStringLiteral("Agua")},
                   {"barcode", QString()}, {"buyPrice", std::int64_t(0)}, {"sellPrice", 4.5}, {"realPrice", 4.5},
                   {"customerPrice", 4.5}, {"quantity", 2.0}, {"discount", std::int64_t(1)},
                   {"datetime", QString::fromStdString(when)}, {"customerDiscount", std::int64_t(1)},
                   {"isCustomerDiscount", std::int64_t(0)}, {"totalAmount", 9.0}, {"totalProfit", std::int64_t(0)},
                   {"ticketUId", uid}, {"productUId", std::int64_t(11)}, {"saleGuiderList", nullptr},
                   {"guiderUId", nullptr}, {"guiderUidList", nullptr}, {"promotionRuleUId", std::int64_t(0)},
                   {"remark", nullptr}, {"isRefund", std::int64_t(0)}, {"groupUId", std::int64_t(0)},
                   {"productAttribute", nullptr}, {"customerPassProductCost", std::int64_t(0)},
                   {"passProductUseTime", std::int64_t(0)}, {"discountTypes", nullptr},
                   {"sellPriceWithoutTax", (900 - agua.taxCents) / 100.0 / 2}, {"taxFee", agua.taxCents / 100.0}},
                  "ticketItem");
    // Descending order makes the third line the first row. Its quantity of 0 must give a net unit
    // price of 0.0, not a failed division, and its non-numeric product id is stored as the integer
    // that integerIdOf derives.
    const auto lastItem = rowOf(db, "SELECT uId, productUId, sellPriceWithoutTax FROM ticketItem ORDER BY uId DESC");
    expectColumns(lastItem,
                  {{"uId", uid * 1000 + 3}, {"productUId", integerIdOf(QStringLiteral("zz"))},
                   {"sellPriceWithoutTax", 0.0}},
                  "ticketItem");

    // The payment row shares the ticket's id and records the 18.5 owed, not the 20 handed over.
    expectColumns(rowOf(db, "SELECT * FROM ticketPayment"),
                  {{"uid", uid}, {"ticketUId", uid}, {"payMethod", QStringLiteral("Cash")},
                   {"payMethodCode", std::int64_t(1)}, {"amount", 18.5}, {"paymentDiscountAmount", std::int64_t(0)},
                   {"localOrderNo", nullptr}, {"externalOrderNo", nullptr}, {"PaymentId", nullptr},
                   {"couponFee", std::int64_t(0)}, {"paymentContent", nullptr}, {"paySellingPrice", 18.5},
                   {"additionalRateDiscountAmount", std::int64_t(0)}},
                  "ticketPayment");

    // What the reader makes of the rows is the ticket that was returned.
    const std::vector<SaleTicket> read = loadRecentTickets(repo, kFrontUser);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].id, ticket.id);
    std::vector<SaleTicketLine> stored = ticket.lines;
    stored[2].productId = QString::number(integerIdOf(QStringLiteral("zz"))); // read back as the column holds it
    EXPECT_EQ(read[0].lines, stored);
    EXPECT_EQ(read[0].vatBreakdown(), ticket.vatBreakdown());
}

TEST(TicketWriter, CardCashierNoneEmptyKeyAndTextTableId)
{
    StationFixture s;
    PosRepository repo = repositoryOf(s);
    SaleTicketWrite sale = cashSale(QStringLiteral("terraza-3"), {cartLine("11", "Agua", 450, 1)});
    sale.settle.payMethod = SalePayMethod::card;
    // Replaces the 2000 set by cashSale, so that received and payable are both 450 and the change
    // is 0.0.
    sale.settle.receivedCents = sale.settle.payableCents;
    sale.settle.cashierUid = 0;
    writeSaleTicket(repo, sale, DateTime::local(2025, 3, 1, 13, 0));
    // Cashier uid 0 stands for no cashier and is stored as NULL, as is a remark that was not set.
    // A table id that is no number is stored through integerIdOf.
    expectColumns(rowOf(s.db(), "SELECT * FROM ticket"),
                  {{"payMethod", QStringLiteral("Card")}, {"changeMoney", 0.0}, {"cashierId", nullptr},
                   {"remark", nullptr}, {"tableUId", integerIdOf(QStringLiteral("terraza-3"))},
                   {"tags", QStringLiteral(R"({"tableName":"A1"})")}},
                  "ticket");
    expectColumns(rowOf(s.db(), "SELECT * FROM ticketPayment"),
                  {{"payMethod", QStringLiteral("Card")}, {"payMethodCode", std::int64_t(3)}}, "ticketPayment");
}

TEST(TicketWriter, NumbersSerialsAndIdsComeFromTheDatabase)
{
    StationFixture s;
    PosRepository repo = repositoryOf(s);
    // For merchant 7 the highest number is 1004, from the leading digits of "1004x", so 1005
    // follows. The 5000 belongs to merchant 8 and has no influence.
    s.db().exec("INSERT INTO ticket (uId, ticketNo, userId) VALUES (1, '1001', 7), (2, '1002', 7), (3, 'abc', 7), "
                "(4, '5000', 8), (5, '1004x', 7)");
    EXPECT_EQ(nextTicketNumber(repo, kFrontUser), 1005) << "leading digits count, letters-only numbers do not";
    EXPECT_EQ(nextTicketNumber(repo, 9), 1001);

    // The number is padded with zeros to seven digits; one with eight digits is kept whole rather
    // than cut.
    EXPECT_EQ(ticketSerial(DateTime::local(2025, 3, 9), 1001), QStringLiteral("KAV-202503-Nº 0001001"));
    EXPECT_EQ(ticketSerial(DateTime::local(2025, 11, 9), 12345678), QStringLiteral("KAV-202511-Nº 12345678"));

    // Two settles within one clock reading still get two tickets with their own ids and numbers.
    const DateTime now = DateTime::local(2025, 3, 1, 14, 0);
    const SaleTicket a = writeSaleTicket(repo, cashSale(QStringLiteral("1"), {cartLine("11", "A", 100, 1)}), now);
    const SaleTicket b = writeSaleTicket(repo, cashSale(QStringLiteral("2"), {cartLine("11", "A", 100, 1)}), now);
    EXPECT_EQ(a.id, QString::number(now.microsecondsSinceEpoch()));
    // The second write finds its clock reading already in use as an id and moves one past it.
    EXPECT_EQ(b.id.toLongLong(), a.id.toLongLong() + 1);
    EXPECT_EQ(a.number, 1005);
    EXPECT_EQ(b.number, 1006);
    // A clock set back behind the stored ids does not reuse one.
    const SaleTicket c = writeSaleTicket(repo, cashSale(QStringLiteral("3"), {cartLine("11", "A", 100, 1)}),
                                         DateTime::local(2024, 1, 1));
    // The 2024 reading lies below the stored ids, so the id continues from the highest of them.
    EXPECT_EQ(c.id.toLongLong(), b.id.toLongLong() + 1);
}

// The next number is read through an index on the numbers as integers: numeric order, not text
// order, counts, and the top of the range is refused.
TEST(TicketWriter, NextNumberFollowsTheHighestNumericNumber)
{
    StationFixture s;
    PosRepository repo = repositoryOf(s);
    struct Case
    {
        std::vector<const char *> numbers; // of merchant 7; merchant 8 holds 50000 in every case
        // Holds either the number as text or the text of the error, so both outcomes fit one
        // table.
        std::string next;
    };
    // The result is the highest number plus one, and 1001 only if no number counts: "0999" gives
    // 1000, with no lower limit at 1001. Numbers that do not begin with a digit, such as " 3000"
    // or "-5000", are passed over. SQLite caps a cast of too many digits at 9223372036854775807,
    // so the twenty nines end in the same refusal as the maximum itself.
    const std::vector<Case> cases = {
        {{}, "1001"},
        {{"999", "1000"}, "1001"},
        {{"0999", "12"}, "1000"},
        {{"1004x", "1002", "abc", ""}, "1005"},
        {{"x2000", "-5000", " 3000"}, "1001"},
        {{"9223372036854775806"}, "9223372036854775807"},
        {{"9223372036854775807"}, "Bad state: 小票号已用尽"},
        {{"99999999999999999999"}, "Bad state: 小票号已用尽"},
    };
    for (const Case &c : cases) {
        // Each case starts from an empty table, otherwise the highest number of an earlier case
        // would carry over.
        s.db().exec("DELETE FROM ticket");
        std::int64_t uid = 0;
        Statement insert =
            s.db().prepare("INSERT INTO ticket (uId, ticketNo, userId) VALUES (?, ?, ?)");
        insert.bindAll(++uid, QStringLiteral("50000"), std::int64_t(8)).run();
        for (const char *number : c.numbers) {
            // SQLite refuses new bindings on a statement that has been stepped until it is reset.
            insert.reset();
            insert.bindAll(++uid, QString::fromLatin1(number), kFrontUser).run();
        }
        const std::string next = [&] {
            try {
                return std::to_string(nextTicketNumber(repo, kFrontUser));
            } catch (const std::exception &e) {
                return errorText(e);
            }
        }();
        EXPECT_EQ(next, c.next) << (c.numbers.empty() ? "none" : c.numbers.front());
    }

    // SQLite uses an index on an expression only if the query spells that expression the same way.
    // The query here is a copy, so keep it in step with the one nextTicketNumber runs.
    Statement plan =
        s.db().prepare("EXPLAIN QUERY PLAN SELECT MAX(CAST(ticketNo AS INTEGER)) FROM ticket "
                       "WHERE userId = ? AND ticketNo GLOB '[0-9]*'");
    plan.bindAll(kFrontUser);
    ASSERT_TRUE(plan.step());
    // The detail column of the plan names the index chosen; -1 would mean it is not mentioned.
    EXPECT_NE(plan.text("detail")->indexOf(QStringLiteral("ticket_user_number")), -1)
        << plan.text("detail")->toStdString();
}

TEST(TicketWriter, SettleKeysMatchExactlyAndASecondWriteIsRefused)
{
    StationFixture s;
    PosRepository repo = repositoryOf(s);
    // Other software's rows: tags that are no JSON, or no object, never break the look-up.
    s.db().exec("INSERT INTO ticket (uId, ticketNo, userId, tags) VALUES (1, '1', 7, 'not json'), "
                "(2, '2', 7, '[1]'), (3, '3', 7, NULL)");
    const QString key = QStringLiteral("a_1@1740826800");
    // This is the only row with a settle key; the cases below each vary the key or the merchant
    // against it.
    writeSaleTicket(repo, cashSale(QStringLiteral("a_1"), {cartLine("11", "A", 100, 1)}, key),
                    DateTime::local(2025, 3, 1, 12));

    struct Case
    {
        const char *key;
        std::int64_t userId;
        bool found;
    };
    const std::vector<Case> cases = {
        {"a_1@1740826800", kFrontUser, true},
        {"aX1@1740826800", kFrontUser, false}, // "_" is no wildcard
        {"a%@1740826800", kFrontUser, false},  // nor is "%"
        {"A_1@1740826800", kFrontUser, false}, // case counts
        {"a_1@174082680", kFrontUser, false},  // no prefix match
        {"a_1@1740826800", 8, false},          // another merchant's
    };
    for (const Case &c : cases)
        EXPECT_EQ(settleKeyExists(repo, QString::fromUtf8(c.key), c.userId), c.found) << c.key << " " << c.userId;

    // The second attempt comes five minutes later, so its clock-based id would be free and only
    // the repeated key can stop it.
    const std::string failure = [&] {
        try {
            writeSaleTicket(repo, cashSale(QStringLiteral("a_1"), {cartLine("11", "A", 100, 1)}, key),
                            DateTime::local(2025, 3, 1, 12, 5));
        } catch (const std::exception &e) {
            return errorText(e);
        }
        return std::string("ok");
    }();
    EXPECT_EQ(failure, "Bad state: 该挂单已记账，请勿重复结账");
    // Three seeded rows plus the first sale make four. The refused write must leave nothing behind
    // in any of the three tables.
    EXPECT_EQ(countOf(s.db(), "ticket"), 4);
    EXPECT_EQ(countOf(s.db(), "ticketItem"), 1);
    EXPECT_EQ(countOf(s.db(), "ticketPayment"), 1);

    // The look-up goes through its index, not a scan of every ticket.
    Statement plan = s.db().prepare(
        "EXPLAIN QUERY PLAN SELECT 1 FROM ticket WHERE userId = ? AND "
        "(CASE WHEN json_valid(tags) THEN json_extract(tags, '$.settleKey') END) = ? LIMIT 1");
    // json_extract raises an error on malformed text, so the CASE lets only valid JSON reach it
    // and gives NULL for the rest, which matches no key. The index is found only while the
    // expression is spelled as in its definition.
    plan.bindAll(kFrontUser, key);
    ASSERT_TRUE(plan.step());
    EXPECT_NE(plan.text("detail")->indexOf(QStringLiteral("ticket_user_settle_key")), -1) << plan.text("detail")->toStdString();
}

TEST(TicketWriter, OccupancyKeyIsTableAndWholeSeconds)
{
    OpenTableOrder order;
    order.tableId = QStringLiteral("12");
    order.openedAt = DateTime::fromMillisecondsSinceEpoch(1700000000123);
    // The milliseconds are dropped: 1700000000123 becomes 1700000000. The result has the same form
    // as the settle keys used above.
    EXPECT_EQ(tableSessionKey(order), QStringLiteral("12@1700000000"));
}

} // namespace

namespace {

// Returns "ok" when nothing is thrown, so a refusal that fails to happen shows up as a readable
// mismatch. Exceptions not derived from std::exception pass through to the test framework.
template <class F> std::string thrownText(F &&write)
{
    try {
        write();
    } catch (const std::exception &e) {
        return errorText(e);
    }
    return "ok";
}

TEST(TicketWriter, ItemIdsNeverOverflowAndNamesKeepTheirText)
{
    StationFixture s;
    PosRepository repo = repositoryOf(s);
    const DateTime now = DateTime::local(2025, 3, 1, 14, 0);
    // U+FEFF at the start of a text can be taken for a byte order mark and dropped when decoding;
    // two of them show whether even one is lost.
    const QString name = QString(2, QChar(0xFEFF)) + QStringLiteral("汤");
    writeSaleTicket(repo, cashSale(QStringLiteral("1"), {cartLine("11", "x", 100, 1)}), now);
    std::vector<OrderLine> lines{cartLine("11", "x", 100, 1)};
    lines[0].name = name;
    writeSaleTicket(repo, cashSale(QStringLiteral("2"), lines), now);
    const std::vector<SaleTicket> recent = loadRecentTickets(repo, kFrontUser);
    ASSERT_EQ(recent.size(), 2u);
    std::vector<QString> names;
    for (const SaleTicket &ticket : recent) {
        for (const SaleTicketLine &line : ticket.lines)
            names.push_back(line.name);
    }
    // Sorting makes the check independent of the order in which tickets are loaded; "x" sorts
    // before U+FEFF.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<QString>{QStringLiteral("x"), name})) << "read back as written";

    // Items are numbered ticket id * 1000 + position: the last id that leaves them room is taken,
    // the one after it is refused.
    const std::int64_t last = (INT64_MAX - 999) / 1000;
    // A stored id one below the last pushes the next ticket onto it, since the clock reading is
    // far smaller. Its number '1' is lower than those already given out and does not disturb the
    // numbering.
    s.db()
        .prepare("INSERT INTO ticket (uId, ticketNo, userId) VALUES (?, '1', 7)")
        .bindAll(last - 1)
        .run();
    const SaleTicket top =
        writeSaleTicket(repo, cashSale(QStringLiteral("3"), {cartLine("11", "A", 100, 1)}), now);
    EXPECT_EQ(top.id.toLongLong(), last);
    const std::int64_t items = countOf(s.db(), "ticketItem");
    EXPECT_EQ(thrownText([&] {
                  writeSaleTicket(
                      repo, cashSale(QStringLiteral("4"), {cartLine("11", "A", 100, 1)}), now);
              }),
              "Bad state: 小票编号已用尽");
    // The refused ticket must not leave its items behind.
    EXPECT_EQ(countOf(s.db(), "ticketItem"), items);

    // No ticket holds more lines than its item ids leave room for.
    const std::vector<OrderLine> many(1000, cartLine("11", "A", 100, 1));
    // One line more than the 999 positions available. The ticket ids are already used up at this
    // point, so getting this message also shows that the line count is checked before an id is
    // assigned.
    EXPECT_EQ(thrownText([&] { writeSaleTicket(repo, cashSale(QStringLiteral("5"), many), now); }),
              "Bad state: 每桌最多 999 行菜品");
}

} // namespace
