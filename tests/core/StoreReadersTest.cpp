/*
 * Checks the queries that turn store rows into staff, floor tables, areas, products and
 * categories. Each test loads rows as raw SQL into freshly opened client databases and compares
 * the reader's whole result, so filtering, order and default values are pinned together. The last
 * two tests run several readers through the same failures: one unreadable row must cost only that
 * row, while a closed database or a missing table must throw.
 */
#include "CoreTestSupport.h"

#include "station/core/Errors.h"
#include "station/core/StoreReaders.h"

#include <gtest/gtest.h>

#include <functional>

using namespace station;
using station::test::TempStationDirs;

namespace {

// The repository shares the database pointer, so rows loaded straight into posDb are what the
// readers see. m_dirs is declared first and so is destroyed last, after both.
class StoreReadersTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_database = openDatabases(VavAreDatabaseRole::client);
        m_repository = std::make_unique<PosRepository>(m_database);
    }

    void load(const char *sql)
    {
        // The batch is one transaction, so a mistake in a test's SQL throws and leaves none of its
        // rows behind.
        Transaction::run(*m_database->posDb, [&] { m_database->posDb->exec(sql); });
    }
    PosRepository &repo() { return *m_repository; }

    TempStationDirs m_dirs;
    PosDatabasePtr m_database;
    std::unique_ptr<PosRepository> m_repository;
};

} // namespace

// Left out are the disabled cashier, those whose jobNumber is empty or NULL, and the one of
// merchant 2.
TEST_F(StoreReadersTest, StaffAreTheMerchantsEnabledCashiersWithAJobNumber)
{
    load("INSERT INTO cashier (uId, userId, jobNumber, name, password, enable) VALUES "
         "(1, 1, '002', 'Ana', 'h1', NULL)," // enable NULL counts as enabled
         "(2, 1, '001', NULL, NULL, 1),"     // NULL texts read as empty
         "(3, 1, '003', 'Off', 'h3', 0),"
         "(4, 1, '', 'NoCode', 'h4', 1),"
         "(5, 1, NULL, 'NullCode', 'h5', 1),"
         "(6, 2, '004', 'Other', 'h6', 1)");
    std::vector<StaffMember> staff = queryStaff(repo(), "S1", 1);
    // The order follows the job number, so uId 2 with '001' comes before uId 1 with '002'. "S1"
    // isn't in the rows: the caller's store id is copied into each member.
    std::vector<StaffMember> expected = {{"2", "S1", "001", "", ""},
                                         {"1", "S1", "002", "Ana", "h1"}};
    EXPECT_EQ(staff, expected);
}

// The query takes no merchant, so tables of areas 1 and 2 come back together. A table needs an
// area and either a number or a name. The number wins when both are set.
TEST_F(StoreReadersTest, FloorTablesOfEveryMerchantInFloorOrder)
{
    load("INSERT INTO restaurantTable (uId, restaurantAreaUId, number, name, seatingQuantity, "
         "tableOrder, enable) "
         "VALUES "
         "(10, 1, NULL, 'A1', NULL, 1, NULL)," // named by name, 4 seats
         "(11, 1, '02', 'x', 6, 0, 1),"        // named by number
         "(12, NULL, '03', 'y', 2, 0, 1),"     // no area: dropped
         "(13, 1, NULL, NULL, 2, 0, 1),"       // no name: dropped
         "(14, 2, '01', NULL, 2, NULL, 1),"    // order NULL counts as 0
         "(15, 1, '00', 'off', 2, 0, 0)");
    std::vector<FloorTable> tables = queryFloorTables(repo());
    ASSERT_EQ(tables.size(), 3u);
    // Tables 14 and 11 both have order 0, the first because NULL counts as 0, and "01" comes
    // before "02". Table 10 has order 1 and comes last.
    EXPECT_EQ(tables[0].id, "14");
    EXPECT_EQ(tables[0].name, "01");
    EXPECT_EQ(tables[0].areaId, "2");
    EXPECT_EQ(tables[1].id, "11");
    EXPECT_EQ(tables[1].name, "02");
    EXPECT_EQ(tables[1].seats, 6);
    EXPECT_EQ(tables[2].id, "10");
    EXPECT_EQ(tables[2].name, "A1");
    EXPECT_EQ(tables[2].seats, 4);
    // The store rows hold nothing about the current use of a table, so it reads as free, with no
    // guests, no amount and no opening time.
    for (const FloorTable &t : tables) {
        EXPECT_EQ(t.status, TableStatus::free);
        EXPECT_EQ(t.guests, 0);
        EXPECT_EQ(t.amountCents, 0);
        EXPECT_FALSE(t.openedAt);
    }
}

// Sorting is by name, so Bar precedes Hall despite its larger uId. Areas with a NULL or empty name
// are skipped.
TEST_F(StoreReadersTest, AreasAreTheMerchantsNamedAreasByName)
{
    load("INSERT INTO restaurantArea (uId, name, userId) VALUES "
         "(1, 'Hall', 1), (2, 'Bar', 1), (3, NULL, 1), (4, '', 1), (5, 'Terrace', 2)");
    std::vector<FloorArea> expected = {{"2", "Bar"}, {"1", "Hall"}};
    EXPECT_EQ(queryFloorAreas(repo(), 1), expected);
}

// Products that are disabled, nameless or another merchant's are left out. A missing or unreadable
// rate doesn't drop a product, it only leaves the rate unset.
TEST_F(StoreReadersTest, ProductsRoundPricesHalfAwayFromZeroAndReadRatesOfAnyKind)
{
    load("INSERT INTO product (uId, userId, name, barcode, sellPrice, categoryUId, tax, enable) "
         "VALUES "
         "(100, 1, 'Beer', '123', 2.5, 7, 21, 1),"
         "(101, 1, 'Cake', NULL, 0.125, NULL, ' 21 ', NULL),"
         "(102, 1, 'Discount', NULL, -0.125, 7, 'IVA', 1),"
         "(103, 1, 'Free', NULL, NULL, 7, 10.5, 1),"
         "(104, 1, '', NULL, 1, 7, NULL, 1),"
         "(105, 1, NULL, NULL, 1, 7, NULL, 1),"
         "(106, 1, 'Hidden', NULL, 1, 7, NULL, 0),"
         "(107, 2, 'Other', NULL, 1, 7, NULL, 1),"
         "(108, 1, 'Zero', NULL, 3, 7, NULL, 1)");
    std::vector<MenuProduct> products = queryMenuProducts(repo(), 1);
    // 0.125 is exact in binary, so its 12.5 cents is a true half: it becomes 13, and -12.5 becomes
    // -13. A NULL price reads as 0 and a NULL category as "default". The text ' 21 ' is trimmed
    // and read as the integer 21, while 'IVA' gives no rate.
    std::vector<MenuProduct> expected = {
        {"100", "Beer", "7", 250, "123", Num::integer(21)},
        {"101", "Cake", "default", 13, "", Num::integer(21)},
        {"102", "Discount", "7", -13, "", std::nullopt},
        {"103", "Free", "7", 0, "", Num::real(10.5)},
        {"108", "Zero", "7", 300, "", std::nullopt},
    };
    EXPECT_EQ(products, expected);
}

// A category with userId 0 or NULL is shared and appears beside the merchant's own. Disabled and
// nameless ones are dropped.
TEST_F(StoreReadersTest, CategoriesIncludeSharedOnesInMenuOrderThenByName)
{
    load("INSERT INTO category (uId, userId, parentId, name, categoryOrder, enable) VALUES "
         "(1, 1, NULL, 'Drinks', 2, 1),"
         "(2, 0, 1, 'Apps', 1, 1),"
         "(3, NULL, NULL, 'Bread', 1, NULL),"
         "(4, 1, NULL, 'Mains', NULL, 1),"
         "(5, 1, NULL, 'Off', 0, 0),"
         "(6, 2, NULL, 'Theirs', 0, 1),"
         "(7, 1, NULL, '', 0, 1)");
    // Mains leads because a NULL order counts as 0. Apps and Bread both have order 1, so the name
    // decides between them.
    std::vector<MenuCategory> expected = {
        {"4", "Mains", std::nullopt, 0},
        {"2", "Apps", QString("1"), 1},
        {"3", "Bread", std::nullopt, 1},
        {"1", "Drinks", std::nullopt, 2},
    };
    EXPECT_EQ(queryMenuCategories(repo(), 1), expected);
    // The shared categories are listed for any merchant.
    EXPECT_EQ(queryMenuCategories(repo(), 99).size(), 2u);
}

// The unreadable row is inserted first, so a reader that stopped at the first error would lose the
// good row behind it too.
TEST_F(StoreReadersTest, ARowThatCannotBeReadIsLeftOutAndTheOthersStay)
{
    // Pairs an insert that spoils one column with the reader that has to skip it.
    struct Case
    {
        const char *row;
        std::function<std::vector<QString>(PosRepository &)> read;
    };
    // The lambdas reduce each reader's result to its ids, which gives readers of different types
    // one common signature.
    const auto tableIds = [](PosRepository &r) {
        std::vector<QString> ids;
        for (const FloorTable &t : queryFloorTables(r))
            ids.push_back(t.id);
        return ids;
    };
    const auto categoryIds = [](PosRepository &r) {
        std::vector<QString> ids;
        for (const MenuCategory &c : queryMenuCategories(r, 1))
            ids.push_back(c.id);
        return ids;
    };
    const auto productIds = [](PosRepository &r) {
        std::vector<QString> ids;
        for (const MenuProduct &p : queryMenuProducts(r, 1))
            ids.push_back(p.id);
        return ids;
    };
    // Text can't be read as a count or a price, and 2.5 is no whole number of seats. The price
    // 1e308 is a valid double, but turning it into cents goes beyond the largest double, about
    // 1.8e308.
    const std::vector<Case> cases = {
        {"INSERT INTO restaurantTable (uId, restaurantAreaUId, name, seatingQuantity) VALUES (1, "
         "1, 'A', 'many')",
         tableIds},
        {"INSERT INTO restaurantTable (uId, restaurantAreaUId, name, seatingQuantity) VALUES (1, "
         "1, 'A', 2.5)",
         tableIds},
        {"INSERT INTO category (uId, userId, name, categoryOrder) VALUES (1, 1, 'C', 'first')",
         categoryIds},
        {"INSERT INTO product (uId, userId, name, sellPrice) VALUES (1, 1, 'P', 'cheap')",
         productIds},
        {"INSERT INTO product (uId, userId, name, sellPrice) VALUES (1, 1, 'P', 1e308)",
         productIds},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.row);
        // Clears what the previous case left, so uIds 1 and 2 can be used again.
        load("DELETE FROM restaurantTable; DELETE FROM category; DELETE FROM product;");
        load(c.row);
        // A good row with uId 2 goes into all three tables, so one expected list serves whichever
        // reader the case names.
        load("INSERT INTO restaurantTable (uId, restaurantAreaUId, name, seatingQuantity) VALUES "
             "(2, 1, 'B', 4);"
             "INSERT INTO category (uId, userId, name, categoryOrder) VALUES (2, 1, 'D', 1);"
             "INSERT INTO product (uId, userId, name, sellPrice) VALUES (2, 1, 'Q', 2.5);");
        EXPECT_EQ(c.read(repo()), std::vector<QString>{QStringLiteral("2")});
    }
}

// Two failures must stay distinct: a closed database is a StateError, and a query that SQLite
// refuses is a SqliteError. Neither may turn into an empty result.
TEST_F(StoreReadersTest, EveryReaderNeedsAnOpenDatabaseAndPassesSqlErrorsOn)
{
    const std::vector<std::function<void(PosRepository &)>> readers = {
        [](PosRepository &r) { queryStaff(r, "S1", 1); },
        [](PosRepository &r) { queryFloorTables(r); },
        [](PosRepository &r) { queryFloorAreas(r, 1); },
        [](PosRepository &r) { queryMenuProducts(r, 1); },
        [](PosRepository &r) { queryMenuCategories(r, 1); },
    };
    // An open in-memory database without tables, so a reader gets past the open check and fails in
    // SQL instead.
    auto bare = std::make_shared<PosDatabase>();
    bare->posDb = std::make_unique<Database>(Database::openInMemory());
    PosRepository withoutTables(bare);
    // Closes only the fixture's database. The bare one stays open for the second check.
    closePosDatabase(*m_database);
    for (const auto &read : readers) {
        try {
            read(repo());
            // ADD_FAILURE() doesn't return from the test, so the remaining readers are still
            // checked.
            ADD_FAILURE() << "a closed database must fail";
        } catch (const StateError &e) {
            EXPECT_EQ(e.message(), "posDB 尚未打开");
        }
        EXPECT_THROW(read(withoutTables), SqliteError);
    }
}
