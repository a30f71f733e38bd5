/*
 * Tests how the device session and the owner account are kept in the POS database. The session is
 * one systemSetting row of text with sealed credentials, written by persistSession and read by
 * loadDeviceSession; the owner has a row in a table of its own. Reads give no value when a row is
 * absent or unusable or the database is closed, whereas writes to a closed database throw. The
 * fixture supplies a fresh configuration directory and a test database.
 */
#include "station/session/DeviceSessionStore.h"
#include "station/core/ConfigKeys.h"
#include "station/core/Errors.h"
#include "station/platform/DataProtection.h"

#include "tests/account/StoreTestDatabase.h"
#include "tests/support/FreshConfigDir.h"

#include <gtest/gtest.h>

using namespace station;

namespace {

DeviceSession syncedSession()
{
    DeviceSession s;
    s.merchant = MerchantAccount{QStringLiteral("880001"), QStringLiteral("示例"), QStringLiteral("demo"),
                                 QStringLiteral("demo1234"), QStringLiteral("token-1"), QStringLiteral("refresh-1")};
    s.store = StoreRef{QStringLiteral("880001"), QStringLiteral("示例"), QStringLiteral("880001")};
    s.role = NodeRole::client;
    s.hostBaseUrl = QStringLiteral("http://192.168.1.5:8080");
    s.lastSyncedAt = DateTime::local(2025, 5, 2, 9, 0, 0, 0, 250);
    return s;
}

// Reads the column with plain SQL, past the store's own functions, so a test sees the text as it
// is stored. A missing row and a NULL both give an empty string.
QString rawSessionRow(test::StoreTestDatabase &db)
{
    Statement st = db.db().prepare("SELECT value FROM systemSetting WHERE id = 'VAVARE_DEVICE_SESSION'");
    return st.step() ? st.textAt(0).value_or(QString()) : QString();
}

} // namespace

class DeviceSessionStoreTest : public test::FreshConfigDir
{
protected:
    test::StoreTestDatabase db;
};

TEST_F(DeviceSessionStoreTest, SessionSurvivesARestartSealed)
{
    persistSession(db.repo(), syncedSession());
    const QString raw = rawSessionRow(db);
    EXPECT_FALSE(raw.contains(QStringLiteral("demo1234")));
    EXPECT_FALSE(raw.contains(QStringLiteral("token-1")));
    // Needed beside the two checks above, which an empty or missing row would pass as well.
    EXPECT_TRUE(raw.contains(QString::fromLatin1(DataProtection::kSealPrefix)));

    // A new process: a new protection object over the same key file, a new connection.
    DataProtection fresh(DataProtection::currentUser()->keyFilePath());
    // Replacing the connection makes the next read come from the database file and not from state
    // held by the old one.
    db.database->posDb = std::make_unique<Database>(Database::open(QDir(db.dir.path()).filePath(kPosDbFile)));
    std::optional<DeviceSession> back = loadDeviceSession(db.repo());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, syncedSession());
    EXPECT_EQ(sessionPhaseOf(*back), AuthPhase::staffRequired);
}

TEST_F(DeviceSessionStoreTest, EmptySessionDeletesTheRow)
{
    // A full session goes in first, so that the empty one has a row to delete.
    persistSession(db.repo(), syncedSession());
    persistSession(db.repo(), DeviceSession{});
    EXPECT_FALSE(readDeviceSessionRow(db.repo()));
    EXPECT_FALSE(loadDeviceSession(db.repo()));
    // The same at the lower level: saving empty text removes the row that "{}" has just made.
    saveDeviceSession(db.repo(), QStringLiteral("{}"));
    saveDeviceSession(db.repo(), QString());
    EXPECT_FALSE(readDeviceSessionRow(db.repo()));
}

TEST_F(DeviceSessionStoreTest, UnreadableRowsGiveNone)
{
    // The last text is valid JSON with a number as password. One field of the wrong type rejects
    // the whole session; it is not loaded without the password.
    for (const char *text : {"not json", "[1,2]", R"({"merchant":{"id":"1","password":7}})"}) {
        saveDeviceSession(db.repo(), QString::fromLatin1(text));
        EXPECT_FALSE(loadDeviceSession(db.repo())) << text;
    }
    // A legacy row with plain credentials still reads.
    saveDeviceSession(db.repo(),
                      QStringLiteral(R"({"merchant":{"id":"5","name":"n","loginName":"l","password":"old"}})"));
    ASSERT_TRUE(loadDeviceSession(db.repo()));
    EXPECT_EQ(loadDeviceSession(db.repo())->merchant->password, QStringLiteral("old"));
}

TEST_F(DeviceSessionStoreTest, ClosedDatabaseFailsWritesAndGivesNoneOnReads)
{
    closePosDatabase(*db.database);
    try {
        persistSession(db.repo(), syncedSession());
        // FAIL returns from the test, so a write that wrongly succeeds does not run on to the
        // checks below.
        FAIL() << "no failure";
    } catch (const StateError &e) {
        EXPECT_EQ(e.text(), "Bad state: posDB 尚未打开");
    }
    EXPECT_THROW(writeOwnerAccount(db.repo(), *syncedSession().merchant), StateError);
    EXPECT_THROW(clearDeviceSessionRow(db.repo()), StateError);
    // Reads do not throw here, so a caller cannot tell a closed database from one without a
    // session.
    EXPECT_FALSE(loadDeviceSession(db.repo()));
    EXPECT_FALSE(readOwnerAccount(db.repo()));
    // A sign-out must know that the owner row stayed.
    EXPECT_THROW(deleteOwnerAccount(db.repo()), StateError);
}

TEST_F(DeviceSessionStoreTest, OwnerRowRoundTripIsSealed)
{
    MerchantAccount m = *syncedSession().merchant;
    writeOwnerAccount(db.repo(), m);
    // The second write must replace the first row. The count of 1 proves it, and with a single row
    // the other selected columns can only come from that row.
    writeOwnerAccount(db.repo(), m);
    Statement count = db.db().prepare("SELECT COUNT(*), password, isMaster, IsChainStore FROM owner");
    ASSERT_TRUE(count.step());
    EXPECT_EQ(count.int64At(0), 1);
    EXPECT_TRUE(DataProtection::isSealed(count.textAt(1).value_or(QString())));
    EXPECT_EQ(count.int64At(2), 1);
    EXPECT_EQ(count.int64At(3), 0);

    std::optional<MerchantAccount> owner = readOwnerAccount(db.repo());
    ASSERT_TRUE(owner);
    // The owner row keeps neither the display name nor the tokens: 示例 comes back as the login name
    // demo, and both tokens as none.
    EXPECT_EQ(*owner, (MerchantAccount{m.id, m.loginName, m.loginName, m.password, std::nullopt, std::nullopt}));
    deleteOwnerAccount(db.repo());
    EXPECT_FALSE(readOwnerAccount(db.repo()));
}

TEST_F(DeviceSessionStoreTest, OwnerRowsWrittenBeforeAreRead)
{
    struct Row
    {
        const char *insert;
        std::optional<MerchantAccount> expected;
    };
    // The account is trimmed, and it serves as id too when UserId is NULL; otherwise the number
    // becomes the id, as 42 gives "42". A NULL password still yields an owner, just without one. A
    // blank account or a password stored as a blob rejects the row.
    const std::vector<Row> rows = {
        {"INSERT INTO owner (account, password, UserId) VALUES ('  boss  ', 'plain', NULL)",
         MerchantAccount{QStringLiteral("boss"), QStringLiteral("boss"), QStringLiteral("boss"), QStringLiteral("plain")}},
        {"INSERT INTO owner (account, password, UserId) VALUES ('boss', NULL, 42)",
         MerchantAccount{QStringLiteral("42"), QStringLiteral("boss"), QStringLiteral("boss"), std::nullopt}},
        {"INSERT INTO owner (account, password, UserId) VALUES ('   ', 'x', 1)", std::nullopt},
        {"INSERT INTO owner (account, password, UserId) VALUES ('boss', X'0102', 1)", std::nullopt},
    };
    for (const Row &row : rows) {
        // Clears the table so that the row under test is the only one to read.
        db.db().exec("DELETE FROM owner");
        db.db().exec(row.insert);
        EXPECT_EQ(readOwnerAccount(db.repo()), row.expected) << row.insert;
    }
}

TEST_F(DeviceSessionStoreTest, LegacySessionCacheIgnoresEmptyText)
{
    // The test writes to the store after prefs was built on it, so prefs has to look values up at
    // each read. The text "{}" comes back as it stands, since only empty text counts as none.
    auto store = std::make_shared<MemoryPreferencesStore>();
    StationPrefs prefs(store);
    EXPECT_FALSE(readLegacySessionCache(prefs));
    store->setString(QString::fromLatin1(config::kLegacyDeviceSession), QString());
    EXPECT_FALSE(readLegacySessionCache(prefs));
    store->setString(QString::fromLatin1(config::kLegacyDeviceSession), QStringLiteral("{}"));
    EXPECT_EQ(readLegacySessionCache(prefs), QStringLiteral("{}"));
}
