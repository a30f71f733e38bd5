/*
 * Checks how gross cents are split into base and tax, from the bare arithmetic up to the split of
 * a table's open order. The first tests call splitVat on plain numbers, the next ones read rates
 * out of a product table that ProductDb builds in a temporary folder, and the last ones join both
 * behind a provider container. There, orders set through the live tickets notifier meet the rates
 * of the database the container was given. Amounts are whole cents throughout, and base plus tax
 * gives back the gross, so one rounding decides both parts.
 */
#include "QStringPrinter.h"

#include "station/core/DatabaseProviders.h"
#include "station/core/Errors.h"
#include "station/core/IntegerId.h"
#include "station/core/LiveTickets.h"
#include "station/fiscal/ProductTaxRates.h"
#include "station/core/VatSplit.h"
#include "station/fiscal/VatSplitProviders.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace station;

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// The kind goes in front of the text so that a failure message tells an integer 21 from a real 21.
std::string describe(const Num &n)
{
    return (n.isInteger() ? "int " : "real ") + n.toText().toStdString();
}

} // namespace

TEST(VatSplitTest, SplitsGrossIntoBaseAndTaxRoundingHalvesUpInSize)
{
    // The returned rate has a column of its own because it can differ from the rate passed in: a
    // rate that counts as none comes back as integer 0.
    struct Row
    {
        std::int64_t gross;
        Num rate;
        std::int64_t base;
        std::int64_t tax;
        Num returnedRate;
    };
    const Num i0 = Num::integer(0);
    // The base is the rounded part and the tax is what remains. 1000 at 10 % gives 1000 × 100 /
    // 110 = 909.09, so 909 and 91; 1 at 10 % gives 0.909, so the whole cent is base and the tax is
    // 0. kMin is one larger in size than kMax, which shows as one more cent of tax at 21 %.
    const std::vector<Row> rows = {
        {1000, Num::integer(10), 909, 91, Num::integer(10)},
        {1000, Num::integer(21), 826, 174, Num::integer(21)},
        {1210, Num::integer(21), 1000, 210, Num::integer(21)},
        {-1000, Num::integer(10), -909, -91, Num::integer(10)},
        {21, Num::integer(100), 11, 10, Num::integer(100)}, // 10.5 rounds up
        {-21, Num::integer(100), -11, -10, Num::integer(100)},
        {6, Num::integer(10), 5, 1, Num::integer(10)},
        {1, Num::integer(10), 1, 0, Num::integer(10)},
        {0, Num::integer(10), 0, 0, Num::integer(10)},
        {999, Num::real(5.5), 947, 52, Num::real(5.5)},
        {1000, Num::integer(0), 1000, 0, i0},
        {1000, Num::integer(-5), 1000, 0, i0},
        {1000, Num::real(0.004), 1000, 0, i0},
        // Half a hundredth rounds away from zero to one hundredth: the rate is kept.
        {1000, Num::real(0.005), 1000, 0, Num::real(0.005)},
        {1000, Num::real(21.0), 826, 174, Num::real(21.0)},
        {1000, Num::real(-0.0), 1000, 0, i0},
        {1000, Num::real(std::nan("")), 1000, 0, i0},
        // Amounts and rates at the edges of 64 bits stay exact and defined.
        {kMax, Num::integer(21), 7622621518061798188, 1600750518792977619, Num::integer(21)},
        {kMin, Num::integer(21), -7622621518061798188, -1600750518792977620, Num::integer(21)},
        {kMin, Num::integer(10), -8384883669867978007, -838488366986797801, Num::integer(10)},
        {kMax, Num::integer(1000000000), 922337111452, 9223371114517664355,
         Num::integer(1000000000)},
        {1000, Num::integer(kMax), 0, 1000, Num::integer(kMax)},
        {1000, Num::real(std::numeric_limits<double>::infinity()), 0, 1000,
         Num::real(std::numeric_limits<double>::infinity())},
    };
    // The trace names the row's amount and rate, since a bare mismatch inside the loop would not
    // say which row failed.
    for (const Row &row : rows) {
        SCOPED_TRACE(std::to_string(row.gross) + " at " + describe(row.rate));
        const VatSplitLine split = splitVat(row.gross, row.rate);
        EXPECT_EQ(split.grossCents, row.gross);
        EXPECT_EQ(split.baseCents, row.base);
        EXPECT_EQ(split.taxCents, row.tax);
        EXPECT_EQ(split.rate, row.returnedRate) << describe(split.rate);
    }
}

TEST(VatSplitTest, RatesKeepTheirKindInJsonAndSumsKeepTheLeftRate)
{
    // A rate's kind decides its JSON text, so a real 21.0 must not collapse into "21". The rate
    // 0.001 is less than half a hundredth and is replaced by integer 0, hence "0" and not "0.0".
    EXPECT_EQ(dumpJson(splitVat(1000, Num::integer(21)).rate.toJson()), "21");
    EXPECT_EQ(dumpJson(splitVat(1000, Num::real(5.5)).rate.toJson()), "5.5");
    EXPECT_EQ(dumpJson(splitVat(1000, Num::real(21.0)).rate.toJson()), "21.0");
    EXPECT_EQ(dumpJson(splitVat(1000, Num::real(0.001)).rate.toJson()), "0");

    // Adding sums the cents column by column: 909 + 1000 = 1909 and 91 + 210 = 301, together 2210.
    // The rate of such a mixed sum is just the left one's, so the total must not be split again
    // from it.
    const VatSplitLine sum = splitVat(1000, Num::integer(10)) + splitVat(1210, Num::integer(21));
    EXPECT_EQ(sum, (VatSplitLine{Num::integer(10), 2210, 1909, 301}));
    EXPECT_EQ(sum.baseCents + sum.taxCents, sum.grossCents);
}

namespace {

// A client database holding only the product table, in a temporary folder.
struct ProductDb
{
    // Declared before the database and therefore destroyed after it, so the folder outlives this
    // struct's hold on the open file.
    QTemporaryDir dir;
    PosDatabasePtr database = std::make_shared<PosDatabase>();

    ProductDb()
    {
        database->directory = dir.path();
        database->posDb =
            std::make_unique<Database>(Database::open(dir.filePath(QStringLiteral("posDB.db"))));
        // No declared type on tax, so each row keeps the kind of value it was given.
        database->posDb->exec("CREATE TABLE product (uId INTEGER PRIMARY KEY, nameZh TEXT, tax)");
    }
    // The value is bound as given, which lets a test store an integer, a real, a text or null
    // under the same column. A uId can be used once, being the primary key.
    void add(std::int64_t uId, const SqlValue &tax)
    {
        database->posDb->prepare("INSERT INTO product (uId, nameZh, tax) VALUES (?, ?, ?)")
            .bindAll(uId, QStringLiteral("菜"), tax)
            .run();
    }
};

} // namespace

TEST(VatSplitTest, ProductTaxRatesReadsNumbersAndNumericTextsAndSkipsTheRest)
{
    ProductDb db;
    // The row is stored under the integer derived from the text id, as the lookup of "tapa-7" has
    // to arrive at the same number.
    const std::int64_t hashedId = integerIdOf(QStringLiteral("tapa-7"));
    db.add(1, std::int64_t{10});
    db.add(2, 5.5);
    db.add(3, QStringLiteral(" 10 "));
    db.add(4, QStringLiteral("\t4.5 "));
    db.add(5, nullptr);
    db.add(6, QStringLiteral("iva"));
    db.add(7, QStringLiteral(""));
    db.add(hashedId, std::int64_t{21});
    PosRepository repo(db.database);

    // "1" is asked for twice and still gives one entry, and "404" has no row. Null, "iva" and the
    // empty text yield no entry at all instead of a zero rate, so callers must handle a missing
    // key.
    const auto rates = productTaxRates(
        repo, {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4"),
               QStringLiteral("5"), QStringLiteral("6"), QStringLiteral("7"), QStringLiteral("1"),
               QStringLiteral("tapa-7"), QStringLiteral("404")});
    const std::map<QString, Num> expected = {
        {QStringLiteral("1"), Num::integer(10)},
        {QStringLiteral("2"), Num::real(5.5)},
        {QStringLiteral("3"), Num::integer(10)},
        {QStringLiteral("4"), Num::real(4.5)},
        // A text id is found through its hash but keyed by the row's uId, so its caller, which
        // looks it up by its own text, finds no rate.
        {QString::number(hashedId), Num::integer(21)},
    };
    EXPECT_EQ(rates, expected);
}

TEST(VatSplitTest, ProductTaxRatesNeedsAnOpenDatabaseOnlyWhenAskedForIds)
{
    // An empty list of ids is answered before the database is needed, so a closed one does no harm
    // there.
    PosRepository closed(std::make_shared<PosDatabase>());
    EXPECT_TRUE(productTaxRates(closed, {}).empty());
    try {
        productTaxRates(closed, {QStringLiteral("1")});
        FAIL() << "no error";
    } catch (const StateError &e) {
        EXPECT_EQ(e.message(), "posDB 尚未打开");
    }

    // A missing table must surface as an SQL error; an empty map would look like products without
    // a rate.
    ProductDb noTable;
    noTable.database->posDb->exec("DROP TABLE product");
    EXPECT_THROW(productTaxRates(PosRepository(noTable.database), {QStringLiteral("1")}),
                 SqliteError);
}

namespace {

// The line carries no tax rate; the split has to find it through productId.
OrderLine line(const char *productId, std::int64_t unitCents, std::int64_t quantity)
{
    OrderLine l;
    l.productId = QString::fromUtf8(productId);
    l.name = QStringLiteral("菜");
    l.unitPriceCents = unitCents;
    l.quantity = quantity;
    return l;
}

OpenTableOrder order(const char *tableId, std::vector<OrderLine> lines)
{
    OpenTableOrder o;
    o.tableId = QString::fromUtf8(tableId);
    o.lines = std::move(lines);
    return o;
}

} // namespace

TEST(VatSplitTest, TableSplitFollowsTheOpenOrderLineByLine)
{
    ProductDb db;
    db.add(1, std::int64_t{10});
    db.add(2, QStringLiteral("21"));
    ProviderContainer container({posDatabaseProvider.overrideWithValue(db.database)});
    const QString table = QStringLiteral("t1");

    // A table without an order and one whose order has no lines both give an empty split, not an
    // error.
    EXPECT_TRUE(container.read(tableVatSplitProvider(table)).empty());
    container.notifier(liveTicketsProvider).setTicket(order("t1", {}));
    EXPECT_TRUE(container.read(tableVatSplitProvider(table)).empty());

    int changes = 0;
    Subscription sub = container.listen(tableVatSplitProvider(table), [&] { ++changes; });
    container.notifier(liveTicketsProvider)
        .setTicket(order("t1", {line("1", 500, 2), line("99", 300, 1)}));
    // Product 1 costs 500 × 2 = 1000 and splits at 10 %. Product 99 has no row, so its line falls
    // back to integer 0 and all 300 cents are base.
    EXPECT_EQ(container.read(tableVatSplitProvider(table)),
              (std::vector<VatSplitLine>{{Num::integer(10), 1000, 909, 91},
                                         {Num::integer(0), 300, 300, 0}}));

    // Another table's order does not touch this one; a change of this one's lines does.
    container.notifier(liveTicketsProvider).setTicket(order("t2", {line("1", 100, 1)}));
    EXPECT_EQ(changes, 1);
    // Product 2 stores its rate as the text "21", which must act like the number: 1210 splits into
    // 1000 and 210.
    container.notifier(liveTicketsProvider).setTicket(order("t1", {line("2", 1210, 1)}));
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(container.read(tableVatSplitProvider(table)),
              (std::vector<VatSplitLine>{{Num::integer(21), 1210, 1000, 210}}));

    container.notifier(liveTicketsProvider).removeTicket(table);
    EXPECT_TRUE(container.read(tableVatSplitProvider(table)).empty());
}

TEST(VatSplitTest, TableSplitPassesARateFailureToItsReader)
{
    ProviderContainer container(
        {posDatabaseProvider.overrideWithValue(std::make_shared<PosDatabase>())});
    // The order needs a line with a product id, because without ids the closed database would go
    // unnoticed. The error has to reach the reader, as an empty split would pass for an order
    // without lines.
    container.notifier(liveTicketsProvider).setTicket(order("t1", {line("1", 500, 2)}));
    EXPECT_THROW(container.read(tableVatSplitProvider(QStringLiteral("t1"))), StateError);
}
