// The session notifier against a real client database, the local back office and a real host
// server on loopback: restore, merchant login, store download, staff login, switch and logout.

#include "StationFixture.h"

#include "station/account/CurrentCashierUidNotifier.h"
#include "station/account/SessionNotifier.h"
#include "station/account/PushLogPoller.h"
#include "station/account/StaffSignedOutNotifier.h"
#include "station/account/StoreSync.h"
#include "station/account/ui/MerchantLoginScreen.h"
#include "station/account/ui/StaffLoginScreen.h"
#include "station/session/DeviceSessionStore.h"
#include "station/session/StaffList.h"
#include "station/session/StaffPassword.h"
#include "station/core/Catalog.h"
#include "station/core/ConfigKeys.h"
#include "station/core/DatabaseProviders.h"
#include "station/core/Errors.h"
#include "station/core/FloorOverlay.h"
#include "station/core/LiveTickets.h"
#include "station/front/ui/FloorScreen.h"
#include "station/hostlink/HostLinkAuth.h"
#include "station/hostlink/HostBaseUrlNotifier.h"
#include "station/hostlink/HostLinkKeyNotifier.h"
#include "station/hostlink/HostLinkProvider.h"
#include "station/hostlink/TableOrderStore.h"
#include "station/platform/DataProtection.h"
#include "tests/support/ReservedPort.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <QCoro/QCoroTask>

#include <algorithm>

using namespace station;
using namespace station::test;

namespace {

// The restore goes on after start() has returned, and until it ends the session reads as loading.
// The result is a reference into the container and must not be kept beyond it.
const SessionState &waitForRestore(ProviderContainer &c)
{
    EXPECT_TRUE(waitUntil([&] { return !c.read(sessionProvider).isLoading(); }));
    return c.read(sessionProvider);
}

// A failed restore is reported with its text and then stands in as the empty session, so the
// caller's own checks still run and fail in a readable way.
DeviceSession restored(ProviderContainer &c)
{
    const SessionState &state = waitForRestore(c);
    EXPECT_TRUE(state.hasValue()) << state.errorText();
    return state.valueOrNone().value_or(DeviceSession{});
}

// The account with its password and both tokens. Tests use this to see which of them survive: the
// owner row, for one, gives back the password but no access token.
MerchantAccount demoMerchant()
{
    return MerchantAccount{"880001", "示例川菜馆", kDemoAccount, QString::fromLatin1(kDemoPassword),
                           "tok-a",  "tok-r"};
}

// An empty text means that the task succeeded, otherwise it is the failure's message; comparing
// with "" is therefore the check for success. The task is moved on because it cannot be copied.
std::string failureOf(QCoro::Task<> task)
{
    return runWithin(std::move(task));
}

} // namespace

TEST(SessionRestore, FirstStartIsTheEmptySession)
{
    StationFixture f;
    ProviderContainer &c = f.start();
    const DeviceSession session = restored(c);
    EXPECT_EQ(session, DeviceSession{});
    // With nothing stored, the station asks for the merchant first. Until then the user id is 0
    // and no host runs.
    EXPECT_EQ(sessionPhaseOf(session), AuthPhase::merchantRequired);
    EXPECT_TRUE(c.read(staffListProvider).empty());
    EXPECT_EQ(c.read(currentUserIdProvider), 0);
    EXPECT_FALSE(c.read(hostServiceProvider).running);
}

TEST(SessionRestore, LegacySessionIsMovedSealedAndItsKeysRemoved)
{
    StationFixture f;
    DeviceSession legacy;
    legacy.merchant = demoMerchant();
    legacy.store = StoreRef{"880001", "示例川菜馆", "880001"};
    legacy.role = NodeRole::client;
    legacy.hostBaseUrl = QStringLiteral("http://127.0.0.1:1");
    // Written by an old version: credentials in clear.
    const Json clearJson = {
        {"merchant",
         {{"id", "880001"},
          {"name", "示例川菜馆"},
          {"loginName", kDemoAccount},
          {"password", "clear-secret-pw"},
          {"accessToken", "clear-secret-token"},
          {"refreshToken", nullptr}}},
        {"store", {{"id", "880001"}, {"name", "示例川菜馆"}, {"merchantId", "880001"}}},
        {"role", "client"},
        {"hostBaseUrl", "http://127.0.0.1:1"},
        {"staff", nullptr},
        {"lastSyncedAt", nullptr}};
    // What these keys hold does not matter: "old" is not valid store data, yet the restore must
    // succeed and remove the keys. The one key whose content is read is the session's, written
    // below.
    for (const char *key :
         {config::kLegacyStoreStaff, config::kLegacyStoreFloor, config::kLegacyStoreCatalog,
          config::kLegacyStoreTickets, config::kLegacyStoreSales, config::kLegacyStoreSalesSeq})
        f.prefs->setString(QLatin1String(key), QStringLiteral("old"));
    f.prefs->setString(QLatin1String(config::kLegacyDeviceSession),
                       QString::fromStdString(dumpJson(clearJson)));

    ProviderContainer &c = f.start();
    const DeviceSession session = restored(c);
    ASSERT_TRUE(session.merchant);
    EXPECT_EQ(session.merchant->password, QStringLiteral("clear-secret-pw"));
    EXPECT_EQ(session.role, NodeRole::client);
    // A client with an address starts no host service.
    EXPECT_FALSE(c.read(hostServiceProvider).running);

    for (const char *key :
         {config::kLegacyDeviceSession, config::kLegacyStoreStaff, config::kLegacyStoreFloor,
          config::kLegacyStoreCatalog, config::kLegacyStoreTickets, config::kLegacyStoreSales,
          config::kLegacyStoreSalesSeq})
        EXPECT_FALSE(f.prefs->contains(QLatin1String(key))) << key;
    // The raw row is searched, not the loaded session, since loading would open the seals again.
    // The password and the token both start with "clear-secret", so this one search covers the two
    // of them.
    const QString row = readDeviceSessionRow(f.repository()).value_or(QString());
    ASSERT_FALSE(row.isEmpty());
    EXPECT_FALSE(row.contains(QStringLiteral("clear-secret"))) << row.toStdString();

    // The next start reads the row.
    ProviderContainer &again = f.start();
    // The old keys are gone by now, so the token can come only from the sealed row. Getting it
    // back in clear shows that the seal can be opened again at the next start.
    const DeviceSession second = restored(again);
    ASSERT_TRUE(second.merchant);
    EXPECT_EQ(second.merchant->accessToken, QStringLiteral("clear-secret-token"));
}

TEST(SessionRestore, OwnerRowGivesTheMerchantAndTheStoreAndTheHostStarts)
{
    StationFixture f;
    // This start is here so that the owner row can be written into the station's database; the
    // start under test is the next one, which finds an owner but no session.
    f.start();
    writeOwnerAccount(f.repository(), demoMerchant());

    ProviderContainer &c = f.start();
    const DeviceSession session = restored(c);
    ASSERT_TRUE(session.merchant);
    EXPECT_EQ(session.merchant->id, QStringLiteral("880001"));
    EXPECT_EQ(session.merchant->password, QString::fromLatin1(kDemoPassword));
    // The owner row brings back who the merchant is and the password, but no token from the
    // account that was written.
    EXPECT_FALSE(session.merchant->accessToken);
    ASSERT_TRUE(session.store);
    EXPECT_EQ(session.store->id, QStringLiteral("880001"));
    // A station with a store and no role is the store's host.
    EXPECT_EQ(session.role, NodeRole::host);
    // The host's address is the loopback address with the port the host listens on. The session,
    // the provider and the running service must agree on it, or the station would not reach its
    // own host.
    const QString url = QStringLiteral("http://127.0.0.1:%1").arg(f.hostPort);
    EXPECT_EQ(session.hostBaseUrl, url);
    EXPECT_EQ(c.read(hostBaseUrlProvider), url);
    EXPECT_TRUE(c.read(hostServiceProvider).running);
    EXPECT_EQ(sessionPhaseOf(session), AuthPhase::syncRequired);
    // Saved as it stands.
    EXPECT_EQ(loadDeviceSession(f.repository()), session);
}

TEST(SessionRestore, SyncedSessionWithoutStoreDataWritesTheOwnerAndGoesBackToTheDownload)
{
    StationFixture f;
    f.start();
    DeviceSession stored;
    stored.merchant = demoMerchant();
    stored.store = StoreRef{"880001", "示例川菜馆", "880001"};
    stored.role = NodeRole::client;
    stored.hostBaseUrl = QStringLiteral("http://127.0.0.1:1"); // nobody answers there
    stored.lastSyncedAt = DateTime::local(2026, 11, 30, 22, 0);
    persistSession(f.repository(), stored);
    // Makes sure that there is no owner beforehand, so the one found after the start can only have
    // been written by the restore.
    ASSERT_FALSE(readOwnerAccount(f.repository()));

    ProviderContainer &c = f.start();
    const DeviceSession session = restored(c);
    EXPECT_TRUE(readOwnerAccount(f.repository()));
    EXPECT_FALSE(c.read(hostServiceProvider).running);
    // No tables and no dishes in the database: the station downloads again.
    EXPECT_FALSE(session.lastSyncedAt);
    // The stored date alone would give staffRequired, as nobody is signed in. With no store data
    // behind it the date is dropped, in the session and in its row, and the phase falls back to
    // the download.
    EXPECT_EQ(sessionPhaseOf(session), AuthPhase::syncRequired);
    EXPECT_FALSE(loadDeviceSession(f.repository())->lastSyncedAt);
    EXPECT_EQ(c.read(currentUserIdProvider), 880001);
    EXPECT_EQ(c.read(currentStoreIdProvider), QStringLiteral("880001"));
}

TEST(SessionRoad, LoginDownloadStaffLoginSwitchRestartAndLogout)
{
    StationFixture f;
    ProviderContainer &c = f.start();
    // Called for its wait: the login below should start from a settled session and not from one
    // that is still loading.
    restored(c);
    SessionNotifier &session = c.notifier(sessionProvider);

    EXPECT_EQ(failureOf(session.merchantLoginFlow(QString::fromLatin1(kDemoAccount),
                                                  QStringLiteral("wrong"))),
              "账号或密码不对");
    // A refused login leaves the session as it was, so the station stays on the merchant page.
    EXPECT_EQ(sessionPhaseOf(session.currentSession()), AuthPhase::merchantRequired);

    // The blanks around the login name are dropped before it is used and remembered: the
    // preference checked below holds the bare name.
    ASSERT_EQ(failureOf(session.merchantLoginFlow(QStringLiteral("  ") + kDemoAccount +
                                                      QStringLiteral(" "),
                                                  QString::fromLatin1(kDemoPassword))),
              "");
    DeviceSession now = session.currentSession();
    // The login passes over two phases at once: the store comes with the merchant, and a station
    // without a role becomes the store's host. So the next thing missing is the download.
    EXPECT_EQ(sessionPhaseOf(now), AuthPhase::syncRequired);
    EXPECT_EQ(now.role, NodeRole::host);
    EXPECT_EQ(c.read(currentUserIdProvider), 880001);
    EXPECT_EQ(f.prefs->getString(QLatin1String(config::kLastMerchantLogin)),
              QString::fromLatin1(kDemoAccount));

    // The hooks are how the download reaches the session: it ends with the sync date set, which
    // moves the phase from syncRequired to staffRequired. The progress callback is of no interest
    // here and does nothing.
    ASSERT_EQ(failureOf(syncStoreData(c, session.storeSyncHooks(), [](double, const QString &) {})),
              "");
    now = session.currentSession();
    EXPECT_EQ(sessionPhaseOf(now), AuthPhase::staffRequired);
    ASSERT_FALSE(c.read(staffListProvider).empty());

    // Job number trimmed; the password checked against the stored hash.
    try {
        // Staff login runs at once and throws, unlike the merchant login, which is a task. Getting
        // past this line without an exception is therefore itself a failure.
        session.staffLogin(QStringLiteral("002"), QStringLiteral("1111"));
        ADD_FAILURE() << "a wrong password logged in";
    } catch (const AppException &e) {
        EXPECT_EQ(e.message(), "工号或密码不对");
    }
    session.staffLogin(QStringLiteral(" 002 "), QStringLiteral("2222"));
    now = session.currentSession();
    EXPECT_EQ(sessionPhaseOf(now), AuthPhase::ready);
    EXPECT_EQ(now.staff->code, QStringLiteral("002"));
    // The cashier's id and not the job number: code 002 belongs to id 1002 in the sample store.
    // The two must not be mixed up when a cashier is looked up.
    EXPECT_EQ(c.read(currentCashierUidProvider), 1002);
    // The session row never holds a staff password.
    EXPECT_TRUE(loadDeviceSession(f.repository())->staff->pin.isEmpty());

    // A restart restores the whole session, the host runs again and the staff list is back.
    ProviderContainer &second = f.start();
    // The second start works on the same database, so what is checked from here on was read back
    // from it and not left over in memory.
    const DeviceSession back = restored(second);
    EXPECT_EQ(sessionPhaseOf(back), AuthPhase::ready);
    EXPECT_EQ(back.staff->name, now.staff->name);
    EXPECT_TRUE(second.read(hostServiceProvider).running);
    EXPECT_FALSE(second.read(staffListProvider).empty());
    EXPECT_FALSE(second.read(floorTablesProvider).empty());
    EXPECT_EQ(second.read(currentCashierUidProvider), 1002);

    SessionNotifier &live = second.notifier(sessionProvider);
    // Ends the staff member's session but keeps the merchant, the store and the sync date. The
    // cashier id stays at 1002 as well, so it alone does not tell whether somebody is signed in.
    live.clearSessionStaff();
    EXPECT_EQ(sessionPhaseOf(live.currentSession()), AuthPhase::staffRequired);
    EXPECT_EQ(second.read(currentCashierUidProvider), 1002);

    // A full sign-out: the session row and the owner row both have to go. If the owner row stayed,
    // the next start would take the merchant and the store from it again.
    live.logoutMerchant();
    EXPECT_EQ(live.currentSession(), DeviceSession{});
    EXPECT_FALSE(readDeviceSessionRow(f.repository()));
    EXPECT_FALSE(readOwnerAccount(f.repository()));
    EXPECT_TRUE(second.read(staffListProvider).empty());
    EXPECT_FALSE(second.read(currentStoreIdProvider));
    EXPECT_FALSE(second.read(hostServiceProvider).running);
    // Kept: the last merchant's user id and the remembered account.
    EXPECT_EQ(second.read(currentUserIdProvider), 880001);
    EXPECT_EQ(loadLastMerchantLogin(*second.read(stationPrefsProvider)),
              QString::fromLatin1(kDemoAccount));
}

namespace {

// What the station says on the console while a test runs, and the category of each line.
std::vector<QString> s_logged;
// Belongs to s_logged by index: entry i here is the category of line i there. A test that looks at
// the categories clears both lists first, or the pairs would be shifted.
std::vector<QString> s_loggedCategories;

// Put in place of Qt's own message handler, so while it is installed the lines are collected and
// not printed. A message can come without a category, which is kept as an empty text so that the
// two lists stay the same length.
void keepLogged(QtMsgType, const QMessageLogContext &context, const QString &message)
{
    s_logged.push_back(message);
    s_loggedCategories.push_back(QString::fromUtf8(context.category ? context.category : ""));
}

// The categories of the lines that start with the text.
std::vector<QString> loggedAs(const QString &start)
{
    // Gives one entry for each matching line, so the result also tells how often a line was
    // logged, and an empty result means that it was not logged at all.
    std::vector<QString> out;
    for (std::size_t i = 0; i < s_logged.size(); ++i) {
        if (s_logged[i].startsWith(start))
            out.push_back(s_loggedCategories[i]);
    }
    return out;
}

// Just the start of the line. The cause follows after the colon and varies, so the tests search by
// this prefix.
const QString kHostUnfetchedLine =
    QStringLiteral("[host] open orders not fetched at start, the local copy is shown:");

} // namespace

TEST(SessionRestore, AHostRestartedWithoutCloudSettingsComesUpWithItsStore)
{
    StationFixture f;
    ProviderContainer &first = f.start();
    restored(first);
    SessionNotifier &session = first.notifier(sessionProvider);
    ASSERT_EQ(failureOf(session.merchantLoginFlow(QString::fromLatin1(kDemoAccount),
                                                  QString::fromLatin1(kDemoPassword))),
              "");
    ASSERT_EQ(
        failureOf(syncStoreData(first, session.storeSyncHooks(), [](double, const QString &) {})),
        "");
    session.staffLogin(QStringLiteral("002"), QStringLiteral("2222"));

    // Restarted where neither the environment nor the configuration folder gives the cloud.
    qunsetenv("VAVARE_CLOUD_BASE_URL");
    qunsetenv("VAVARE_CLOUD_API_KEY");
    // Set before start(), so that the configuration folder does not bring back what was just taken
    // out of the environment.
    f.withCloudSettings = false;
    s_logged.clear();
    // Installed just around the start and taken out after the restore. The message handler belongs
    // to the whole process, so one left in place would swallow the output of later tests.
    QtMessageHandler previous = qInstallMessageHandler(keepLogged);
    ProviderContainer &c = f.start();
    const DeviceSession back = restored(c);
    qInstallMessageHandler(previous);

    // Everything for this phase comes from the station's own database and its own host, so a
    // missing cloud must not hold it back.
    EXPECT_EQ(sessionPhaseOf(back), AuthPhase::ready);
    EXPECT_TRUE(c.read(hostServiceProvider).running);
    EXPECT_EQ(c.read(hostBaseUrlProvider), QStringLiteral("http://127.0.0.1:%1").arg(f.hostPort));
    EXPECT_FALSE(c.read(staffListProvider).empty());
    EXPECT_FALSE(c.read(floorTablesProvider).empty());
    EXPECT_EQ(c.read(currentUserIdProvider), 880001);
    const auto cloudLines =
        std::count_if(s_logged.begin(), s_logged.end(), [](const QString &line) {
            return line.startsWith(QStringLiteral("[cloud] "));
        });
    // The missing cloud is mentioned once at the start and not again for each part of the station
    // that would use it.
    EXPECT_EQ(cloudLines, 1);
    // Its own host answered the fetch of the open orders.
    EXPECT_TRUE(loggedAs(kHostUnfetchedLine).empty());

    // Where the cloud is needed, its absence is said plainly.
    const std::string signIn =
        failureOf(c.notifier(sessionProvider)
                      .merchantLoginFlow(QString::fromLatin1(kDemoAccount),
                                         QString::fromLatin1(kDemoPassword)));
    // The message must name the setting that is missing. It is searched for and not compared
    // whole, so the words around it are free to change. The download below has to say the same.
    EXPECT_NE(signIn.find("VAVARE_CLOUD_BASE_URL"), std::string::npos) << signIn;
    const std::string download = failureOf(syncStoreData(
        c, c.notifier(sessionProvider).storeSyncHooks(), [](double, const QString &) {}));
    EXPECT_NE(download.find("VAVARE_CLOUD_BASE_URL"), std::string::npos) << download;
}

TEST(StaffCredentials, MatchRules)
{
    const QString hashed = hashStaffPassword(QStringLiteral("2468"));
    struct Row
    {
        const char *name;
        QString code;
        QString pin;
        QString jobNumber;
        QString password;
        bool matches;
    };
    // Job numbers are compared as text: "07" is not "007", and "a7" is not "A7". Both inputs are
    // trimmed first, so a password of two blanks counts as empty. An empty password is refused
    // whatever is stored, even against the hash of an empty one, where a plain comparison of
    // hashes would let it through.
    const std::vector<Row> rows = {
        {"hashed pin", "007", hashed, "007", "2468", true},
        {"hashed pin, wrong password", "007", hashed, "007", "2469", false},
        {"plain pin kept from before", "007", "1357", "007", "1357", true},
        {"blanks around both inputs", "007", hashed, " 007 ", " 2468 ", true},
        {"job number differs", "007", hashed, "07", "2468", false},
        {"letter case of the code counts", "A7", "1", "a7", "1", false},
        {"empty password against an empty pin", "007", "", "007", "", false},
        {"empty password against the hash of an empty one", "007", hashStaffPassword(QString()),
         "007", "  ", false},
        {"a password against an empty pin", "007", "", "007", "1", false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        StaffMember m{"1", "s", row.code, "n", row.pin};
        EXPECT_EQ(matchesStaffCredentials(m, row.jobNumber, row.password), row.matches);
    }
}

TEST(StaffCredentials, FirstMatchInListOrderAndAnEmptyListFails)
{
    StationFixture f;
    ProviderContainer &c = f.start();
    restored(c);
    SessionNotifier &session = c.notifier(sessionProvider);
    // Right after a first start the staff list is empty. That must end in the usual refusal, not
    // in a login without a staff member.
    EXPECT_THROW(session.staffLogin(QStringLiteral("1"), QStringLiteral("1")), AppException);
    // Two cashiers with the same job number and the same password, so nothing but their order can
    // decide: the first one, with id 21, is signed in. The list is set directly, as no merchant is
    // needed for this.
    c.notifier(staffListProvider)
        .setStaffList(
            {StaffMember{"21", "s", "5", "甲", "9"}, StaffMember{"22", "s", "5", "乙", "9"}});
    session.staffLogin(QStringLiteral("5"), QStringLiteral("9"));
    EXPECT_EQ(session.currentSession().staff->name, QStringLiteral("甲"));
    EXPECT_EQ(c.read(currentCashierUidProvider), 21);
    // The text must be a whole number from its first character: "x1" and " 12" both give 0, so
    // blanks are not trimmed here, while a leading minus is accepted.
    EXPECT_EQ(integerIdOrZero(QStringLiteral("x1")), 0);
    EXPECT_EQ(integerIdOrZero(QStringLiteral(" 12")), 0);
    EXPECT_EQ(integerIdOrZero(QStringLiteral("-4")), -4);
}

namespace {

// A station signed in, downloaded and with cashier 002 at work; unless told otherwise, the
// sample store's own pending back-office changes are pulled too.
void signInDownloadAndLogStaff(StationFixture &f, ProviderContainer &c, bool pullPending = true)
{
    restored(c);
    SessionNotifier &session = c.notifier(sessionProvider);
    // An ASSERT leaves only this helper and not the test that called it. The test goes on after a
    // failure here, and its later checks may then fail as a consequence.
    ASSERT_EQ(failureOf(session.merchantLoginFlow(QString::fromLatin1(kDemoAccount),
                                                  QString::fromLatin1(kDemoPassword))),
              "");
    ASSERT_EQ(failureOf(syncStoreData(c, session.storeSyncHooks(), [](double, const QString &) {})),
              "");
    session.staffLogin(QStringLiteral("002"), QStringLiteral("2222"));
    ASSERT_EQ(sessionPhaseOf(session.currentSession()), AuthPhase::ready);
    // A pull can end the session when it removes the cashier at work, so the phase is checked
    // again after it: the sample store's pending changes must leave cashier 002 signed in.
    if (pullPending) {
        ASSERT_EQ(runWithin(c.notifier(pushLogPollerProvider).pullPushLogs()), "");
    }
    ASSERT_EQ(sessionPhaseOf(session.currentSession()), AuthPhase::ready);
    (void)f;
}

} // namespace

// A client whose host does not answer at start comes up with the open orders it mirrored, and
// the log says why.
TEST(SessionRestore, AHostThatDoesNotAnswerAtStartLeavesTheLocalCopyAndALine)
{
    StationFixture f;
    ProviderContainer &first = f.start();
    signInDownloadAndLogStaff(f, first, false);
    SessionNotifier &session = first.notifier(sessionProvider);
    const QString tableId = first.read(floorTablesProvider).at(0).id;
    // The table is opened straight in the station's own database, so there is a local ticket that
    // can still be shown when no host answers.
    TableOrderStore(first.read(posRepositoryProvider)).openTableOnly(12, 2, tableId, 880001);
    DeviceSession client = session.currentSession();
    client.role = NodeRole::client;
    // Holds a port on which nobody answers. It has to live until the end of the test, so that no
    // other program takes the port in the meantime and answers after all.
    const ReservedPort nobody;
    client.hostBaseUrl = QStringLiteral("http://127.0.0.1:%1").arg(nobody.port());
    // The stored session is turned from host to client, with everything else kept. The next start
    // then looks for its host at the dead address and does not run one itself.
    persistSession(f.repository(), client);

    s_logged.clear();
    s_loggedCategories.clear();
    QtMessageHandler previous = qInstallMessageHandler(keepLogged);
    ProviderContainer &c = f.start();
    restored(c);
    // The restore does not wait for the host, and the failed fetch is logged some time later. The
    // message handler has to stay installed until then, or the line would be missed.
    const bool logged = waitUntil([] { return !loggedAs(kHostUnfetchedLine).empty(); });
    qInstallMessageHandler(previous);

    ASSERT_TRUE(logged);
    // Comparing with a list of one entry checks two things at once: the category, and that the
    // line came just once.
    EXPECT_EQ(loggedAs(kHostUnfetchedLine), std::vector<QString>{QStringLiteral("VavAreSession")});
    EXPECT_TRUE(c.read(tableTicketProvider(tableId)));
}

TEST(SessionRestore, RowsThatCannotBeReadAndListsThatFailKeepTheSyncDate)
{
    StationFixture f;
    ProviderContainer &first = f.start();
    signInDownloadAndLogStaff(f, first);
    // The counts are taken before a row is spoiled, and there must be more than one of each. With
    // a single row, leaving it out would give an empty list, and an empty store is a reason to
    // drop the sync date, which is the very thing this test must tell apart.
    const std::size_t products = first.read(productsProvider).size();
    const std::size_t tables = first.read(floorTablesProvider).size();
    ASSERT_GT(products, 1u);
    ASSERT_GT(tables, 1u);
    // SQLite keeps text in a numeric column when it cannot be converted, so 'abc' and 'many' stay
    // in the rows and fail when they are read. MIN(uId) picks a single row in each table.
    f.database->posDb->exec(
        "UPDATE product SET sellPrice = 'abc' WHERE uId = (SELECT MIN(uId) FROM product);"
        "UPDATE restaurantTable SET seatingQuantity = 'many' "
        "WHERE uId = (SELECT MIN(uId) FROM restaurantTable)");

    // One bad row is left out; the rest of the store comes up and nothing is downloaded again.
    ProviderContainer &second = f.start();
    DeviceSession back = restored(second);
    EXPECT_TRUE(back.lastSyncedAt);
    EXPECT_EQ(sessionPhaseOf(back), AuthPhase::ready);
    EXPECT_EQ(second.read(productsProvider).size(), products - 1);
    EXPECT_EQ(second.read(floorTablesProvider).size(), tables - 1);

    // A list that cannot be read at all is no empty store either, and the log says what failed.
    f.database->posDb->exec("ALTER TABLE product RENAME TO product_away;"
                            "ALTER TABLE cashier RENAME TO cashier_away");
    s_logged.clear();
    s_loggedCategories.clear();
    QtMessageHandler previous = qInstallMessageHandler(keepLogged);
    // With the tables renamed, the reads fail outright and do not return zero rows. A failed read
    // says nothing about the store being empty, so the sync date must stay, both in the session
    // and in its row.
    ProviderContainer &third = f.start();
    back = restored(third);
    qInstallMessageHandler(previous);
    EXPECT_TRUE(back.lastSyncedAt);
    EXPECT_TRUE(loadDeviceSession(f.repository())->lastSyncedAt);
    const auto staffLine = std::find_if(s_logged.begin(), s_logged.end(), [](const QString &line) {
        return line.startsWith(QStringLiteral("[session] staff of the store not read:"));
    });
    ASSERT_NE(staffLine, s_logged.end());
    // The missing table's name comes from the database's own error, so finding it shows that the
    // cause was logged along with the line.
    EXPECT_TRUE(staffLine->contains(QStringLiteral("cashier"))) << staffLine->toStdString();
    EXPECT_EQ(loggedAs(QStringLiteral("[session] staff of the store not read:")),
              std::vector<QString>{QStringLiteral("VavAreSession")});
    f.database->posDb->exec("ALTER TABLE product_away RENAME TO product;"
                            "ALTER TABLE cashier_away RENAME TO cashier");
}

TEST(SessionRoad, ACashierTheBackOfficeRemovesIsSignedOutAtOnceAndAfterARestart)
{
    StationFixture f;
    ProviderContainer &c = f.start();
    signInDownloadAndLogStaff(f, c);
    // The station's own device number, which a push entry carries as its machineCode. It is read
    // from the preferences so that the entry is meant for this very station.
    const QString machine = loadOrCreateDeviceNumber(*c.read(stationPrefsProvider));

    // Deleted in the back office: the next pull ends the session.
    f.cloud->appendPushLogs(Json::array({Json{{"type", "CLERK"},
                                              {"operate", "DELETE"},
                                              {"body", dumpJson(Json{{"clerkId", 1002}})},
                                              {"machineCode", toStd(machine)}}}));
    // The deleted clerk, 1002, is the cashier signed in as 002. Taking in the change removes that
    // cashier from the staff list, and the session has to follow at once, in memory and in its
    // row. A count of 1 shows that the entry was really taken in.
    ASSERT_EQ(runWithin(c.notifier(pushLogPollerProvider).pullPushLogs()), "");
    SessionNotifier &session = c.notifier(sessionProvider);
    EXPECT_EQ(c.read(pushLogPollerProvider).lastCount, 1);
    EXPECT_EQ(sessionPhaseOf(session.currentSession()), AuthPhase::staffRequired);
    EXPECT_EQ(c.read(staffSignedOutProvider), QStringLiteral("该员工已被停用或删除"));
    EXPECT_FALSE(loadDeviceSession(f.repository())->staff);

    // The next cashier logs in; the message goes.
    session.staffLogin(QStringLiteral("001"), QStringLiteral("1111"));
    EXPECT_EQ(c.read(staffSignedOutProvider), std::nullopt);

    // Disabled while the station was off: the restart does not bring the session back.
    f.database->posDb->exec("UPDATE cashier SET enable = 0 WHERE jobNumber = '001'");
    ProviderContainer &second = f.start();
    const DeviceSession back = restored(second);
    EXPECT_EQ(sessionPhaseOf(back), AuthPhase::staffRequired);
    EXPECT_FALSE(back.staff);
    EXPECT_EQ(second.read(staffSignedOutProvider), QStringLiteral("该员工已被停用或删除"));
    {
        // The screen is built after the sign-out, so it has to pick up the message from the
        // provider and cannot rely on seeing it change. It is not shown here, so the label is
        // asked for isHidden(): isVisible() would be false for a child of an unshown window in
        // either case.
        StaffLoginScreen screen(second);
        auto *error = screen.findChild<QLabel *>(QStringLiteral("staffLoginError"));
        ASSERT_NE(error, nullptr);
        EXPECT_FALSE(error->isHidden());
        EXPECT_EQ(error->text(), QStringLiteral("该员工已被停用或删除"));
    }

    // Another cashier's change leaves a working cashier alone.
    second.notifier(sessionProvider).staffLogin(QStringLiteral("003"), QStringLiteral("3333"));
    // Setting the same list again makes the session check its cashier once more. 003 is still in
    // the list, so nothing may change.
    second.notifier(staffListProvider).setStaffList(second.read(staffListProvider));
    EXPECT_EQ(sessionPhaseOf(second.notifier(sessionProvider).currentSession()), AuthPhase::ready);
}

TEST(SessionRoad, NoCashierSignsInWithAnEmptyPinOnTheStaffScreen)
{
    StationFixture f;
    ProviderContainer &c = f.start();
    signInDownloadAndLogStaff(f, c, false);
    // The back office edits cashier 001 without its password; cashier 003 has none stored, as
    // an older build left it after such an edit.
    const QString machine = loadOrCreateDeviceNumber(*c.read(stationPrefsProvider));
    f.cloud->appendPushLogs(Json::array({Json{{"type", "CLERK"},
                                              {"operate", "EDIT"},
                                              {"body", dumpJson(Json{{"clerkId", 1001},
                                                                     {"shopId", 880001},
                                                                     {"mobile", "001"},
                                                                     {"nickname", "王芳"},
                                                                     {"userState", 0}})},
                                              {"machineCode", toStd(machine)}}}));
    std::optional<backoffice::PushLogEntry> reported;
    // Records how the station reported the entry back to the back office. Without this, an edit
    // that was fetched but refused would leave the old PIN in place too, and the login at the end
    // would prove nothing.
    QObject::connect(f.cloud.get(), &backoffice::BackOfficeServer::pushLogReported, f.cloud.get(),
                     [&reported](const backoffice::PushLogEntry &record) { reported = record; });
    ASSERT_EQ(runWithin(c.notifier(pushLogPollerProvider).pullPushLogs()), "");
    ASSERT_TRUE(reported);
    ASSERT_EQ(reported->status, backoffice::PushLogEntry::Status::reported);
    f.database->posDb->exec("UPDATE cashier SET password = NULL WHERE jobNumber = '003'");
    // Takes the working cashier out of the session, so the next start comes up with nobody signed
    // in, which is where the staff screen belongs.
    c.notifier(sessionProvider).clearSessionStaff();

    ProviderContainer &second = f.start();
    restored(second);
    StaffLoginScreen screen(second);
    screen.show();
    auto *job = screen.findChild<QLineEdit *>(QStringLiteral("staffJobNumberField"));
    auto *pin = screen.findChild<QLineEdit *>(QStringLiteral("staffPasswordField"));
    auto *login = screen.findChild<QPushButton *>(QStringLiteral("staffLoginButton"));
    auto *error = screen.findChild<QLabel *>(QStringLiteral("staffLoginError"));
    ASSERT_TRUE(job && pin && login && error);
    // Works through the real fields and the button, so the screen's own handling of the input is
    // tested along with the rules. Both fields are cleared first, so that nothing is left over
    // from the attempt before.
    const auto signIn = [&](const char *jobNumber, const char *password) {
        job->clear();
        pin->clear();
        QTest::keyClicks(job, QString::fromLatin1(jobNumber));
        QTest::keyClicks(pin, QString::fromLatin1(password));
        QTest::mouseClick(login, Qt::LeftButton);
    };
    // 001 still has its password and 003 has none stored. Both must get the same refusal for an
    // empty entry, so the screen gives no hint as to which cashier lacks one.
    for (const char *jobNumber : {"001", "003"}) {
        SCOPED_TRACE(jobNumber);
        signIn(jobNumber, "");
        EXPECT_EQ(error->text(), QStringLiteral("工号或密码不对"));
        EXPECT_FALSE(second.notifier(sessionProvider).currentSession().staff);
    }
    // The edit carried no password field. Leaving it out must not be read as deleting it, so the
    // old PIN still signs the cashier in.
    signIn("001", "1111");
    ASSERT_TRUE(second.notifier(sessionProvider).currentSession().staff)
        << "the edit kept the PIN it left out";
    EXPECT_EQ(second.notifier(sessionProvider).currentSession().staff->code, QStringLiteral("001"));
}

TEST(FloorAreas, OneOrderAfterTheDownloadAPullAndARestartAndTheAreaOnScreenKeptById)
{
    StationFixture f;
    ProviderContainer &c = f.start();
    signInDownloadAndLogStaff(f, c, false);
    const auto names = [](ProviderContainer &container) {
        std::vector<QString> out;
        for (const FloorArea &a : container.read(floorAreasProvider))
            out.push_back(a.name);
        return out;
    };
    // The order is by name and, going by these examples, by the characters' code points: 包
    // (U+5305), 大 (U+5927), 露 (U+9732). 二 (U+4E8C) comes before them, which is why the area 二楼
    // added below lands in front. Ordering by pronunciation would put it elsewhere.
    const std::vector<QString> byName = {QStringLiteral("包间"), QStringLiteral("大厅"),
                                         QStringLiteral("露台")};
    EXPECT_EQ(names(c), byName) << "right after the download";

    // Building the floor screen is what chooses the current area, here the first in the list. The
    // id is copied right after, so that it can be compared once the list has changed.
    auto screen = std::make_unique<FloorScreen>(c, FrontNavigation{});
    ASSERT_TRUE(c.read(currentAreaProvider));
    const QString shown = c.read(currentAreaProvider)->id;
    EXPECT_EQ(c.read(currentAreaProvider)->name, QStringLiteral("包间"));

    // An area that sorts first arrives by the push log: the cashier stays where they were.
    const QString machine = loadOrCreateDeviceNumber(*c.read(stationPrefsProvider));
    f.cloud->appendPushLogs(Json::array(
        {Json{{"type", "RESTAURANT_AREA"},
              {"operate", "ADD"},
              {"body", dumpJson(Json{{"cUid", 399}, {"areaName", "二楼"}, {"sellerId", 880001}})},
              {"machineCode", toStd(machine)}}}));
    ASSERT_EQ(runWithin(c.notifier(pushLogPollerProvider).pullPushLogs()), "");
    const std::vector<QString> withNew = {QStringLiteral("二楼"), QStringLiteral("包间"),
                                          QStringLiteral("大厅"), QStringLiteral("露台")};
    EXPECT_EQ(names(c), withNew);
    // The area on screen has moved from place 0 to place 1. Kept by its place, the cashier would
    // suddenly be looking at 二楼; kept by its id, nothing changes for them.
    EXPECT_EQ(c.read(currentAreaProvider)->id, shown);
    // The screen was built on this container, so it goes before the station is started again.
    screen.reset();

    ProviderContainer &second = f.start();
    restored(second);
    EXPECT_EQ(names(second), withNew) << "after a restart";
}

TEST(SessionRestore, ACloudInTheClearIsRefusedAtStartAndAtSignIn)
{
    StationFixture f;
    // The fixture's own cloud settings are left out so that the address from the environment is
    // the one in use: plain http to a host that is not this machine.
    f.withCloudSettings = false;
    qputenv("VAVARE_CLOUD_BASE_URL", "http://cloud.example/");
    qputenv("VAVARE_CLOUD_API_KEY", kTestApiKey);
    s_logged.clear();
    QtMessageHandler previous = qInstallMessageHandler(keepLogged);
    ProviderContainer &c = f.start();
    restored(c);
    qInstallMessageHandler(previous);
    const char *refusal = "云端地址必须使用 https 加密连接，http 只可用于本机地址";
    // The refusal is logged once at the start, and the start still goes through, as the restore
    // above has checked. The sign-in below then has to fail with the same text.
    EXPECT_EQ(std::count_if(s_logged.begin(), s_logged.end(),
                            [&](const QString &line) {
                                return line.startsWith(QStringLiteral("[cloud] ")) &&
                                       line.contains(QString::fromUtf8(refusal));
                            }),
              1);
    const std::string signIn =
        failureOf(c.notifier(sessionProvider)
                      .merchantLoginFlow(QString::fromLatin1(kDemoAccount),
                                         QString::fromLatin1(kDemoPassword)));
    EXPECT_NE(signIn.find(refusal), std::string::npos) << signIn;
    // The local back office saw no request either, so the refused address was not quietly replaced
    // by another one.
    EXPECT_TRUE(f.cloud->requests().empty());
    // The environment is shared by the whole test process; left set, the refused address would
    // reach the tests after this one.
    qunsetenv("VAVARE_CLOUD_BASE_URL");
    qunsetenv("VAVARE_CLOUD_API_KEY");
}

TEST(DemoPush, TheExampleChangeRenamesACategoryOfTheSampleStoreInPlace)
{
    StationFixture f;
    ProviderContainer &c = f.start();
    signInDownloadAndLogStaff(f, c);
    // Copied and not referenced, as the pull below replaces the provider's list and the old state
    // is needed for the comparison.
    const std::vector<MenuCategory> before = c.read(categoriesProvider);
    ASSERT_FALSE(before.empty());

    // The example is made from the same sample file, so the category it names has to be one that
    // this station has downloaded.
    const Json example = backoffice::examplePushEntry(backoffice::StoreFile::load(
        QStringLiteral(STATION_SOURCE_DIR "/tools/backoffice/sample-store.json")));
    ASSERT_TRUE(example.is_object());
    // As the demo's command sends it: through the back office's own operation.
    f.cloud->appendPushLogs(example);
    ASSERT_EQ(runWithin(c.notifier(pushLogPollerProvider).pullPushLogs()), "");
    EXPECT_EQ(c.read(pushLogPollerProvider).lastCount, 1);

    const std::vector<MenuCategory> after = c.read(categoriesProvider);
    ASSERT_EQ(after.size(), before.size()) << "nothing is added";
    // The entry gives the category's id as a number, while the station keeps its ids as text.
    const QString renamed = QString::number(example["body"]["cId"].get<std::int64_t>());
    int changed = 0;
    for (std::size_t i = 0; i < after.size(); ++i) {
        // Compared place by place, so a category that was moved, or removed and added again at the
        // end, would show up here and not just a different count.
        EXPECT_EQ(after[i].id, before[i].id) << "every category keeps its place";
        if (after[i].id != renamed) {
            EXPECT_EQ(after[i], before[i]);
            continue;
        }
        ++changed;
        EXPECT_EQ(after[i].name, before[i].name + QStringLiteral("（新）"));
        EXPECT_EQ(after[i].order, before[i].order);
    }
    // Zero would mean that the entry named a category the store does not have, and that the loop
    // above had compared nothing but unchanged ones.
    EXPECT_EQ(changed, 1) << "a category of the sample store";
}

// The store key: derived from the merchant's password at sign-in and again at every restore,
// kept sealed, and what the station's own link proves to its own host over 127.0.0.1.
TEST(SessionKey, SignInAndRestoreDeriveTheStoreKeyThatTheLinkProves)
{
    StationFixture f;
    ProviderContainer &first = f.start();
    restored(first);
    SessionNotifier &session = first.notifier(sessionProvider);
    ASSERT_EQ(failureOf(session.merchantLoginFlow(QString::fromLatin1(kDemoAccount),
                                                  QString::fromLatin1(kDemoPassword))),
              "");
    const QByteArray key =
        deriveStoreKey(QString::fromLatin1(kDemoPassword), QStringLiteral("880001"));
    ASSERT_EQ(key.size(), kStoreKeyBytes);
    // The key depends on both the password and the store id. Changing either one gives another
    // key, so two stores with the same password do not share one.
    EXPECT_NE(key, deriveStoreKey(QString::fromLatin1(kDemoPassword), QStringLiteral("880002")));
    EXPECT_NE(key, deriveStoreKey(QStringLiteral("another"), QStringLiteral("880001")));
    EXPECT_EQ(session.currentSession().merchant->linkKey, storeKeyText(key));
    EXPECT_EQ(first.read(hostLinkKeyProvider), key);
    // Sealed in the stored session, never in the clear.
    const QString row = *readDeviceSessionRow(f.repository());
    EXPECT_FALSE(row.contains(storeKeyText(key)));
    // Parsed from the raw row, since loading the session would unseal the field and hide whether
    // it was stored sealed.
    const Json stored = *tryParseJson(row.toStdString());
    EXPECT_TRUE(DataProtection::isSealed(
        QString::fromStdString(stored["merchant"]["linkKey"].get<std::string>())));
    std::shared_ptr<HostLinkClient> own = first.read(hostLinkProvider);
    ASSERT_TRUE(own);
    EXPECT_EQ(own->host(), QStringLiteral("127.0.0.1"));
    // The link proves the key when it connects, so an empty failure means that the station's link
    // and its host hold the same one.
    EXPECT_EQ(failureOf(own->connectHostLink()), "");

    // The stored password changed (another sign-in elsewhere wrote it): the restore derives the
    // key of the new one, and host and link agree on it.
    DeviceSession changed = *loadDeviceSession(f.repository());
    // Only the password is replaced; the stored linkKey is still the one of the old password. The
    // restore must therefore derive the key anew and must not take the stored one, or the session
    // would go on with a key that no longer fits its password.
    changed.merchant->password = QStringLiteral("changed-password");
    persistSession(f.repository(), changed);
    ProviderContainer &second = f.start();
    const DeviceSession back = restored(second);
    const QByteArray changedKey =
        deriveStoreKey(QStringLiteral("changed-password"), QStringLiteral("880001"));
    EXPECT_EQ(back.merchant->linkKey, storeKeyText(changedKey));
    EXPECT_EQ(loadDeviceSession(f.repository())->merchant->linkKey, storeKeyText(changedKey));
    EXPECT_EQ(second.read(hostLinkKeyProvider), changedKey);
    EXPECT_TRUE(second.read(hostServiceProvider).running);
    EXPECT_EQ(failureOf(second.read(hostLinkProvider)->connectHostLink()), "");

    // A station that still holds the old key is refused by that host.
    HostLinkOptions stale;
    // The store id is right and the key is the one from before the change, so the key is the one
    // reason left for the host to refuse this client.
    stale.expectedStoreId = QStringLiteral("880001");
    stale.storeKey = key;
    stale.deviceNumber = QStringLiteral("D-OLD");
    auto old = createHostLinkClient(QStringLiteral("127.0.0.1:%1").arg(f.hostPort), stale);
    EXPECT_EQ(failureOf(old->connectHostLink()), kHostAuthFailed);

    second.notifier(sessionProvider).logoutMerchant();
    EXPECT_TRUE(second.read(hostLinkKeyProvider).isEmpty());
}

namespace {

// The client database's own connection refuses every write from here on, reads still work:
// what a disk gone read-only does to the session's rows.
void refuseWrites(PosRepository &repository, bool refuse)
{
    // The setting belongs to the connection. It is still in force after the station is started
    // again and lasts until it is switched back, which the test below uses to start twice under
    // different conditions. SQLite reports a refused write as an attempt to write a readonly
    // database.
    repositoryDb(repository).exec(refuse ? "PRAGMA query_only = 1" : "PRAGMA query_only = 0");
}

QString merchantLoginErrorShown(ProviderContainer &c)
{
    // Opens a fresh screen for each call, so the text has to come from what the station remembers
    // and not from an earlier screen. It must be shown, as a label in an unshown window does not
    // count as visible. An empty result means that nothing is said.
    MerchantLoginScreen screen(c);
    screen.show();
    auto *error = screen.findChild<QLabel *>(QStringLiteral("merchantLoginError"));
    return error && error->isVisible() ? error->text() : QString();
}

} // namespace

// A sign-out whose session and owner rows could not be cleared says so where the station lands,
// and the next start does not sign the merchant in from them again, not while the disk stays
// read-only nor once it can be written again (the rows are cleared then).
TEST(SessionRoad, ASignOutThatCouldNotClearTheSessionSaysSoAndTheNextStartIsSignedOut)
{
    StationFixture f;
    ProviderContainer &c = f.start();
    restored(c);
    SessionNotifier &session = c.notifier(sessionProvider);
    ASSERT_EQ(failureOf(session.merchantLoginFlow(QString::fromLatin1(kDemoAccount),
                                                  QString::fromLatin1(kDemoPassword))),
              "");
    ASSERT_EQ(failureOf(syncStoreData(c, session.storeSyncHooks(), [](double, const QString &) {})),
              "");
    ASSERT_EQ(sessionPhaseOf(session.currentSession()), AuthPhase::staffRequired);

    // Switched on only now, because the login and the download above have to write their rows
    // first.
    refuseWrites(f.repository(), true);
    LoggedLines logged;
    {
        StaffLoginScreen screen(c);
        screen.show();
        auto *logout = screen.findChild<QPushButton *>(QStringLiteral("logoutMerchantButton"));
        ASSERT_NE(logout, nullptr);
        // Goes through the button on the staff screen, so the way a cashier would sign the
        // merchant out is tested, with the failed write handled behind it.
        QTest::mouseClick(logout, Qt::LeftButton);
    }
    EXPECT_EQ(session.currentSession(), DeviceSession{});
    // The session in memory is empty while its row is still there. This is the state the next
    // starts have to cope with: read plainly, the row would sign the merchant in again.
    ASSERT_TRUE(readDeviceSessionRow(f.repository())) << "the write was refused";
    const QString told = merchantLoginErrorShown(c);
    EXPECT_TRUE(told.startsWith(QStringLiteral("已退出商户账号，但本机保存的登录信息未能清除")))
        << told.toStdString();
    // Both words must be in the same line: what was being done and why it failed.
    EXPECT_TRUE(std::any_of(logged.lines().begin(), logged.lines().end(), [](const QString &l) {
        return l.contains(QStringLiteral("sign-out")) && l.contains(QStringLiteral("readonly"));
    })) << "logged with its cause";

    ProviderContainer &second = f.start();
    // The rows can still be read and still name the merchant, yet the session stays empty. As the
    // database takes no writes, whatever remembers the sign-out has to be kept outside it.
    EXPECT_EQ(restored(second), DeviceSession{}) << "still read-only";
    EXPECT_FALSE(merchantLoginErrorShown(second).isEmpty());

    refuseWrites(f.repository(), false);
    ProviderContainer &third = f.start();
    EXPECT_EQ(restored(third), DeviceSession{}) << "writable again";
    // The clearing that failed at the sign-out is made up for at this start, the first with a
    // database that can be written. The message is still shown this once.
    EXPECT_FALSE(readDeviceSessionRow(f.repository()));
    EXPECT_FALSE(readOwnerAccount(f.repository()));
    EXPECT_FALSE(merchantLoginErrorShown(third).isEmpty());

    // Signed in again, and out again on a sound disk: nothing more is said.
    ASSERT_EQ(failureOf(third.notifier(sessionProvider)
                            .merchantLoginFlow(QString::fromLatin1(kDemoAccount),
                                               QString::fromLatin1(kDemoPassword))),
              "");
    // The new sign-in has ended the old unfinished sign-out, and this one can clear its rows. So
    // the message must be gone, both right away and after one more start.
    third.notifier(sessionProvider).logoutMerchant();
    EXPECT_TRUE(merchantLoginErrorShown(third).isEmpty());
    ProviderContainer &fourth = f.start();
    EXPECT_EQ(restored(fourth), DeviceSession{});
    EXPECT_TRUE(merchantLoginErrorShown(fourth).isEmpty());
}
