/*
 * Tests the download of a store from the back office into the station database, and the replace
 * functions that write single tables. The first suite signs in against a local test server, runs
 * the sync through hooks that record what it reports, and compares SQL rows, container providers
 * and the saved session. The second suite needs no server and calls the replace functions
 * directly. In the first suite the order matters: a server must be running before a station
 * connects, and connecting builds both the container and the session that a sync starts from.
 */
#include "station/account/AccountProviders.h"
#include "station/account/PushLogPoller.h"
#include "station/account/StoreReplace.h"
#include "station/account/StoreSync.h"
#include "station/session/DeviceSessionStore.h"
#include "station/session/StaffList.h"
#include "station/session/StaffPassword.h"
#include "station/core/Catalog.h"
#include "station/core/ClockProviders.h"
#include "station/core/DatabaseProviders.h"
#include "station/core/FloorOverlay.h"
#include "station/core/IntegerId.h"
#include "station/core/StationPrefs.h"
#include "station/core/StoreReaders.h"

#include "tests/account/BackOfficeFixture.h"
#include "tests/account/StoreTestDatabase.h"

#include <gtest/gtest.h>

using namespace station;
using namespace station::backoffice;

namespace {

// Reads the first column of the first row, so it also serves for sums and single ids. NULL becomes
// -1, which no count can be: a SUM over an empty table gives -1, not 0.
std::int64_t countOf(Database &db, const char *sql)
{
    Statement st = db.prepare(sql);
    st.step();
    return st.int64At(0).value_or(-1);
}

} // namespace

class StoreSyncTest : public test::BackOfficeFixture
{
protected:
    // The base runs first because connectStation reads the address of the server, which nothing in
    // this class creates.
    void SetUp() override
    {
        BackOfficeFixture::SetUp();
        connectStation(QStringLiteral("boss@shop"), QStringLiteral("s3cret"));
    }

    // A container on the running back office, signed in, with the session the sync starts from.
    void connectStation(const QString &account, const QString &password)
    {
        // The container works on the same database as the test, so plain SQL sees what the sync
        // writes. The clock stands still at 10:30, which lets lastSyncedAt be compared exactly.
        container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            posDatabaseProvider.overrideWithValue(db.database),
            cloudSettingsProvider.overrideWithValue(
                CloudSettings{server->baseUrl(), QString::fromLatin1(test::kTestApiKey)}),
            sharedPreferencesProvider.overrideWithValue(std::make_shared<MemoryPreferencesStore>()),
            clockSourceProvider.overrideWithValue(
                std::make_shared<ManualClock>(DateTime::local(2025, 6, 1, 10, 30))),
        });
        MerchantAccount m = test::runTask(
            container->read(backOfficeServiceProvider)->merchantSignIn(account, password));
        session.merchant = m;
        // The store takes the merchant's own id, which is why the store id and the user id
        // reported later are both 880001, once as text and once as a number.
        session.store = StoreRef{m.id, m.name, m.id};
        session.role = NodeRole::host;
        session.hostBaseUrl = QStringLiteral("http://127.0.0.1:1");
        // Saved up front so that a sync that fails before calling setSession still leaves a
        // session to load.
        persistSession(db.repo(), session);
    }

    // The lambdas capture the fixture and work on its members, so a test steers the sync by
    // changing session and reads the outcome from ids and refreshes.
    StoreSyncHooks hooks()
    {
        StoreSyncHooks h;
        h.currentSession = [this] { return session; };
        // Saves first and then updates the copy in memory, so both hold the same session after a
        // sync.
        h.setSession = [this](const DeviceSession &s) {
            persistSession(db.repo(), s);
            session = s;
        };
        h.setCurrentIds = [this](const QString &storeId, std::int64_t userId) {
            ids = {storeId, userId};
        };
        h.refreshHostTickets = [this]() -> QCoro::Task<void> {
            ++refreshes;
            // The co_return below is never reached, but it makes the lambda a coroutine. Without
            // it the exception would leave the call itself instead of coming out of the awaited
            // task.
            throw HostLinkException("host away");
            co_return;
        };
        return h;
    }

    // Runs one sync to its end and gives the failure as text; an empty string means it went
    // through.
    std::string sync() { return test::failureOf(syncStoreData(*container, hooks(), {})); }

    // Declared before the container, so it is destroyed after it: the container holds this
    // database through its override.
    test::StoreTestDatabase db;
    std::unique_ptr<ProviderContainer> container;
    DeviceSession session;
    std::pair<QString, std::int64_t> ids;
    int refreshes = 0;
};

TEST_F(StoreSyncTest, SyncFillsTheDatabaseAndTheProviders)
{
    ASSERT_EQ(sync(), "");
    Database &d = db.db();
    EXPECT_EQ(countOf(d, "SELECT COUNT(*) FROM cashier WHERE userId = 880001"), 2);
    EXPECT_EQ(countOf(d, "SELECT COUNT(*) FROM category WHERE userId = 880001"), 2);
    EXPECT_EQ(countOf(d, "SELECT COUNT(*) FROM product WHERE userId = 880001 AND enable = 1"), 5);
    EXPECT_EQ(countOf(d, "SELECT COUNT(*) FROM restaurantArea"), 1);
    // Four tables numbered from 0 add up to 6. Had all of them kept order 0, the row count alone
    // would not show it.
    EXPECT_EQ(countOf(d, "SELECT SUM(tableOrder) FROM restaurantTable"), 0 + 1 + 2 + 3);
    EXPECT_EQ(
        countOf(
            d,
            "SELECT COUNT(*) FROM restaurantTable WHERE restaurantAreaUId = 301 AND number = name"),
        4);

    Statement product =
        d.prepare("SELECT sellPrice, barcode, categoryUId, tax FROM product WHERE uId = 100");
    ASSERT_TRUE(product.step());
    EXPECT_DOUBLE_EQ(*product.realAt(0), 12.99);
    EXPECT_TRUE(product.isNull(1));
    EXPECT_EQ(product.int64At(2), 11);
    EXPECT_EQ(product.int64At(3), 10);

    // Cashier passwords are stored hashed; the job number 007 without an id becomes its text hash.
    Statement cashier = d.prepare("SELECT uId, password FROM cashier WHERE jobNumber = '007'");
    ASSERT_TRUE(cashier.step());
    EXPECT_NE(cashier.int64At(0), 7);
    QString stored = cashier.textAt(1).value_or(QString());
    EXPECT_TRUE(isHashedStaffPassword(stored));
    EXPECT_TRUE(verifyStaffPassword(QStringLiteral("7"), stored));

    // The providers are checked apart from the tables, since a sync that wrote the rows without
    // publishing them would pass every query above.
    EXPECT_EQ(container->read(staffListProvider).size(), 2u);
    EXPECT_EQ(container->read(categoriesProvider).size(), 2u);
    EXPECT_EQ(container->read(productsProvider).size(), 5u);
    EXPECT_EQ(container->read(selectedCategoryIdProvider), QStringLiteral("10"));
    EXPECT_EQ(container->read(floorSnapshotProvider).tables.size(), 4u);
    EXPECT_EQ(ids, std::make_pair(QStringLiteral("880001"), std::int64_t(880001)));

    // With a merchant, a store and a sync time in the session, staff sign-in is the next step.
    EXPECT_EQ(sessionPhaseOf(session), AuthPhase::staffRequired);
    EXPECT_EQ(session.lastSyncedAt, DateTime::local(2025, 6, 1, 10, 30));
    EXPECT_EQ(loadDeviceSession(db.repo()), session);
    EXPECT_EQ(readOwnerAccount(db.repo())->id, QStringLiteral("880001"));
    EXPECT_EQ(refreshes, 1) << "a failing host refresh does not fail the sync";

    // The store data readers find what the download wrote.
    EXPECT_EQ(queryStaff(db.repo(), QStringLiteral("880001"), 880001).size(), 2u);
    EXPECT_EQ(queryMenuCategories(db.repo(), 880001).size(), 2u);
    EXPECT_EQ(queryMenuProducts(db.repo(), 880001).size(), 5u);
    EXPECT_EQ(queryFloorAreas(db.repo(), 880001).size(), 1u);
    EXPECT_EQ(queryFloorTables(db.repo()).size(), 4u);
}

// The sample store of the local back office prints out of the box: the first download brings
// its dishes and the first pull of its push log its two printers, the kitchen and the bar, and
// the printer of every dish and drink, leaving what the download wrote as it was.
TEST_F(StoreSyncTest, SampleStoreBringsItsPrintersWithTheFirstPull)
{
    // The container from SetUp points at the first server, so it goes before that server is
    // replaced. connectStation then builds a new one with the new address.
    container.reset();
    startServer(
        StoreFile::load(QStringLiteral(STATION_SOURCE_DIR "/tools/backoffice/sample-store.json")));
    connectStation(QStringLiteral("demo@vavare.local"), QStringLiteral("demo1234"));
    ASSERT_EQ(sync(), "");
    Database &d = db.db();
    // Takes a snapshot of the product table as text, sorted so that two snapshots compare row by
    // row. The printer column is left out because the pull fills it, and NULL is spelled out to
    // differ from empty text.
    const auto products = [&d] {
        std::vector<std::vector<QString>> rows;
        Statement q =
            d.prepare("SELECT uId, name, sellPrice, categoryUId, tax, enable, barcode FROM product "
                      "ORDER BY uId");
        while (q.step()) {
            std::vector<QString> row;
            for (int i = 0; i < 7; ++i)
                row.push_back(q.textAt(i).value_or(QStringLiteral("NULL")));
            rows.push_back(row);
        }
        return rows;
    };
    const auto downloaded = products();
    ASSERT_EQ(downloaded.size(), 250u);
    // No printers after the download, so those found below must come from the pull.
    EXPECT_EQ(countOf(d, "SELECT COUNT(*) FROM userPrinterEx"), 0);

    test::runTask(container->notifier(pushLogPollerProvider).pullPushLogs());
    EXPECT_EQ(container->read(pushLogPollerProvider).lastError, std::nullopt);
    Statement printers = d.prepare("SELECT name FROM userPrinterEx ORDER BY uid");
    std::vector<QString> names;
    while (printers.step())
        names.push_back(printers.textAt(0).value_or(QString()));
    EXPECT_EQ(names, (std::vector<QString>{QStringLiteral("厨房"), QStringLiteral("吧台")}));
    // Soft drinks and wines at the bar, every other dish in the kitchen.
    EXPECT_EQ(
        countOf(
            d, "SELECT COUNT(*) FROM product WHERE printer = '吧台' AND categoryUId IN (107, 108)"),
        countOf(d, "SELECT COUNT(*) FROM product WHERE categoryUId IN (107, 108)"));
    // Guards the comparison above, which would also hold as 0 = 0 if there were no drinks at all.
    EXPECT_GT(countOf(d, "SELECT COUNT(*) FROM product WHERE printer = '吧台'"), 0);
    // A product has one printer value and cannot be counted twice, so a sum of 250 means that each
    // has one of the two. A single dish without a printer would give 249.
    EXPECT_EQ(countOf(d, "SELECT COUNT(*) FROM product WHERE printer = '厨房'") +
                  countOf(d, "SELECT COUNT(*) FROM product WHERE printer = '吧台'"),
              250);
    EXPECT_EQ(products(), downloaded);
}

TEST_F(StoreSyncTest, FailureMidwayKeepsEarlierTablesAndTheSessionUnsynced)
{
    // Old rows of the same merchant show how far the sync came: a replaced table loses its old
    // row, a rolled back one keeps it. They go in before the trigger, which would otherwise refuse
    // this dish too.
    db.db().exec(
        "INSERT INTO product (uId, userId, name, enable) VALUES (555, 880001, 'old dish', 1)");
    db.db().exec("INSERT INTO cashier (uId, userId, jobNumber, name) VALUES (99, 880001, '099', "
                 "'old cashier')");
    // ABORT undoes only the failing statement, not earlier ones in the same transaction. The old
    // dish therefore survives only if the whole product replacement is rolled back or has removed
    // nothing yet.
    db.db().exec("CREATE TRIGGER fail_products BEFORE INSERT ON product BEGIN SELECT RAISE(ABORT, "
                 "'disk full'); END");

    EXPECT_NE(sync().find("disk full"), std::string::npos);
    Database &d = db.db();
    EXPECT_EQ(countOf(d, "SELECT COUNT(*) FROM cashier WHERE uId = 99"), 0)
        << "cashiers were replaced";
    EXPECT_EQ(countOf(d, "SELECT COUNT(*) FROM category"), 2) << "categories were replaced";
    EXPECT_EQ(countOf(d, "SELECT COUNT(*) FROM product"), 1) << "products rolled back";
    EXPECT_EQ(countOf(d, "SELECT COUNT(*) FROM restaurantTable"), 0) << "tables never reached";
    // Loaded from the database, not from the fixture's copy, so this is the state a restarted
    // station would find.
    EXPECT_EQ(sessionPhaseOf(*loadDeviceSession(db.repo())), AuthPhase::syncRequired);
    EXPECT_FALSE(readOwnerAccount(db.repo())) << "a fresh station does not keep an owner row";
    EXPECT_EQ(container->read(staffListProvider).size(), 2u)
        << "the staff list is already published";
    EXPECT_TRUE(container->read(productsProvider).empty());
    // The host is asked to refresh only after the tables are written, so a failure among the
    // products never gets there.
    EXPECT_EQ(refreshes, 0);

    db.db().exec("DROP TRIGGER fail_products");
    EXPECT_EQ(sync(), "") << "a retry goes through";
    // Five, not six: the retry also removes old dish 555, which the download does not list.
    EXPECT_EQ(countOf(d, "SELECT COUNT(*) FROM product"), 5);
}

TEST_F(StoreSyncTest, IncompleteDownloadsLeaveTheStoreAsItWas)
{
    ASSERT_EQ(sync(), "");
    // The first sync set this time. Without clearing it the session would still count as synced
    // and the phase check in the loop would fail.
    session.lastSyncedAt.reset();
    persistSession(db.repo(), session);
    // The new ids start at 1000, well away from the stored 100 to 104, so any product written from
    // a broken download shows up. The 200 rows also give the feed a later page for the first case
    // to break.
    server->store().entities[QStringLiteral("SyncProduct")] = test::rowsOf(200, [](int i) {
        return Json{{"uid", std::to_string(1000 + i)}, {"name", "n" + std::to_string(i)}};
    });
    struct Row
    {
        const char *name;
        Fault fault;
    };
    // The last three cases break the areas or the tables, yet the loop expects the products to be
    // untouched as well. Writing must therefore wait until these downloads are complete; storing
    // each list as it arrives would fail here.
    const std::vector<Row> rows = {
        {"unreadable later page, on both tries",
         Fault{FaultKind::unreadablePage, {}, QStringLiteral("SyncProduct"), 0, 2, 0, true}},
        {"unreadable first page, on both tries",
         Fault{FaultKind::unreadablePage, {}, QStringLiteral("SyncProduct"), 0, 2}},
        {"unreadable first page of the tables",
         Fault{FaultKind::unreadablePage, {}, QStringLiteral("SyncRestaurantTable")}},
        {"unreadable first page of the areas",
         Fault{FaultKind::unreadablePage, {}, QStringLiteral("SyncRestaurantArea")}},
        {"tables cut off", Fault{FaultKind::http500, {}, QStringLiteral("SyncRestaurantTable")}},
    };
    const std::int64_t tables = countOf(db.db(), "SELECT COUNT(*) FROM restaurantTable");
    const std::int64_t areas = countOf(db.db(), "SELECT COUNT(*) FROM restaurantArea");
    // With no tables stored, the comparison in the loop could not tell kept rows from lost ones.
    ASSERT_GT(tables, 0);
    for (const Row &row : rows) {
        // Faults from the case before are dropped, so each sync fails for its own reason.
        server->clearFaults();
        server->addFault(row.fault);
        EXPECT_NE(sync(), "") << row.name;
        EXPECT_EQ(countOf(db.db(), "SELECT COUNT(*) FROM product WHERE uId BETWEEN 100 AND 104"), 5)
            << row.name;
        // Together with the check above, this proves that none of the five old products is lost
        // and none of the 200 new ones is added.
        EXPECT_EQ(countOf(db.db(), "SELECT COUNT(*) FROM product"), 5) << row.name;
        EXPECT_EQ(countOf(db.db(), "SELECT COUNT(*) FROM restaurantTable"), tables) << row.name;
        EXPECT_EQ(countOf(db.db(), "SELECT COUNT(*) FROM restaurantArea"), areas) << row.name;
        EXPECT_EQ(sessionPhaseOf(session), AuthPhase::syncRequired);
        EXPECT_TRUE(readOwnerAccount(db.repo())) << "an owner row from before stays";
    }
}

TEST_F(StoreSyncTest, WithoutMerchantOrStoreNothingHappens)
{
    // Only the copy in memory changes, and the saved session still has its store. The refusal thus
    // depends on what the currentSession hook returns.
    session.store.reset();
    EXPECT_EQ(sync(), "Bad state: 请先完成商户登录与选店");
    EXPECT_EQ(countOf(db.db(), "SELECT COUNT(*) FROM cashier"), 0);
}

class StoreReplaceTest : public test::FreshConfigDir
{
protected:
    test::StoreTestDatabase db;
};

TEST_F(StoreReplaceTest, ProductReplaceKeepsPushColumnsAndOtherMerchants)
{
    Database &d = db.db();
    // One row for each case when merchant 5 is replaced: 1 is listed again, 2 is no longer listed,
    // 3 belongs to merchant 6 and is not listed, 4 belongs to merchant 6 but is listed for 5.
    d.exec("INSERT INTO product (uId, userId, name, tax, printer, shortcut, nameZh, enable) VALUES "
           "(1, 5, 'kept kitchen data', 21, 'P1', 'K', '旧', 0),"
           "(2, 5, 'gone', 10, NULL, NULL, NULL, 1),"
           "(3, 6, 'other merchant', 10, NULL, NULL, NULL, 1),"
           "(4, 6, 'taken over', 10, NULL, NULL, NULL, 1)");
    // Prices go in as whole cents, so 1299 is stored as 12.99. Id 4 comes twice to show that the
    // later entry wins.
    replaceProducts(db.repo(),
                    {MenuProduct{"1", "new name", "default", 1299, "", std::nullopt},
                     MenuProduct{"4", "mine now", "12", 100, "843", Num::real(4.5)},
                     MenuProduct{"4", "listed twice", "12", 150, "843", Num::integer(10)}},
                    5);
    Statement st = d.prepare(
        "SELECT uId, userId, name, sellPrice, tax, printer, shortcut, nameZh, enable, barcode, "
        "categoryUId FROM product ORDER BY uId");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.text("name"), QStringLiteral("new name"));
    EXPECT_DOUBLE_EQ(*st.real("sellPrice"), 12.99);
    EXPECT_EQ(st.int64("tax"), 21) << "no new tax keeps the stored one";
    // Printer, shortcut and nameZh are not part of the incoming list. Deleting the row and
    // inserting it anew without carrying them over would lose them.
    EXPECT_EQ(st.text("printer"), QStringLiteral("P1"));
    EXPECT_EQ(st.text("shortcut"), QStringLiteral("K"));
    EXPECT_EQ(st.text("nameZh"), QStringLiteral("旧"));
    // The row was stored with 0, so being listed switches a product on again.
    EXPECT_EQ(st.int64("enable"), 1);
    // The empty barcode of the list is stored as NULL.
    EXPECT_TRUE(st.isNull(st.column("barcode")));
    EXPECT_EQ(st.int64("categoryUId"), integerIdOf(QStringLiteral("default")))
        << "a dish names its category by the id the category row is stored under";
    // The rows come sorted by uId, so finding 3 right after 1 shows that 2 was deleted.
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.int64("uId"), 3);
    EXPECT_EQ(st.int64("userId"), 6);
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.int64("uId"), 4);
    EXPECT_EQ(st.int64("userId"), 5);
    EXPECT_EQ(st.text("name"), QStringLiteral("listed twice"));
    EXPECT_EQ(st.int64("categoryUId"), 12);
    EXPECT_FALSE(st.step());
}

TEST_F(StoreReplaceTest, DuplicateIdsAndOddIdsDoNotFail)
{
    // Two tables share the id 1 and end up in one row, and the id x gets a number derived from its
    // text, which makes two rows out of three.
    replaceTables(db.repo(), {FloorTable{"1", "a", "T1"}, FloorTable{"1", "a", "T1 again"},
                              FloorTable{"x", "default", "X"}});
    EXPECT_EQ(countOf(db.db(), "SELECT COUNT(*) FROM restaurantTable"), 2);
    EXPECT_EQ(countOf(db.db(), "SELECT restaurantAreaUId FROM restaurantTable WHERE uId = 1"),
              integerIdOf(QStringLiteral("a")));

    replaceCategories(db.repo(),
                      {MenuCategory{"default", "全部", std::nullopt, 0},
                       MenuCategory{"c", "x", QStringLiteral("p1"), 3}},
                      0);
    // Both rows have no parent: one came without any, and the parent p1 of the other is stored as
    // NULL too.
    EXPECT_EQ(
        countOf(db.db(), "SELECT COUNT(*) FROM category WHERE userId = 0 AND parentId IS NULL"), 2);
    // The same conversion gives a product its categoryUId, so a dish in the default category finds
    // this row.
    EXPECT_EQ(countOf(db.db(), "SELECT uId FROM category WHERE name = '全部'"),
              integerIdOf(QStringLiteral("default")));

    replaceCashiers(
        db.repo(),
        {StaffMember{"abc", "s", "007", "a", "1"}, StaffMember{"abc", "s", "007", "b", "2"}}, 0);
    EXPECT_EQ(countOf(db.db(), "SELECT COUNT(*) FROM cashier"), 1);
    // An id that is a number is used as it is, whatever the job number says.
    EXPECT_EQ(cashierRowId(StaffMember{"12", "s", "007"}), 12);

    closePosDatabase(*db.database);
    // The list is empty, yet a closed database still throws instead of passing as nothing to do.
    EXPECT_THROW(replaceAreas(db.repo(), {}, 0), StateError);
}
