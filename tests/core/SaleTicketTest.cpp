/*
 * Checks how stored ticket rows turn into SaleTicket values. The first two tests call the pay
 * method and VAT helpers directly, with no database. The others share a fixture that opens the
 * station's databases, inserts rows as raw SQL and reads them back through loadRecentTickets with
 * a clock that stands still. Their inputs are mostly awkward rows: NULL columns, broken tags,
 * deleted products and tied times. The expected values therefore pin the fallback the reader
 * picks, not just the plain case.
 */
#include "CoreTestSupport.h"

#include "station/core/Errors.h"
#include "station/core/SaleTicketReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace station;
using station::test::TempStationDirs;

namespace {

// Matching ignores letter case and surrounding spaces, and accepts Chinese as well as English
// words. Text that names no method gives nullopt, so a caller can tell "unknown" from cash.
TEST(SaleTicketTest, PayMethodFromText)
{
    const std::vector<std::pair<QString, std::optional<SalePayMethod>>> rows = {
        {QStringLiteral("Card"), SalePayMethod::card},
        {QStringLiteral("  银联卡 "), SalePayMethod::card},
        {QStringLiteral("银行转账"), SalePayMethod::card},
        {QStringLiteral("刷卡"), SalePayMethod::card},
        {QStringLiteral("mixed card"), SalePayMethod::card}, // the card word is looked for first
        {QStringLiteral("Mixed"), SalePayMethod::mixed},
        {QStringLiteral("混合支付"), SalePayMethod::mixed},
        {QStringLiteral("Cash"), SalePayMethod::cash},
        {QStringLiteral(" CASH "), SalePayMethod::cash},
        {QStringLiteral("现金"), SalePayMethod::cash},
        // Unknown text is no method at all: only a reader of stored rows files it as cash.
        {QString(), std::nullopt},
        {QStringLiteral("cheque"), std::nullopt},
        {QStringLiteral("7"), std::nullopt},
    };
    for (const auto &[text, expected] : rows)
        EXPECT_EQ(payMethodFromText(text), expected) << text.toStdString();
    // Whatever text a method is stored as must parse back to the same method, or saved tickets
    // would change their pay method on reading.
    for (SalePayMethod m : {SalePayMethod::cash, SalePayMethod::card, SalePayMethod::mixed})
        EXPECT_EQ(payMethodFromText(salePayMethodStoredText(m)), m);
    // The codes are fixed numbers, and 0 is a real method (mixed), so a code of 0 must not be
    // taken for "none".
    EXPECT_EQ(salePayMethodCode(SalePayMethod::cash), 1);
    EXPECT_EQ(salePayMethodCode(SalePayMethod::card), 3);
    EXPECT_EQ(salePayMethodCode(SalePayMethod::mixed), 0);
    EXPECT_EQ(saleDocStatusText(SaleDocStatus::refunded), QStringLiteral("SaleDocStatus.refunded"));
}

// Splits are merged by rate after rounding it to hundredths of a percent, and come out in rising
// order of rate. An empty list gives an empty breakdown.
TEST(SaleTicketTest, VatBreakdownGroupsByRateInHundredths)
{
    EXPECT_TRUE(ticketVatBreakdown({}).empty());
    // Each split is rate, gross, net and tax in cents, with gross = net + tax: 1100 = 1000 + 100.
    // The input is deliberately out of rate order.
    const std::vector<VatSplitLine> splits = {
        {Num::integer(10), 1100, 1000, 100},
        {Num::integer(21), 1210, 1000, 210},
        {Num::integer(10), 550, 500, 50},
        {Num::real(10.004), 110, 100, 10}, // rounds to the same 1000 hundredths
        {Num::integer(0), 300, 300, 0},
        {Num::real(0.0), 200, 200, 0},
    };
    // The three 10 % splits add up field by field: gross 1100 + 550 + 110 = 1760, net 1000 + 500 +
    // 100 = 1600, tax 100 + 50 + 10 = 160. Integer 0 and real 0.0 fall into one group as well: 300
    // + 200 = 500.
    const std::vector<VatSplitLine> expected = {
        {Num::integer(0), 500, 500, 0},
        {Num::integer(10), 1760, 1600, 160},
        {Num::integer(21), 1210, 1000, 210},
    };
    EXPECT_EQ(ticketVatBreakdown(splits), expected);

    SaleTicket ticket;
    // The price is per unit but the tax is for the whole line: 2 x 550 = 1100 gross, less 100 tax,
    // leaves 1000 net. The ticket's tax is then 100 + 210 = 310.
    ticket.lines = {{"1", "a", 550, 2, Num::integer(10), 100},
                    {"2", "b", 1210, 1, Num::integer(21), 210}};
    EXPECT_EQ(ticket.taxCents(), 310);
    EXPECT_EQ(ticket.vatBreakdown(),
              (std::vector<VatSplitLine>{{Num::integer(10), 1100, 1000, 100},
                                         {Num::integer(21), 1210, 1000, 210}}));
}

// Gives each test freshly opened client databases and a repository over them. Members are
// destroyed in reverse order of declaration, so the repository and the database pointer go before
// m_dirs, which has to stay first.
class SaleTicketReaderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_database = openDatabases(VavAreDatabaseRole::client);
        m_repository = std::make_unique<PosRepository>(m_database);
    }

    void load(const std::string &sql)
    {
        // One transaction around the batch makes hundreds of inserts a single commit, and a
        // failing statement rolls the batch back and throws, so a test never goes on with half its
        // rows.
        Transaction::run(*m_database->posDb, [&] { m_database->posDb->exec(sql); });
    }
    std::vector<SaleTicket> read(std::int64_t userId)
    {
        return loadRecentTickets(*m_repository, userId, m_clock);
    }

    TempStationDirs m_dirs;
    PosDatabasePtr m_database;
    std::unique_ptr<PosRepository> m_repository;
    // A ticket whose time can't be read takes the clock's time. Since this clock doesn't move by
    // itself, tests can compare that time exactly.
    ManualClock m_clock{DateTime::local(2025, 6, 1, 12, 0, 0)};
};

// The reader returns at most 500 tickets of one merchant, newest first, with the larger uId first
// among equal times.
TEST_F(SaleTicketReaderTest, NewestFiveHundredOfTheMerchant)
{
    EXPECT_TRUE(read(1).empty());
    std::string sql;
    // Ticket 600 falls on second 300, which is 00:05:00, and has it to itself. Tickets 598 and 599
    // share second 299. Tickets 100 and 101 share second 50, and the limit cuts between them: 600
    // down to 101 is 500 tickets, so the tie-break also decides which of that pair is kept.
    for (int i = 1; i <= 600; ++i) {
        // Two tickets share each second, so the larger uId breaks the tie.
        const int second = i / 2;
        char when[32];
        std::snprintf(when, sizeof when, "2025-05-01 %02d:%02d:%02d", second / 3600,
                      second / 60 % 60, second % 60);
        sql += "INSERT INTO ticket (uId, ticketNo, userId, datetime, totalAmount) VALUES (" +
               std::to_string(i) + ", '" + std::to_string(i) + "', 1, '" + when + "', 1.0);";
    }
    // This ticket of merchant 2 is later than the others, so it would come first if the merchant
    // filter were lost.
    sql += "INSERT INTO ticket (uId, ticketNo, userId, datetime) VALUES (9999, '1', 2, '2030-01-01 "
           "00:00:00');";
    load(sql);
    const std::vector<SaleTicket> tickets = read(1);
    ASSERT_EQ(tickets.size(), 500u);
    EXPECT_EQ(tickets.front().id, QStringLiteral("600"));
    EXPECT_EQ(tickets[1].id, QStringLiteral("599"));
    EXPECT_EQ(tickets.back().id, QStringLiteral("101"));
    EXPECT_EQ(tickets.front().time, DateTime::local(2025, 5, 1, 0, 5, 0));
    EXPECT_EQ(tickets.front().totalCents, 100);
}

// One well-filled ticket and three with NULL or unreadable columns. A bad value falls back to a
// default for its own field and never drops the ticket.
TEST_F(SaleTicketReaderTest, TicketFields)
{
    // Tickets 2 and 4 set one flag each, reversed and refund, because either alone must mark a
    // ticket as refunded. Table 5 exists and table 77 doesn't, which separates the label taken
    // from the table's name from the one made of the bare id.
    load("INSERT INTO restaurantTable (uId, restaurantAreaUId, name) VALUES (5, 1, 'Mesa 5');"
         "INSERT INTO cashier (uId, userId, name) VALUES (3, 1, 'Ana');"
         "INSERT INTO ticket (uId, ticketNo, userId, sn, datetime, tableUId, peoples, payMethod, "
         "totalAmount, "
         "tags, refund, reversed, cashierId) VALUES "
         "(1, '0012', 1, 'SN1', '2025-05-01 10:00:00', 5, 3, 'Card', 12.345, "
         "'{\"tableName\":\"A1\",\"settleKey\":\"5@1\"}', 0, NULL, 3),"
         "(2, 'A12', 1, NULL, 'not a time', 5, NULL, NULL, NULL, '{broken', 0, 1, NULL),"
         "(3, NULL, 1, NULL, NULL, 77, 2, '混合', 1.005, '', NULL, NULL, NULL),"
         "(4, '4', 1, NULL, '2025-04-01 10:00:00', NULL, 2, 'cash', 1, '{\"tableName\":null}', 1, "
         "0, NULL)");
    const std::vector<SaleTicket> tickets = read(1);
    ASSERT_EQ(tickets.size(), 4u);
    // SQL orders the texts as they are: "not a time" sorts first and NULL last; an unreadable
    // time reads as the clock's present time.
    EXPECT_EQ(tickets[0].id, QStringLiteral("2"));
    EXPECT_EQ(tickets[0].number, 2); // "A12" is no number: the uId
    EXPECT_EQ(tickets[0].time, m_clock.now());
    EXPECT_EQ(tickets[0].tableLabel, QStringLiteral("Mesa 5")); // malformed tags: the table's name
    EXPECT_EQ(tickets[0].status, SaleDocStatus::refunded);      // reversed 1
    // payMethod is NULL here. payMethodFromText would give no method, but the reader files such a
    // row as cash.
    EXPECT_EQ(tickets[0].payMethod, SalePayMethod::cash);
    EXPECT_EQ(tickets[0].guests, 0);
    EXPECT_EQ(tickets[0].totalCents, 0);
    EXPECT_EQ(tickets[0].serial, std::nullopt);

    EXPECT_EQ(tickets[1].id, QStringLiteral("1"));
    // Leading zeros are lost when ticketNo becomes a number: '0012' reads as 12.
    EXPECT_EQ(tickets[1].number, 12);
    EXPECT_EQ(tickets[1].time, DateTime::local(2025, 5, 1, 10, 0, 0));
    EXPECT_EQ(tickets[1].tableLabel, QStringLiteral("A1")); // the tag wins over the table's name
    EXPECT_EQ(tickets[1].guests, 3);
    EXPECT_EQ(tickets[1].payMethod, SalePayMethod::card);
    EXPECT_EQ(tickets[1].status, SaleDocStatus::paid);
    EXPECT_EQ(tickets[1].docType, SaleDocType::ticket);
    // The amount is rounded to whole cents with the half going up: 12.345 is 1234.5 cents, so
    // 1235.
    EXPECT_EQ(tickets[1].totalCents, 1235);
    EXPECT_EQ(tickets[1].serial, std::optional<QString>(QStringLiteral("SN1")));

    EXPECT_EQ(tickets[2].id, QStringLiteral("4"));
    EXPECT_EQ(tickets[2].tableLabel, QString()); // tableName null, no table id at all
    EXPECT_EQ(tickets[2].status, SaleDocStatus::refunded);

    EXPECT_EQ(tickets[3].id, QStringLiteral("3"));
    // ticketNo is NULL, so the uId stands in, just as it does for text that is no number.
    EXPECT_EQ(tickets[3].number, 3);
    EXPECT_EQ(tickets[3].time, m_clock.now());
    EXPECT_EQ(tickets[3].tableLabel, QStringLiteral("77")); // no tags, no table: the digits
    EXPECT_EQ(tickets[3].payMethod, SalePayMethod::mixed);
    // NULL in both refund and reversed counts as not refunded.
    EXPECT_EQ(tickets[3].status, SaleDocStatus::paid);
}

// A line's rate is the product's own rate if that reproduces the stored tax, and otherwise is
// worked out from the amounts as tax / (gross - tax).
TEST_F(SaleTicketReaderTest, LineRatesAndAmounts)
{
    // Product rates are stored as numbers, as digits in text and as text that is no rate, so the
    // lookup has to cope with all three.
    load("INSERT INTO product (uId, userId, name, tax) VALUES (10, 1, 'Agua', 10), (11, 1, 'Vino', "
         "'21'),"
         "(12, 1, 'Pan', 'none'), (13, 1, 'Cafe', 10);"
         "INSERT INTO ticket (uId, ticketNo, userId, datetime) VALUES (1, '1', 1, '2025-05-01 "
         "10:00:00');"
         "INSERT INTO ticketItem (uId, ticketUId, productUId, name, sellPrice, realPrice, "
         "quantity, taxFee) VALUES "
         "(1, 1, 10, 'Agua', 11.0, NULL, 1, 1.0),"     // product rate reproduces the tax: 10
         "(2, 1, 11, 'Vino', 9.0, 12.10, NULL, 2.10)," // realPrice wins, quantity 1, rate '21'
         "(3, 1, 99, 'Gone', 10.0, NULL, 1, 1.73),"    // product deleted: derived 20.92
         "(4, 1, 13, 'Cafe', 2.0, NULL, 3, 0),"        // no tax: rate 0 though the product has one
         "(5, 1, 13, 'Cafe', 11.0, NULL, 1, 1.50),"    // 10 % does not give 150: derived 15.79
         "(6, 1, 12, 'Pan', 1.0, NULL, 1, 1.0),"       // tax as large as the gross: 0
         "(7, 1, NULL, NULL, NULL, NULL, 2.4, NULL)");
    const std::vector<SaleTicket> tickets = read(1);
    ASSERT_EQ(tickets.size(), 1u);
    // Product 10 fits: 10 % inside 1100 is 100. Product 99 is gone, so 173 / (1000 - 173) gives
    // 20.92 %. The second Cafe line gives 150 / 950 = 15.79 %. For Pan the net is 0 and can't be
    // divided by, so the rate is 0 while the tax of 100 stays. In the last line quantity 2.4
    // becomes 2 and NULL texts become empty.
    const std::vector<SaleTicketLine> expected = {
        {"10", "Agua", 1100, 1, Num::integer(10), 100},
        {"11", "Vino", 1210, 1, Num::integer(21), 210},
        {"99", "Gone", 1000, 1, Num::real(20.92), 173},
        {"13", "Cafe", 200, 3, Num::integer(0), 0},
        {"13", "Cafe", 1100, 1, Num::real(15.79), 150},
        {"12", "Pan", 100, 1, Num::integer(0), 100},
        {"", "", 0, 2, Num::integer(0), 0},
    };
    EXPECT_EQ(tickets[0].lines, expected);
    // Product 98 doesn't exist, so the rate is derived: 100 / (1100 - 100) = 10 %. Item 8 has the
    // largest uId and is therefore the last line.
    load("INSERT INTO ticketItem (uId, ticketUId, productUId, name, sellPrice, quantity, taxFee) "
         "VALUES "
         "(8, 1, 98, 'Derived', 11.0, 1, 1.0)");
    EXPECT_EQ(read(1)[0].lines.back().rate, Num::real(10.0));
}

// Items must reach the ticket their ticketUId names, sorted by item uId and not by the order they
// were inserted.
TEST_F(SaleTicketReaderTest, EachTicketGetsItsOwnItemsInItemOrder)
{
    // Items of several tickets interleaved by uId, one ticket without items, one of another
    // merchant, one outside the newest 500, and an item whose ticket is gone.
    std::string sql = "INSERT INTO ticket (uId, ticketNo, userId, datetime) VALUES "
                      "(1, '1', 1, '2025-05-01 10:00:00'), (2, '2', 1, '2025-05-01 11:00:00'), "
                      "(3, '3', 1, '2025-05-01 12:00:00'), (4, '4', 2, '2025-05-01 13:00:00');";
    // These 500 later tickets fill the limit exactly and push merchant 1's three May tickets out
    // of the result. They share one time, so 1499, the largest uId, leads.
    for (int i = 0; i < 500; ++i)
        sql += "INSERT INTO ticket (uId, ticketNo, userId, datetime) VALUES (" +
               std::to_string(1000 + i) + ", '1', 1, '2025-06-01 10:00:00');";
    // Item 9 is inserted after items 10 to 15 but has to come first on ticket 2. Item 14 points at
    // ticket 99, which doesn't exist.
    sql += "INSERT INTO ticketItem (uId, ticketUId, productUId, name, sellPrice, quantity) VALUES "
           "(10, 2, 21, 'b1', 1.0, 1), (11, 1, 11, 'a1', 1.0, 1), (12, 4, 41, 'd1', 1.0, 1), "
           "(13, 2, 22, 'b2', 1.0, 2), (14, 99, 91, 'gone', 1.0, 1), (15, 1, 12, 'a2', 1.0, 3), "
           "(9, 2, 20, 'b0', 1.0, 1), (16, 1499, 51, 'new', 2.0, 1)";
    load(sql);
    // Folds a line's name and quantity into one text, such as "b2x2", so a single comparison
    // checks content, quantity and order.
    auto names = [](const SaleTicket &t) {
        std::vector<std::string> out;
        for (const SaleTicketLine &l : t.lines)
            out.push_back(l.name.toStdString() + "x" + std::to_string(l.quantity));
        return out;
    };
    using Names = std::vector<std::string>;
    std::vector<SaleTicket> tickets = read(1);
    ASSERT_EQ(tickets.size(), 500u);
    EXPECT_EQ(tickets.front().id, QStringLiteral("1499"));
    EXPECT_EQ(names(tickets.front()), (Names{"newx1"}));
    // The items of tickets pushed out by the limit must not land on any of the tickets that were
    // kept.
    for (std::size_t i = 1; i < tickets.size(); ++i)
        EXPECT_TRUE(tickets[i].lines.empty()) << tickets[i].id.toStdString();

    // With the later tickets deleted, the three May tickets fit within the limit again, and their
    // items, untouched by the delete, show up with them.
    load("DELETE FROM ticket WHERE uId >= 1000");
    tickets = read(1);
    ASSERT_EQ(tickets.size(), 3u);
    EXPECT_EQ(tickets[0].id, QStringLiteral("3"));
    EXPECT_EQ(names(tickets[0]), Names{});
    EXPECT_EQ(names(tickets[1]), (Names{"b0x1", "b1x1", "b2x2"}));
    EXPECT_EQ(names(tickets[2]), (Names{"a1x1", "a2x3"}));
    ASSERT_EQ(read(2).size(), 1u);
    EXPECT_EQ(names(read(2)[0]), (Names{"d1x1"}));
}

// Reading after the close must throw. An empty list would look like a merchant without sales.
TEST_F(SaleTicketReaderTest, ClosedDatabaseIsAStateError)
{
    closePosDatabase(*m_database);
    try {
        read(1);
        // FAIL() records the failure and returns from the test without throwing, so the catch
        // below can't swallow it.
        FAIL() << "no failure";
    } catch (const StateError &e) {
        EXPECT_EQ(e.text(), "Bad state: posDB 尚未打开");
    }
}

} // namespace
