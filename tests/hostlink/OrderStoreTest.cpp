/*
 * Drives the table-order store against a real SQLite database and checks both what the store
 * returns and the rows it leaves behind. A test builds lines with dish(), sends them through the
 * store, then reads them back through the store's own listing or with SQL on the same connection.
 * Three tables are tied together: a tablestatus row names its order in pendingOrderUid, and the
 * pendingOrderItem rows carry that same number. Expected ids and times are worked out from the
 * fixture's manual clock, so a test has to note base() before it moves the clock. Several tests
 * also damage rows by SQL to reach states that the store's own calls do not produce here.
 */
#include "OpenOrderIds.h"

#include "station/core/Errors.h"
#include "station/core/IntegerId.h"
#include "station/hostlink/TableOrderStore.h"
#include "station/platform/AppPaths.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <sqlite3.h>

using namespace station;

namespace {

// Owner of the rows in these tests. kUser + 1 stands for another user, who must neither see these
// orders nor change them.
constexpr std::int64_t kUser = 7;
constexpr std::int64_t kCashier = 31;

// Builds a line as a caller has it before placement: lineId, batchId and the other batch fields
// keep their defaults, since the store fills them in. The price is in cents, so 1250 is stored as
// a sellPrice of 12.5.
OrderLine dish(const char *productId, const char *name, std::int64_t cents, std::int64_t quantity)
{
    OrderLine line;
    line.productId = QString::fromUtf8(productId);
    line.name = QString::fromUtf8(name);
    line.unitPriceCents = cents;
    line.quantity = quantity;
    return line;
}

// Every row of the open-order tables as text, to see that a refused write changed nothing.
std::string dumpOrders(Database &db)
{
    std::string out;
    // The order of the tables and ORDER BY id make the text repeatable, so two dumps can be
    // compared as plain strings. With no rows in the three tables the result is an empty string.
    for (const char *table : {"tablestatus", "pendingOrder", "pendingOrderItem"}) {
        Statement q = db.prepare(std::string("SELECT * FROM ") + table + " ORDER BY id");
        while (q.step()) {
            out += table;
            for (int c = 0; c < q.columnCount(); ++c)
                out += "|" + q.textAt(c).value_or(QStringLiteral("NULL")).toStdString();
            out += "\n";
        }
    }
    return out;
}

// A real host database in a temporary folder, with a clock that moves only when told.
class OrderStoreFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The folders must be redirected before openDatabases, or the database would be opened at
        // the usual application paths instead of in the temporary folder.
        ASSERT_TRUE(m_dir.isValid());
        AppPaths::overrideDirs(m_dir.filePath("support"), m_dir.filePath("config"));
        m_database = openDatabases(VavAreDatabaseRole::host);
        m_repository = std::make_shared<PosRepository>(m_database);
        m_clock = std::make_shared<ManualClock>(DateTime::local(2025, 3, 1, 12, 34, 56, 0, 0));
        store = std::make_unique<TableOrderStore>(m_repository, m_clock);
        // Gives tables 5 and 6 the regions 41 and 42, which a placement copies into regionUid.
        // Other tests use tables without a row here, such as 1 to 4, and those can be opened too.
        db().exec("INSERT INTO restaurantTable (uId, restaurantAreaUId) VALUES (5, 41), (6, 42)");
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse: the store goes first, then the database closes, and the path
        // override is lifted last.
        store.reset();
        closePosDatabase(*m_database);
        AppPaths::clearOverride();
    }

    Database &db() { return posDbHandle(*m_database); }
    // First id of the block that belongs to the clock's current microsecond. Multiplying by 100
    // leaves 100 ids per microsecond: a small placement uses b for the batch, b + 1 onwards for
    // the lines, b + 98 for the order row and b + 99 for the table row.
    std::int64_t base() const { return m_clock->now().microsecondsSinceEpoch() * 100; }
    // Gives the first column of the first row, and 0 both for no row and for NULL. Tests also use
    // it to read a single id, which is only meaningful while the query matches one row.
    std::int64_t count(const std::string &sql)
    {
        Statement q = db().prepare(sql);
        q.step();
        return q.int64At(0).value_or(0);
    }

    // Declared first and so destroyed last: the folder is removed only after the members that work
    // with the database inside it are gone.
    QTemporaryDir m_dir;
    PosDatabasePtr m_database;
    PosRepositoryPtr m_repository;
    std::shared_ptr<ManualClock> m_clock;
    std::unique_ptr<TableOrderStore> store;
};

// Follows one placement through all three tables and back out of the listing. The total is 2 ×
// 12.50 + 3 × 2.50 + 1 × 0 = 32.50, so a line priced at 0 is accepted and adds nothing.
TEST_F(OrderStoreFixture, placementOnAFreeTableTakesItsIdsFromOneClockReading)
{
    const std::int64_t b = base();
    std::vector<OrderLine> placed = store->placeOrderLines(
        kCashier,
        {dish("101", "宫保鸡丁", 1250, 2), dish("102", "米饭", 250, 3), dish("103", "茶", 0, 1)}, 4,
        HostOrderActionMode::kaiTaiAndAdd, "5", kUser);

    ASSERT_EQ(placed.size(), 3u);
    for (size_t j = 0; j < placed.size(); ++j) {
        EXPECT_EQ(placed[j].lineId, QString::number(b + static_cast<std::int64_t>(j) + 1));
        EXPECT_EQ(placed[j].batchId, QString::number(b));
        EXPECT_EQ(placed[j].batchCreatedAt, m_clock->now());
        EXPECT_EQ(placed[j].batchCashierUid, kCashier);
        EXPECT_EQ(placed[j].kitchenStatus, 0);
    }
    EXPECT_EQ(placed[1].name, "米饭");

    Statement ts = db().prepare(
        "SELECT uid, regionUid, tableUid, peopleCount, status, pendingOrderUid, totalAmount, "
        "createdDateTime FROM tablestatus");
    ASSERT_TRUE(ts.step());
    // The row ids come from the top of the same block of 100 as the batch and line ids: b + 99 for
    // the table row and b + 98 for the order it points to.
    EXPECT_EQ(ts.int64At(0), b + 99);
    EXPECT_EQ(ts.int64At(1), 41);
    EXPECT_EQ(ts.int64At(2), 5);
    EXPECT_EQ(ts.int64At(3), 4);
    EXPECT_EQ(ts.int64At(4), 1);
    EXPECT_EQ(ts.int64At(5), b + 98);
    EXPECT_DOUBLE_EQ(*ts.realAt(6), 32.5);
    // The table row's time is written with its fraction, while the CreatedDateTime inside
    // orderBatch stops at whole seconds.
    EXPECT_EQ(ts.textAt(7), "2025-03-01T12:34:56.000");
    EXPECT_FALSE(ts.step());

    Statement po = db().prepare(
        "SELECT uid, totalAmount, unpaidAmount, originalTotalAmount, peopleCount, regionUid "
        "FROM pendingOrder");
    ASSERT_TRUE(po.step());
    EXPECT_EQ(po.int64At(0), b + 98);
    EXPECT_DOUBLE_EQ(*po.realAt(1), 32.5);
    EXPECT_DOUBLE_EQ(*po.realAt(2), 32.5);
    EXPECT_DOUBLE_EQ(*po.realAt(3), 32.5);
    EXPECT_EQ(po.int64At(4), 4);
    EXPECT_EQ(po.int64At(5), 41);

    // The lowest uid is the first dish placed, b + 1, as line ids rise in the order the lines were
    // given.
    Statement item = db().prepare(
        "SELECT uid, orderBatchUid, sellPrice, quantity, subTotal, orderBatch, productUid "
        "FROM pendingOrderItem ORDER BY uid LIMIT 1");
    ASSERT_TRUE(item.step());
    EXPECT_EQ(item.int64At(0), b + 1);
    EXPECT_EQ(item.int64At(1), b);
    EXPECT_DOUBLE_EQ(*item.realAt(2), 12.5);
    EXPECT_DOUBLE_EQ(*item.realAt(3), 2.0);
    EXPECT_DOUBLE_EQ(*item.realAt(4), 25.0);
    // The batch text is compared character for character, so a change in key order, spacing or the
    // form of a value fails here. Guiders is a string holding "[]", not an array.
    EXPECT_EQ(item.textAt(5),
              R"({"CreatedDateTime":"2025-03-01T12:34:56","CashierUid":31,"Guiders":"[]",)"
              R"("IsInitialOrder":true,"SourceType":0,"SourceUid":0,"SourceNumber":null})");
    EXPECT_EQ(item.int64At(6), 101);

    // Read back, the order is what was placed.
    std::map<QString, OpenTableOrder> open = store->listOpenTableOrders(kUser);
    ASSERT_EQ(open.size(), 1u);
    const OpenTableOrder &order = open.at("5");
    EXPECT_EQ(order.guests, 4);
    EXPECT_EQ(order.openedAt, m_clock->now());
    // Whole lines are compared, ids and batch fields included, so what placeOrderLines returned
    // must equal what the listing rebuilds from the stored rows.
    EXPECT_EQ(order.lines, placed);
    EXPECT_EQ(order.subtotalCents(), 3250);
    EXPECT_TRUE(store->listOpenTableOrders(kUser + 1).empty());
}

TEST_F(OrderStoreFixture, refusedPlacementsWriteNothing)
{
    // Sets up the state the cases rely on: table 5 is open but has no pending order, and table 6
    // is free. That lets add on table 5 get as far as the line checks, while modify on it is
    // refused for want of an order.
    store->openTableOnly(kCashier, 2, "5", kUser);
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    struct Case
    {
        const char *name;
        HostOrderActionMode mode;
        const char *tableId;
        std::vector<OrderLine> lines;
        std::string text;
    };
    // The texts also pin which check speaks first. The empty list names table 5, already open,
    // with the opening mode, yet the error is about the missing dishes. A price of max / 2 times 3
    // would overflow 64 bits, and the refusal names the price bound rather than a total.
    const std::vector<Case> cases = {
        {"empty list before the mode",
         HostOrderActionMode::kaiTaiAndAdd,
         "5",
         {},
         "Invalid argument(s): 请先选择菜品"},
        {"open an open table",
         HostOrderActionMode::kaiTaiAndAdd,
         "5",
         {dish("1", "a", 100, 1)},
         "Bad state: 已被其他设备开台了，请刷新后操作"},
        {"add on a free table",
         HostOrderActionMode::add,
         "6",
         {dish("1", "a", 100, 1)},
         "Bad state: 桌台未开台，请先开台或使用开台点菜"},
        {"modify without pending order",
         HostOrderActionMode::modify,
         "5",
         {dish("1", "a", 100, 1)},
         "Bad state: 桌台无挂单，无法加菜"},
        {"quantity 0",
         HostOrderActionMode::add,
         "5",
         {dish("1", "a", 100, 1), dish("2", "b", 100, 0)},
         "Invalid argument(s): 菜品数量无效：b"},
        {"negative quantity",
         HostOrderActionMode::add,
         "5",
         {dish("1", "a", 100, -2)},
         "Invalid argument(s): 菜品数量无效：a"},
        {"negative price",
         HostOrderActionMode::add,
         "5",
         {dish("1", "a", -1, 1)},
         "Invalid argument(s): 菜品单价无效：a"},
        {"price beyond its bound",
         HostOrderActionMode::add,
         "5",
         {dish("1", "a", 100, 1), dish("2", "b", max / 2, 3)},
         "Invalid argument(s): 菜品单价超过上限 999999,99 €：b"},
        {"quantity beyond its bound",
         HostOrderActionMode::add,
         "5",
         {dish("1", "a", 1, max)},
         "Invalid argument(s): 菜品数量超过上限 99999 份：a"},
    };
    // Taken after table 5 was opened, so the comparison also covers that table's existing row.
    const std::string before = dumpOrders(db());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            store->placeOrderLines(kCashier, c.lines, 2, c.mode, QString::fromUtf8(c.tableId),
                                   kUser);
            ADD_FAILURE() << "placed";
        } catch (const StationError &e) {
            EXPECT_EQ(e.text(), c.text);
        }
        // Checked after each case. Where a good line comes before the bad one, as in "quantity 0",
        // this shows that the good line was not kept either.
        EXPECT_EQ(dumpOrders(db()), before);
    }
}

// A table opened without lines has a tablestatus row but no pendingOrder row. The first add
// creates the order and links it to the existing table row.
TEST_F(OrderStoreFixture, addOnATableOpenedWithoutLinesLinksANewPendingOrder)
{
    const std::int64_t b1 = base();
    OpenTableOrder opened = store->openTableOnly(kCashier, 3, "5", kUser);
    EXPECT_EQ(opened.tableId, "5");
    EXPECT_EQ(opened.guests, 3);
    EXPECT_TRUE(opened.lines.empty());
    EXPECT_TRUE(store->isTableOpen("5", kUser));
    EXPECT_FALSE(store->hasPendingOrder("5", kUser));
    ASSERT_EQ(store->listOpenTableOrders(kUser).at("5").lines.size(), 0u);

    m_clock->advanceSeconds(60);
    const std::int64_t b2 = base();
    store->placeOrderLines(kCashier, {dish("1", "a", 300, 2)}, 3, HostOrderActionMode::add, "5",
                           kUser);
    // The table row keeps the id from its opening, b1 + 99, while the order takes its id from the
    // later clock reading, b2 + 98.
    EXPECT_EQ(count("SELECT uid FROM tablestatus"), b1 + 99);
    EXPECT_EQ(count("SELECT pendingOrderUid FROM tablestatus"), b2 + 98);
    EXPECT_EQ(count("SELECT uid FROM pendingOrder"), b2 + 98);
    EXPECT_TRUE(store->hasPendingOrder("5", kUser));

    // A second placement: totals cover every line, guests are the last placement's.
    m_clock->advanceSeconds(60);
    store->placeOrderLines(kCashier, {dish("2", "b", 125, 1)}, 5, HostOrderActionMode::modify, "5",
                           kUser);
    Statement q = db().prepare(
        "SELECT p.totalAmount, p.peopleCount, t.totalAmount, t.peopleCount FROM pendingOrder p "
        "JOIN tablestatus t ON t.pendingOrderUid = p.uid");
    ASSERT_TRUE(q.step());
    // 2 × 3.00 from the first placement plus 1 × 1.25 from the second gives 7.25. The total and
    // the guest count must agree in the order row and the table row.
    EXPECT_DOUBLE_EQ(*q.realAt(0), 7.25);
    EXPECT_EQ(q.int64At(1), 5);
    EXPECT_DOUBLE_EQ(*q.realAt(2), 7.25);
    EXPECT_EQ(q.int64At(3), 5);
    const OpenTableOrder order = store->listOpenTableOrders(kUser).at("5");
    ASSERT_EQ(order.lines.size(), 2u);
    EXPECT_EQ(order.lines[0].name, "a");
    EXPECT_EQ(order.lines[1].name, "b");
}

// Ids derive from the clock, so a clock that stands still or runs back would hand out the same
// block twice unless the store also looks at the ids it has already used.
TEST_F(OrderStoreFixture, rowIdsNeverRepeatWhenTheClockStallsOrStepsBack)
{
    std::vector<OrderLine> many;
    // 120 lines are more than the 100 ids of one microsecond. Numbered on from b they reach b +
    // 120, past b + 100, which is where the next microsecond's block starts.
    for (int i = 0; i < 120; ++i)
        many.push_back(dish("1", "a", 100, 1));
    store->placeOrderLines(kCashier, many, 2, HostOrderActionMode::kaiTaiAndAdd, "1", kUser);
    // Same microsecond, then one microsecond later, then an hour back.
    store->placeOrderLines(kCashier, {dish("2", "b", 100, 1)}, 2, HostOrderActionMode::kaiTaiAndAdd,
                           "2", kUser);
    m_clock->advanceMicroseconds(1);
    store->placeOrderLines(kCashier, {dish("3", "c", 100, 1)}, 2, HostOrderActionMode::kaiTaiAndAdd,
                           "3", kUser);
    m_clock->advanceSeconds(-3600);
    store->openTableOnly(kCashier, 2, "4", kUser);
    // A restart with the clock still behind seeds from what is stored.
    store = std::make_unique<TableOrderStore>(m_repository, m_clock);
    store->placeOrderLines(kCashier, {dish("5", "d", 100, 1)}, 2, HostOrderActionMode::kaiTaiAndAdd,
                           "5", kUser);
    store->placeOrderLines(kCashier, {dish("6", "e", 100, 1)}, 2, HostOrderActionMode::add, "4",
                           kUser);

    // Ids are unique within each table; a batch id is never a line id.
    const std::int64_t rows = test::expectOpenOrderIdsUnique(db());
    // 120 lines on table 1 and one each on tables 2, 3, 5 and 4 make 124, followed by 5 batches, 5
    // order rows and 5 table rows. Table 4 was opened without lines, so its order and batch come
    // from the later add.
    EXPECT_EQ(rows, 124 + 5 + 5 + 5);
    // Each table still reads back whole.
    std::map<QString, OpenTableOrder> open = store->listOpenTableOrders(kUser);
    EXPECT_EQ(open.at("1").lines.size(), 120u);
    EXPECT_EQ(open.at("4").lines.size(), 1u);
    EXPECT_EQ(open.at("5").lines.size(), 1u);
}

// Clearing deletes the table row, the order row and the lines of one table. A free table is
// refused, but an open one with no lines can be cleared, which brings the dump back to that of an
// empty database.
TEST_F(OrderStoreFixture, clearTableOrderRemovesOnlyThatTable)
{
    const std::string empty = dumpOrders(db());
    try {
        store->clearTableOrder("5", kUser);
        ADD_FAILURE() << "cleared a free table";
    } catch (const StateError &e) {
        EXPECT_EQ(e.text(), "Bad state: 桌台无可结账挂单");
    }
    EXPECT_EQ(dumpOrders(db()), empty);

    store->openTableOnly(kCashier, 2, "6", kUser);
    store->clearTableOrder("6", kUser);
    EXPECT_EQ(dumpOrders(db()), empty);

    store->placeOrderLines(kCashier, {dish("1", "a", 100, 1)}, 2, HostOrderActionMode::kaiTaiAndAdd,
                           "5", kUser);
    m_clock->advanceSeconds(1);
    store->placeOrderLines(kCashier, {dish("1", "a", 100, 1)}, 2, HostOrderActionMode::kaiTaiAndAdd,
                           "6", kUser);
    store->clearTableOrder("5", kUser);
    EXPECT_FALSE(store->isTableOpen("5", kUser));
    EXPECT_EQ(count("SELECT COUNT(*) FROM tablestatus"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM pendingOrder"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM pendingOrderItem"), 1);
    EXPECT_EQ(store->listOpenTableOrders(kUser).count("6"), 1u);
}

// Rows holding odd values must still be listed, with a usable value in place of each bad one. The
// exception is a guest count stored as text that is not a number, which fails the listing.
TEST_F(OrderStoreFixture, listingReadsStoredRowsLeniently)
{
    const QString hashed = QStringLiteral("露台A");
    store->placeOrderLines(kCashier,
                           {dish("1", "a", 100, 1), dish("2", "b", 100, 1), dish("3", "c", 100, 1)},
                           2, HostOrderActionMode::kaiTaiAndAdd, hashed, kUser);
    // A table id that is not a number is stored in tableUid as the integer that integerIdOf
    // derives from it.
    const std::int64_t tableUid = integerIdOf(hashed);
    // One kind of damage per product: 1 gets numbers that need correcting, 2 gets NULLs and a
    // batch text that is not JSON, and 3 gets batch keys starting in lower case with the cashier
    // as a string.
    db().exec(
        "UPDATE pendingOrderItem SET quantity = 0, sellPrice = 0.125 WHERE productUid = 1;"
        "UPDATE pendingOrderItem SET quantity = NULL, sellPrice = NULL, orderBatch = 'no json', "
        "orderBatchUid = 0, kitchenStatus = NULL WHERE productUid = 2;"
        "UPDATE pendingOrderItem SET quantity = 2.5, orderBatch = "
        "'{\"createdDateTime\":\"2025-01-02T03:04:05\","
        "\"cashierUid\":\"77\"}' WHERE productUid = 3;"
        "UPDATE tablestatus SET peopleCount = NULL, createdDateTime = 'garbage';");

    std::map<QString, OpenTableOrder> open = store->listOpenTableOrders(kUser);
    ASSERT_EQ(open.size(), 1u);
    const OpenTableOrder &order = open.begin()->second;
    EXPECT_EQ(order.tableId, hashed) << "listed under the id it was opened by, kept beside its number";
    EXPECT_EQ(count("SELECT COUNT(*) FROM tablestatus WHERE tableUid = " + std::to_string(tableUid)), 1);
    EXPECT_EQ(order.guests, 1);
    EXPECT_EQ(order.openedAt, m_clock->now()); // unreadable text reads as now
    ASSERT_EQ(order.lines.size(), 3u);
    // A stored quantity of 0 reads as 1, as does the NULL on the next line.
    EXPECT_EQ(order.lines[0].quantity, 1);
    // 0.125 is 12.5 cents, which rounds up to 13.
    EXPECT_EQ(order.lines[0].unitPriceCents, 13);
    EXPECT_EQ(order.lines[0].batchCashierUid, kCashier);

    EXPECT_EQ(order.lines[1].quantity, 1);
    EXPECT_EQ(order.lines[1].unitPriceCents, 0);
    // An orderBatchUid of 0 means no batch, so it reads as an absent id and not as "0".
    EXPECT_EQ(order.lines[1].batchId, std::nullopt);
    EXPECT_EQ(order.lines[1].batchCashierUid, std::nullopt);
    EXPECT_EQ(order.lines[1].batchCreatedAt, m_clock->now()); // from the row's createdDateTime
    EXPECT_EQ(order.lines[1].kitchenStatus, 0);

    EXPECT_EQ(order.lines[2].quantity, 3); // 2.5 rounds away from zero
    EXPECT_EQ(order.lines[2].batchCashierUid, 77);
    EXPECT_EQ(order.lines[2].batchCreatedAt, DateTime::local(2025, 1, 2, 3, 4, 5));

    db().exec("UPDATE tablestatus SET peopleCount = 'many'");
    EXPECT_THROW(store->listOpenTableOrders(kUser), TypeFailure);
}

// An order's lines come by createdDateTime, then id, as SQLite orders the stored values, whatever
// order their ids are in and whatever the stored times are.
TEST_F(OrderStoreFixture, linesComeInTheOrderOfTheirStoredTimes)
{
    store->placeOrderLines(kCashier, {dish("1", "a", 100, 1), dish("2", "b", 100, 1)}, 2,
                           HostOrderActionMode::kaiTaiAndAdd, "5", kUser);
    m_clock->advanceSeconds(1);
    store->placeOrderLines(kCashier, {dish("3", "c", 100, 1), dish("4", "d", 100, 1)}, 2,
                           HostOrderActionMode::add, "5", kUser);
    store->placeOrderLines(kCashier, {dish("5", "e", 100, 1), dish("6", "f", 100, 1)}, 2,
                           HostOrderActionMode::kaiTaiAndAdd, "6", kUser);
    // Joins the product ids into one string, so that an order of lines can be compared and printed
    // at a glance, such as "4321".
    auto productsOf = [](const OpenTableOrder &order) {
        std::string out;
        for (const OrderLine &line : order.lines)
            out += line.productId.toStdString();
        return out;
    };
    // Lets SQLite itself sort the rows, so the expected order follows its rules for mixed types:
    // NULL first, then numbers, then text, then blobs. Ties in time fall back to the row's id.
    auto sqliteOrder = [&](const char *tableId) {
        Statement q = db().prepare(
            "SELECT i.productUid FROM pendingOrderItem i JOIN tablestatus t ON t.pendingOrderUid "
            "= i.pendingOrderUid WHERE t.tableUid = ? ORDER BY i.createdDateTime, i.id");
        q.bindAll(std::string(tableId));
        std::string out;
        while (q.step())
            out += q.textAt(0)->toStdString();
        return out;
    };
    // The updates build on one another, as nothing is reset between rounds. The second gives
    // product 1 a time ending in 08 and product 4 one ending in 05, so table 5 reads 4321, the
    // reverse of its line ids.
    const char *times[] = {
        "",                                                                  // as written
        "UPDATE pendingOrderItem SET createdDateTime = '2025-03-01T12:00:0' || (9 - productUid)",
        "UPDATE pendingOrderItem SET createdDateTime = NULL WHERE productUid = 4",
        "UPDATE pendingOrderItem SET createdDateTime = 7 WHERE productUid = 3;"
        "UPDATE pendingOrderItem SET createdDateTime = 6.5 WHERE productUid = 2",
        "UPDATE pendingOrderItem SET createdDateTime = x'00' WHERE productUid = 1;"
        "UPDATE pendingOrderItem SET createdDateTime = 'z' WHERE productUid = 6",
    };
    for (const char *update : times) {
        if (*update)
            db().exec(update);
        const std::map<QString, OpenTableOrder> open = store->listOpenTableOrders(kUser);
        ASSERT_EQ(open.size(), 2u);
        EXPECT_EQ(productsOf(open.at("5")), sqliteOrder("5")) << update;
        EXPECT_EQ(productsOf(open.at("6")), sqliteOrder("6")) << update;
        // Reading a single table must give the same order of lines as the full listing.
        EXPECT_EQ(productsOf(*store->openTableOrder("5", kUser)), sqliteOrder("5")) << update;
    }
    EXPECT_EQ(sqliteOrder("5"), "4231") << "the last case orders NULL, numbers and a blob";
}

// Mirroring stores an order that another host has already numbered, so the ids, times and kitchen
// status that come with a line must be kept and not assigned anew.
TEST_F(OrderStoreFixture, mirroringKeepsTheHostsIdsAndMendsAMissingOrderRow)
{
    OpenTableOrder pushed;
    pushed.tableId = "5";
    pushed.guests = 3;
    // The opening time carries 250 ms and 7 µs, so the equality further down fails if storing it
    // loses any of its microseconds.
    pushed.openedAt = DateTime::local(2025, 3, 1, 11, 0, 0, 250, 7);
    OrderLine hostLine = dish("9", "鱼", 1800, 2);
    hostLine.lineId = "900001";
    hostLine.batchId = "900000";
    hostLine.batchCreatedAt = DateTime::local(2025, 3, 1, 11, 5, 0);
    hostLine.batchCashierUid = 55;
    hostLine.kitchenStatus = 1;
    pushed.lines = {hostLine, dish("10", "汤", 600, 1)};

    store->mirrorOpenTableOrder(kCashier, pushed, kUser);
    // The same push a second time must replace what the first one stored. If it appended, the
    // counts below would be 4 lines or 2 table rows.
    store->mirrorOpenTableOrder(kCashier, pushed, kUser);
    EXPECT_EQ(count("SELECT COUNT(*) FROM pendingOrderItem"), 2);
    EXPECT_EQ(
        count(
            "SELECT COUNT(*) FROM pendingOrderItem WHERE uid = 900001 AND orderBatchUid = 900000"),
        1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM tablestatus"), 1);

    OpenTableOrder mirrored = store->listOpenTableOrders(kUser).at("5");
    EXPECT_EQ(mirrored.guests, 3);
    EXPECT_EQ(mirrored.openedAt, pushed.openedAt);
    ASSERT_EQ(mirrored.lines.size(), 2u);
    EXPECT_EQ(mirrored.lines[0], hostLine);
    // The second line came without batch data: it takes the cashier passed to the call, and its
    // batch id stays absent.
    EXPECT_EQ(mirrored.lines[1].batchCashierUid, kCashier);
    EXPECT_EQ(mirrored.lines[1].batchId, std::nullopt);

    // The table row is there but its order row is gone: the mirror gives it one again.
    db().exec("DELETE FROM pendingOrder");
    // The push now holds one line, so the dropped one must also leave the database. The total
    // becomes 2 × 18.00 = 36.00.
    pushed.lines.pop_back();
    store->mirrorOpenTableOrder(kCashier, pushed, kUser);
    // The join finds a row only if the table row points to the new order under the same user, so
    // it checks the link as well as the totals.
    Statement q = db().prepare(
        "SELECT p.totalAmount, p.peopleCount FROM pendingOrder p JOIN tablestatus t ON "
        "t.pendingOrderUid = p.uid AND t.userId = p.userId");
    ASSERT_TRUE(q.step());
    EXPECT_DOUBLE_EQ(*q.realAt(0), 36.0);
    EXPECT_EQ(q.int64At(1), 3);
    EXPECT_EQ(count("SELECT COUNT(*) FROM pendingOrderItem"), 1);

    // A closed row of the table is opened again by a push.
    db().exec("UPDATE tablestatus SET status = 0");
    store->mirrorOpenTableOrder(kCashier, pushed, kUser);
    EXPECT_TRUE(store->isTableOpen("5", kUser));
    EXPECT_EQ(count("SELECT COUNT(*) FROM tablestatus"), 1);
}

TEST_F(OrderStoreFixture, markLinesKitchenPrintedSkipsForeignIdsAndSplitsLongLists)
{
    std::vector<OrderLine> lines;
    for (int i = 0; i < 25; ++i)
        lines.push_back(dish("1", "a", 100, 1));
    std::vector<OrderLine> placed =
        store->placeOrderLines(kCashier, lines, 2, HostOrderActionMode::kaiTaiAndAdd, "5", kUser);

    // "x" is not a number and so cannot be a stored line id. It is passed over without stopping
    // the ids on either side of it from being marked.
    store->markLinesKitchenPrinted({*placed[0].lineId, "x", *placed[2].lineId}, kUser);
    EXPECT_EQ(count("SELECT COUNT(*) FROM pendingOrderItem WHERE kitchenStatus = 1"), 2);
    store->markLinesKitchenPrinted({"x"}, kUser);
    // A real line id under another user must leave the line as it was, so the count stays at 2.
    store->markLinesKitchenPrinted({*placed[3].lineId}, kUser + 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM pendingOrderItem WHERE kitchenStatus = 1"), 2);

    // With room for only 10 parameters per statement the 25 ids go in three statements.
    sqlite3_limit(db().handle(), SQLITE_LIMIT_VARIABLE_NUMBER, 10);
    std::vector<QString> all;
    for (const OrderLine &line : placed)
        all.push_back(*line.lineId);
    store->markLinesKitchenPrinted(all, kUser);
    EXPECT_EQ(count("SELECT COUNT(*) FROM pendingOrderItem WHERE kitchenStatus = 1"), 25);
}

TEST_F(OrderStoreFixture, closedDatabaseFailsWithNotOpen)
{
    // TearDown calls closePosDatabase again after this, so the call has to accept a database that
    // is already closed.
    closePosDatabase(*m_database);
    try {
        store->listOpenTableOrders(kUser);
        ADD_FAILURE() << "listed";
    } catch (const StateError &e) {
        EXPECT_EQ(e.text(), "Bad state: posDB 尚未打开");
    }
}

} // namespace
