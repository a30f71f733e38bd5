/*
 * Runs the push-log poller against a back office server inside the test process and checks both
 * ends: what reaches the station's tables and providers, and what the server is told in return.
 * Fixture tests sign in, store a session and build a provider container, then queue entries on the
 * server, run a pull to its end, and compare the poller's state with the recorded requests. Timers
 * sit on a shared manual schedule, so a periodic pull happens when a test moves the time. The last
 * tests set several stations, each with its own database and container, against one server to see
 * who receives which record.
 */
#include "station/account/AccountProviders.h"
#include "station/account/PushLogPoller.h"
#include "station/account/SessionNotifier.h"
#include "station/account/StoreSync.h"
#include "station/session/DeviceSessionStore.h"
#include "station/session/StaffList.h"
#include "station/session/StaffPassword.h"
#include "station/core/Catalog.h"
#include "station/core/ConfigKeys.h"
#include "station/core/ClockProviders.h"
#include "station/core/DatabaseProviders.h"
#include "station/core/FloorOverlay.h"
#include "station/core/StationPrefs.h"
#include "station/platform/PreferencesStore.h"

#include "tests/account/BackOfficeFixture.h"
#include "tests/account/StoreTestDatabase.h"
#include "tests/support/TestSupport.h"

#include <QUrlQuery>

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>

using namespace station;
using namespace station::backoffice;

namespace {

// The poller's timers on a clock the test moves.
struct ManualSchedule
{
    // Times here are milliseconds on the test's own clock, which starts at 0 and has nothing to do
    // with real time or with the fixture's ManualClock.
    std::int64_t now = 0;
    std::int64_t interval = 0;
    // A negative time means the timer was never armed, or for onceAt that it has already fired;
    // advanceTo() passes over both.
    std::int64_t nextPeriodic = -1;
    std::int64_t onceAt = -1;
    std::function<void()> periodic;
    std::function<void()> once;
    bool stopped = false;

    // Fires everything due up to t in order of time, one callback per turn of the loop, so that a
    // timer armed by a callback is still seen in the same call. With a single shot at 5000 and a
    // period of 60000, advanceTo(120000) fires at 5000, 60000 and 120000. The interval must be
    // above zero, or a due periodic timer would keep the loop from ending.
    void advanceTo(std::int64_t t)
    {
        for (;;) {
            std::int64_t due = -1;
            if (periodic && nextPeriodic >= 0 && nextPeriodic <= t)
                due = nextPeriodic;
            // The strict comparison leaves due alone when both timers fall on the same moment; the
            // branch below then picks the single shot first, and the periodic one follows on the
            // next turn.
            if (once && onceAt >= 0 && onceAt <= t && (due < 0 || onceAt < due))
                due = onceAt;
            if (due < 0)
                break;
            // Time moves to the due moment before the callback runs, so a timer that the callback
            // starts is counted from there and not from t.
            now = due;
            if (once && onceAt == due) {
                // Disarmed before the call: clearing it afterwards would wipe out a new single
                // shot that the callback had armed.
                onceAt = -1;
                // A copy is called because the callback may lead to stopAll() or startOnce(),
                // which would replace the function object while it is still running.
                auto fire = once;
                fire();
            } else {
                // The next moment is counted from the last planned one, not from the end of the
                // callback, so the ticks never drift: 60000, 120000, 180000.
                nextPeriodic += interval;
                auto fire = periodic;
                fire();
            }
        }
        // Reached also when nothing was due, so timers started after this call count from t.
        now = t;
    }
};

// Passes the poller's timer calls on to a schedule that it shares with the test. The poller owns
// this object, so the schedule has to live outside it for a test to look at after the poller is
// gone.
class ManualTimers : public PushLogTimers
{
public:
    explicit ManualTimers(std::shared_ptr<ManualSchedule> s) : m_s(std::move(s)) {}
    void startPeriodic(std::chrono::milliseconds interval, std::function<void()> tick) override
    {
        m_s->interval = interval.count();
        // The first periodic tick comes one full interval after the start, not at once.
        m_s->nextPeriodic = m_s->now + interval.count();
        m_s->periodic = std::move(tick);
    }
    void startOnce(std::chrono::milliseconds delay, std::function<void()> tick) override
    {
        m_s->onceAt = m_s->now + delay.count();
        m_s->once = std::move(tick);
    }
    // Dropping the callbacks is enough to silence the schedule: the armed times stay, but
    // advanceTo() asks for a callback before it looks at a time. It also lets go of whatever the
    // callbacks had captured.
    void stopAll() override
    {
        m_s->periodic = {};
        m_s->once = {};
        m_s->stopped = true;
    }

private:
    std::shared_ptr<ManualSchedule> m_s;
};

// For queries that give one number in one row. A NULL comes back as -1, so it can't pass for a
// count of 0.
std::int64_t countOf(Database &db, const std::string &sql)
{
    Statement st = db.prepare(sql);
    st.step();
    return st.int64At(0).value_or(-1);
}

// A complete dish that the station accepts. The skuId follows from the id, 703 giving "sku-703",
// which is how the delete entries name their dish; the category is 11 throughout, so tests that
// care about the menu need that category.
Json product(int id, const char *name)
{
    return Json{{"cId", id},          {"skuId", "sku-" + std::to_string(id)},
                {"sellerId", 880001}, {"goodsName", name},
                {"price", 9.5},       {"cCategoryUId", 11}};
}

// The session of a station of the merchant's store after its first download.
void persistSyncedSession(PosRepository &repository, const MerchantAccount &merchant, NodeRole role)
{
    DeviceSession session;
    session.merchant = merchant;
    session.store = StoreRef{merchant.id, merchant.name, merchant.id};
    session.role = role;
    // The poller does not call the cloud for a session without this time, so a station set up by
    // hand needs it before its first pull.
    session.lastSyncedAt = DateTime::local(2025, 6, 1, 9, 0);
    persistSession(repository, session);
}

// Builds an entry as the back office takes it. The body may be an object or a plain string, which
// lets a test send text that is not valid JSON. Without a machineCode the key is left out
// altogether, and the entry is meant for the whole store.
Json entry(const char *type, const char *operate, const Json &body,
           const char *machineCode = nullptr)
{
    Json e = {{"type", type}, {"operate", operate}, {"body", body}};
    if (machineCode)
        e["machineCode"] = machineCode;
    return e;
}

} // namespace

class PushLogPollerTest : public test::BackOfficeFixture
{
protected:
    void SetUp() override
    {
        BackOfficeFixture::SetUp();
        // A value in the developer's environment could supply cloud settings that the test without
        // them relies on being absent, so both variables are cleared before a container is built.
        qunsetenv("VAVARE_CLOUD_BASE_URL");
        qunsetenv("VAVARE_CLOUD_API_KEY");
        // The station signs in and pulls as one device.
        prefs->setString(QLatin1String(config::kDeviceNumber), client->deviceNumber);
        // The sign-in comes first because the stored session carries its access token, and the
        // session must be in the database before a pull reads it.
        merchant = signIn();
        persistSyncedSession(db.repo(), merchant, NodeRole::host);
        makeContainer(true);
    }

    // Starts the poller's state afresh while database, preferences, clock and schedule stay as
    // they are, much like a restart of the station. References from state() or poller() into the
    // old container end here.
    void makeContainer(bool withCloud)
    {
        // The old container goes before the new one is built. Disposing of it stops its timers,
        // and since both pollers use the same schedule, a later stop would take the new poller's
        // callbacks with it.
        container.reset();
        std::vector<ProviderOverride> overrides = {
            posDatabaseProvider.overrideWithValue(db.database),
            sharedPreferencesProvider.overrideWithValue(prefs),
            clockSourceProvider.overrideWithValue(clock),
            pushLogPollerProvider.overrideWith([s = schedule](Ref &ref) {
                // The lambda holds its own share of the schedule, so the provider may build the
                // poller at any later time.
                return std::make_shared<PushLogPoller>(ref, std::make_unique<ManualTimers>(s));
            }),
        };
        // Without this override the settings provider falls back on its own source, which finds
        // nothing because SetUp() cleared the environment.
        if (withCloud)
            overrides.push_back(cloudSettingsProvider.overrideWithValue(
                CloudSettings{server->baseUrl(), QString::fromLatin1(test::kTestApiKey)}));
        container = std::make_unique<ProviderContainer>(std::move(overrides));
    }

    PushLogPoller &poller() { return container->notifier(pushLogPollerProvider); }
    const PushLogPullState &state() { return container->read(pushLogPollerProvider); }
    // Runs one whole pull, with its fetches and callbacks, and comes back when the task has ended,
    // so the state can be checked on the next line.
    void pull() { test::runTask(poller().pullPushLogs()); }
    QString machineCode()
    {
        return loadOrCreateDeviceNumber(*container->read(stationPrefsProvider));
    }

    // The pointers lead into the server's own record of requests. Use them at once and don't keep
    // them across a pull or clearRequests().
    std::vector<const ReceivedRequest *> requestsTo(const char *path)
    {
        std::vector<const ReceivedRequest *> out;
        for (const ReceivedRequest &r : server->requests())
            if (r.path == QByteArray("/") + path)
                out.push_back(&r);
        return out;
    }

    // Every callback item the back office received, in order.
    std::vector<Json> callbackItems()
    {
        std::vector<Json> items;
        for (const ReceivedRequest *r : requestsTo(kPushCallbackPath)) {
            QByteArray form = r->body;
            // In a form body a plus stands for a space, but QUrlQuery leaves it as it is, so it is
            // turned into %20 first. A real plus arrives as %2B and isn't touched by this.
            form.replace('+', "%20");
            const QString data =
                QUrlQuery(QString::fromUtf8(form))
                    .queryItemValue(QStringLiteral("callbackData"), QUrl::FullyDecoded);
            // One callback reports a whole batch as a JSON array. The arrays are joined, so that
            // item i can be compared with entry i however the batches fell.
            for (const Json &item : parseJson(data.toStdString()))
                items.push_back(item);
        }
        return items;
    }

    // The record of the entry with this id: still to be pulled, or as it was reported.
    PushLogEntry entryWithId(std::int64_t id)
    {
        for (const PushLogEntry &e : server->pushLog())
            if (e.id == Json(id))
                return e;
        // Searched from the newest report backwards, so that an entry reported more than once is
        // returned as it was reported last.
        for (auto e = reported.rbegin(); e != reported.rend(); ++e)
            if (e->id == Json(id))
                return *e;
        // Throwing fails the test with the id in the message, where an empty entry would only make
        // a later comparison puzzling.
        throw std::runtime_error("no entry " + std::to_string(id));
    }

    // Members are destroyed from the last to the first, so the container further down goes before
    // the database, preferences and schedule that its providers use. Keep it below them.
    test::StoreTestDatabase db;
    std::shared_ptr<PreferencesStore> prefs = std::make_shared<MemoryPreferencesStore>();
    // Stands still at 10:30, an hour and a half after the session's last sync, so the time of a
    // pull can be compared exactly.
    std::shared_ptr<ManualClock> clock =
        std::make_shared<ManualClock>(DateTime::local(2025, 6, 1, 10, 30));
    std::shared_ptr<ManualSchedule> schedule = std::make_shared<ManualSchedule>();
    std::unique_ptr<ProviderContainer> container;
    MerchantAccount merchant;
};

// Later entries build on earlier ones, so the end state is right only if they are applied in the
// order of the log, across the borders of the batches: dish 701 is renamed after it was added, 703
// and clerk 31 are added and deleted again, and clerk 32 gets a new name, PIN and rights.
TEST_F(PushLogPollerTest,
       EntriesOfEveryKindInBatchesOfThreeAreAppliedOnceReportedAndShownOnTheScreens)
{
    // Twenty entries make six batches of three and one of two. An entry and the one it depends on
    // often land in different batches.
    server->setPushBatchSize(3);
    const Json entries = Json::array({
        entry("SHOP_CATEGORY", "ADD", {{"cId", 11}, {"shopCatName", "热菜"}, {"sort", 1}}),
        entry("SHOP_CATEGORY", "ADD", {{"cId", 12}, {"shopCatName", "凉菜"}, {"sort", 2}}),
        entry("GOODS_SKU", "ADD", product(701, "宫保鸡丁")),
        entry("GOODS_SKU", "ADD", product(702, "麻婆豆腐")),
        entry("GOODS_SKU", "ADD", product(703, "回锅肉")),
        entry("GOODS_SKU", "EDIT", product(701, "宫保鸡丁（大）")),
        entry("GOODS_SKU", "REDUCE_STOCK", {{"cId", 702}, {"quantity", 4}}),
        entry("GOODS_SKU", "DELETE", {{"skuId", "sku-703"}}),
        entry("SHOP_CATEGORY", "EDIT", {{"cId", 12}, {"shopCatName", "冷菜"}, {"sort", 2}}),
        entry("RESTAURANT_AREA", "ADD",
              {{"cUid", 301}, {"areaName", "大厅"}, {"sellerId", 880001}}),
        entry("RESTAURANT_TABLE", "ADD",
              {{"cUid", 401},
               {"cAreaUid", 301},
               {"tableNumber", "A1"},
               {"tableName", "A1"},
               {"status", 1},
               {"tableOrder", 1},
               {"seatingQuantity", 4}}),
        entry("RESTAURANT_TABLE", "ADD",
              {{"cUid", 402},
               {"cAreaUid", 301},
               {"tableNumber", "A2"},
               {"tableName", "A2"},
               {"status", 1},
               {"tableOrder", 2},
               {"seatingQuantity", 2}}),
        entry("RESTAURANT_TABLE", "EDIT", {{"cUid", 402}, {"tableName", "包间"}}),
        entry("USER_PRINTER", "ADD",
              {{"userPrinterId", 9}, {"printerName", "厨房"}, {"printType", 2}}),
        entry("SHOP", "EDIT", {{"mergeProductKitchenPrint", 1}}),
        entry("CLERK", "ADD",
              {{"clerkId", 31},
               {"shopId", 880001},
               {"mobile", "031"},
               {"nickname", "小王"},
               {"password2", "8642"},
               {"userState", 0}}),
        entry("CLERK", "ADD",
              {{"clerkId", 32},
               {"shopId", 880001},
               {"mobile", "032"},
               {"nickname", "小李"},
               {"password2", "1357"},
               {"userState", 0}}),
        entry("CLERK", "EDIT",
              {{"clerkId", 32},
               {"shopId", 880001},
               {"mobile", "032"},
               {"nickname", "李经理"},
               {"password2", "2468"},
               {"userState", 0},
               {"roleMenus", Json::array({"1,2"})}}),
        entry("CLERK", "DELETE", {{"clerkId", 31}}),
        entry("USER_PRINTER", "EDIT", {{"userPrinterId", 9}, {"printerName", "厨房二"}}),
    });
    // The counts and the log ids below assume this number; the check points at the list itself
    // when someone adds an entry and forgets them.
    ASSERT_EQ(entries.size(), 20u);
    server->appendPushLogs(entries);

    pull();
    // lastCount belongs to the latest pull alone and totalCount adds up over the life of the
    // poller. They are equal here because this is the first pull.
    EXPECT_EQ(state().lastCount, 20);
    EXPECT_EQ(state().totalCount, 20);
    EXPECT_EQ(state().lastError, std::nullopt);
    EXPECT_EQ(state().lastTime, DateTime::local(2025, 6, 1, 10, 30));
    EXPECT_FALSE(state().running);

    // Seven batches of at most three, and a last fetch that finds nothing.
    EXPECT_EQ(requestsTo(kPushLogsPath).size(), 8u);
    EXPECT_EQ(requestsTo(kPushCallbackPath).size(), 7u);
    for (const ReceivedRequest *r : requestsTo(kPushLogsPath))
        EXPECT_TRUE(r->signatureValid);
    std::vector<Json> items = callbackItems();
    ASSERT_EQ(items.size(), 20u);
    // The server numbers entries from 1 in the order they were appended, so item 0 has logId 1.
    // Comparing whole objects also shows that a plain success carries no message.
    for (size_t i = 0; i < items.size(); ++i)
        EXPECT_EQ(items[i], (Json{{"logId", i + 1}, {"success", true}})) << i;
    EXPECT_TRUE(server->pushLog().empty()) << "nothing is left to pull";
    ASSERT_EQ(reported.size(), 20u);
    for (const PushLogEntry &e : reported)
        EXPECT_EQ(e.status, PushLogEntry::Status::reported) << dumpJson(e.id);

    Database &d = db.db();
    // Dish 702 was added without a stock, and the entry with quantity 4 leaves 4 in the column,
    // not -4.
    EXPECT_EQ(countOf(d, "SELECT stock FROM product WHERE uId = 702"), 4);
    // The single roleMenus string "1,2" becomes two rows, one for each right between the commas.
    EXPECT_EQ(countOf(d, "SELECT COUNT(*) FROM cashierAuth WHERE cashierUId = 32"), 2);
    // The PIN is stored as a hash. It has to match 2468 from the edit, not 1357 from the add, and
    // the plain digits must not be in the column.
    Statement clerk = d.prepare("SELECT password FROM cashier WHERE uId = 32");
    ASSERT_TRUE(clerk.step());
    EXPECT_TRUE(verifyStaffPassword(QStringLiteral("2468"), *clerk.textAt(0)));
    EXPECT_NE(*clerk.textAt(0), QStringLiteral("2468"));

    // The screens' providers were reloaded from the database.
    std::vector<QString> products;
    for (const MenuProduct &p : container->read(productsProvider))
        products.push_back(p.name);
    // Dish 703 is missing because of its delete, and 701 shows its edited name, so the provider
    // was refilled after the last batch and not just after the first.
    EXPECT_EQ(products,
              (std::vector<QString>{QStringLiteral("宫保鸡丁（大）"), QStringLiteral("麻婆豆腐")}));
    EXPECT_EQ(container->read(categoriesProvider).size(), 2u);
    EXPECT_EQ(container->read(floorSnapshotProvider).areas.size(), 1u);
    EXPECT_EQ(container->read(floorSnapshotProvider).tables.size(), 2u);
    // The edit of table 402 named no number, and the table still has the A2 it was added with: a
    // field left out of an edit keeps its stored value.
    EXPECT_EQ(countOf(d, "SELECT COUNT(*) FROM restaurantTable WHERE uId = 402 AND name = '包间' "
                         "AND number = 'A2'"),
              1);
    ASSERT_EQ(container->read(staffListProvider).size(), 1u);
    EXPECT_EQ(container->read(staffListProvider)[0].name, QStringLiteral("李经理"));

    // Nothing comes twice.
    server->clearRequests();
    pull();
    // The count of the latest pull falls back to 0 while the total stays at 20.
    EXPECT_EQ(state().lastCount, 0);
    EXPECT_EQ(state().totalCount, 20);
    EXPECT_EQ(requestsTo(kPushLogsPath).size(), 1u);
    EXPECT_TRUE(requestsTo(kPushCallbackPath).empty());
}

// The entries are applied before the callback that reports them, so a failed callback leaves them
// done on the station but pending at the back office. The next fetch hands out the same three
// again, and the station has to answer with the results it kept.
TEST_F(PushLogPollerTest, AFailedCallbackSetsTheErrorAndTheNextPullReportsWithoutApplyingAgain)
{
    // A dish for the second entry to delete. Were that delete run again, it would find nothing, so
    // this entry shows whether the first result was kept.
    db.db().exec("INSERT INTO product (uId, s_id, userId, name, enable) VALUES (700, 'sku-700', "
                 "880001, 'old', 1)");
    Json unpriced = product(702, "no price");
    unpriced.erase("price");
    server->appendPushLogs(Json::array({entry("GOODS_SKU", "ADD", product(701, "new")),
                                        entry("GOODS_SKU", "DELETE", {{"skuId", "sku-700"}}),
                                        entry("GOODS_SKU", "ADD", unpriced)}));
    // Left at its default count, the fault is used up by the first callback: the second pull gets
    // through without clearFaults().
    server->addFault(Fault{FaultKind::http500, QString::fromLatin1(kPushCallbackPath)});

    // Collects the log over both pulls, which is what lets the last check tell one refusal line
    // from two.
    test::LoggedLines log;
    pull();
    EXPECT_EQ(state().lastError, QStringLiteral("云端请求失败：HTTP 500"));
    // The entry without a price was refused, so it does not count as applied.
    EXPECT_EQ(state().lastCount, 2);
    // One dish remains: 701 was added, 700 deleted and 702 refused.
    ASSERT_EQ(container->read(productsProvider).size(), 1u) << "what was applied is on the screens";
    // It is the callback, not the fetch, that takes an entry off the back office's list.
    EXPECT_EQ(entryWithId(1).status, PushLogEntry::Status::pending);

    server->clearRequests();
    pull();
    EXPECT_EQ(state().lastError, std::nullopt);
    EXPECT_EQ(state().lastCount, 0) << "nothing is applied a second time";
    // The total stays at 2 + 0, though three entries were fetched a second time.
    EXPECT_EQ(state().totalCount, 2);
    EXPECT_EQ(
        callbackItems(),
        (std::vector<Json>{
            Json{{"logId", 1}, {"success", true}}, Json{{"logId", 2}, {"success", true}},
            Json{{"logId", 3}, {"success", false}, {"message", "推送字段 price 的值不合法"}}}))
        << "the delete is reported as it went the first time, not as a delete of a missing product";
    EXPECT_EQ(entryWithId(2).status, PushLogEntry::Status::reported);
    EXPECT_EQ(
        log.count(QStringLiteral("[push-log] GOODS_SKU/ADD 3 处理失败: 推送字段 price 的值不合法")),
        1)
        << "said when it was refused, not again when it is only reported";
}

// Eight entries, each with a different reason to be applied, skipped or refused. One that goes
// wrong must neither stop the rest of its batch nor the batches after it, and the back office must
// get an answer for each.
TEST_F(PushLogPollerTest, SkippedRefusedAndFailedEntriesAreReportedAndTheOnesAfterThemGoOn)
{
    db.db().exec("INSERT INTO product (uId, s_id, userId, name, enable) VALUES (700, 'sku-700', "
                 "880001, 'last dish', 1)");
    db.db().exec("INSERT INTO restaurantArea (uId, name, userId) VALUES (301, '大厅', 880001)");
    db.db().exec("INSERT INTO restaurantTable (uId, restaurantAreaUId, number, name, enable) "
                 "VALUES (401, 301, 'A1', 'A1', 1)");
    // Rows written straight into the tables do not reach the providers by themselves. They are
    // loaded here and checked, so that the empty lists at the end prove a removal and not a list
    // that was never filled.
    refreshStoreDataFromDb(*container, merchant);
    ASSERT_EQ(container->read(productsProvider).size(), 1u);
    ASSERT_EQ(container->read(floorTablesProvider).size(), 1u);

    // Eight entries in four batches: a refused entry shares a batch with good ones, and further
    // batches follow it.
    server->setPushBatchSize(2);
    // A back office that hands this station another's entry as well.
    server->addFault(Fault{FaultKind::otherStations, QString::fromLatin1(kPushLogsPath), {}, 0, -1});
    // In order: a kind the station doesn't handle, a delete of an unknown dish, a body cut off in
    // the middle of its JSON, an entry for another station, a plain delete, a word where a number
    // belongs, a price that is no number, and the removal of all tables.
    server->appendPushLogs(Json::array({
        entry("MEMBER", "ADD", Json::object()),
        entry("GOODS_SKU", "DELETE", {{"skuId", "sku-999"}}),
        entry("CLERK", "ADD", R"({"clerkId": 5, "password2": "hunter2-secret")"),
        entry("GOODS_SKU", "ADD", product(702, "elsewhere"), "another-station"),
        entry("GOODS_SKU", "DELETE", {{"skuId", "sku-700"}}),
        entry(
            "RESTAURANT_TABLE", "ADD",
            {{"cUid", 402}, {"cAreaUid", 301}, {"tableNumber", "A2"}, {"seatingQuantity", "many"}}),
        entry("GOODS_SKU", "ADD",
              [] {
                  Json p = product(703, "bad price");
                  p["price"] = "abc";
                  return p;
              }()),
        entry("RESTAURANT_TABLE", "DELETE_ALL", Json::object()),
    }));

    test::LoggedLines log;
    pull();
    EXPECT_EQ(state().lastError, std::nullopt);
    // Four of the eight are reported as successes but three are counted, so a success told to the
    // back office is not the same as an applied entry.
    EXPECT_EQ(state().lastCount, 3);
    // Each entry not applied is said once on the station, by its kind, action and id, with the
    // words the back office is told; never with its body.
    std::vector<QString> said;
    for (const QString &line : log.lines())
        if (line.startsWith(QStringLiteral("[push-log] ")))
            said.push_back(line);
    // Just the four refusals leave a line. Entries 1 and 2, which changed no row, are told to the
    // back office as successes and are not logged.
    EXPECT_EQ(said,
              (std::vector<QString>{
                  "[push-log] CLERK/ADD 3 处理失败: FormatException: 推送 body 不是合法的 JSON",
                  "[push-log] GOODS_SKU/ADD 4 处理失败: machine_code2 != machine_code",
                  "[push-log] RESTAURANT_TABLE/ADD 6 处理失败: 推送字段 seatingQuantity 的值不合法",
                  "[push-log] GOODS_SKU/ADD 7 处理失败: 推送字段 price 的值不合法",
              }));
    const std::vector<Json> items = callbackItems();
    ASSERT_EQ(items.size(), 8u);
    // Each pair is the success flag and the message. An empty string stands for an item without a
    // message, because value() below returns one when the key is missing.
    const std::vector<std::pair<bool, std::string>> expected = {
        {true, "客户端未处理 MEMBER/ADD，已跳过"},
        {true, ""},
        {false, "[客户端系统异常] 推送 body 不是合法的 JSON"},
        {false, "machine_code2 != machine_code"},
        {true, ""},
        {false, "推送字段 seatingQuantity 的值不合法"},
        {false, "推送字段 price 的值不合法"},
        {true, ""},
    };
    for (size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i]["success"], expected[i].first) << i;
        EXPECT_EQ(items[i].value("message", std::string()), expected[i].second) << i;
        // The broken body of entry 3 held a password, and an error that quoted the text it could
        // not parse would send that on to the back office.
        EXPECT_EQ(dumpJson(items[i]).find("hunter2"), std::string::npos);
    }
    EXPECT_EQ(entryWithId(1).status, PushLogEntry::Status::reported) << "skipped is not failed";
    EXPECT_EQ(entryWithId(3).status, PushLogEntry::Status::failed);
    EXPECT_EQ(entryWithId(5).status, PushLogEntry::Status::reported);
    EXPECT_EQ(countOf(db.db(), "SELECT COUNT(*) FROM product WHERE uId = 702"), 0)
        << "not for this station";
    EXPECT_EQ(countOf(db.db(), "SELECT COUNT(*) FROM product WHERE uId = 703"), 0);
    EXPECT_EQ(countOf(db.db(), "SELECT COUNT(*) FROM restaurantTable WHERE uId = 402"), 0);

    // The last dish and the last table are gone from the screens as well.
    EXPECT_TRUE(container->read(productsProvider).empty());
    EXPECT_TRUE(container->read(floorTablesProvider).empty());
}

// One entry per case, each wrong in a single field or leaving something out. A refused entry must
// change nothing, not even the fields that were fine, and an applied one must change just what it
// names.
TEST_F(PushLogPollerTest, CarelessEntriesAreRefusedAndNothingLeavesTheScreens)
{
    Database &d = db.db();
    d.exec("INSERT INTO restaurantArea (uId, name, userId) VALUES (301, '包间', 880001)");
    d.exec("INSERT INTO restaurantTable (uId, restaurantAreaUId, number, name, enable) VALUES "
           "(401, 301, 'B1', 'B1', 1), (402, 301, 'B2', 'B2', 1)");
    d.exec("INSERT INTO category (uId, userId, name, enable, categoryOrder) VALUES "
           "(11, 880001, '主食', 1, 1)");
    d.exec("INSERT INTO product (uId, s_id, userId, name, sellPrice, customerPrice, enable, "
           "categoryUId) VALUES (700, 'sku-700', 880001, '米饭', 9.5, 9.5, 1, 11)");
    // The PIN is stored hashed, as the station keeps it, so that the sign-in at the end can still
    // match 8642.
    d.prepare("INSERT INTO cashier (uId, userId, jobNumber, name, password, enable) "
              "VALUES (31, 880001, '013', '小王', ?, 1)")
        .bindAll(hashStaffPassword(QStringLiteral("8642")))
        .run();
    // Both bodies agree with the rows above, so a case built from them differs from the stored
    // data in just the field it changes.
    const Json goods = {{"cId", 700},          {"skuId", "sku-700"}, {"sellerId", 880001},
                        {"goodsName", "米饭"}, {"price", 9.5},       {"cCategoryUId", 11}};
    const Json clerk = {{"clerkId", 31},
                        {"shopId", 880001},
                        {"mobile", "013"},
                        {"nickname", "小王"},
                        {"userState", 0}};
    // The body is taken by value, which leaves goods and clerk unchanged for the cases that
    // follow. The calls can be nested for two changes.
    const auto with = [](Json body, const char *key, Json value) {
        body[key] = std::move(value);
        return body;
    };
    const auto without = [](Json body, const char *key) {
        body.erase(key);
        return body;
    };
    struct Case
    {
        Json entry;
        const char *refusedField; // nullptr: applied
    };
    // The cases run in this order on the same rows, so the applied ones add up: the SYNC keeps the
    // name 米饭, the next edit makes it 白米饭, and the one with a cost keeps that name and the old
    // price. Dish 702 is built from goods and so still bears the first name.
    const std::vector<Case> cases = {
        {entry("RESTAURANT_AREA", "EDIT", {{"cUid", 301}, {"areaName", nullptr}}), "areaName"},
        {entry("RESTAURANT_AREA", "ADD", {{"cUid", 303}, {"areaName", " "}}), "areaName"},
        {entry("SHOP_CATEGORY", "EDIT", {{"cId", 11}, {"shopCatName", nullptr}}), "shopCatName"},
        {entry("SHOP_CATEGORY", "ADD", {{"cId", 12}}), "shopCatName"},
        {entry("GOODS_SKU", "EDIT", with(goods, "goodsName", nullptr)), "goodsName"},

        {entry("RESTAURANT_TABLE", "ADD", {{"cUid", 403}, {"cAreaUid", 301}, {"tableNumber", ""}}),
         "tableNumber"},
        {entry("RESTAURANT_TABLE", "EDIT",
               {{"cUid", 401}, {"tableNumber", "B1"}, {"tableName", nullptr}}),
         "tableName"},
        {entry("GOODS_SKU", "EDIT", with(goods, "price", "")), "price"},
        {entry("GOODS_SKU", "EDIT", with(goods, "price", nullptr)), "price"},
        {entry("GOODS_SKU", "EDIT", with(goods, "price", "12.345")), "price"},
        {entry("GOODS_SKU", "EDIT", with(goods, "price", 1.005)), "price"},
        {entry("GOODS_SKU", "ADD", without(with(goods, "cId", 701), "price")), "price"},
        // A place in the menu or on the floor is a whole number, and a count is given or left
        // out, never null.
        {entry("SHOP_CATEGORY", "EDIT", {{"cId", 11}, {"shopCatName", "主食"}, {"sort", "x"}}),
         "sort"},
        {entry("SHOP_CATEGORY", "EDIT", {{"cId", 11}, {"shopCatName", "主食"}, {"sort", 1.5}}),
         "sort"},
        {entry("SHOP_CATEGORY", "ADD", {{"cId", 13}, {"shopCatName", "汤"}, {"sort", "2.9"}}),
         "sort"},
        {entry("RESTAURANT_TABLE", "ADD",
               {{"cUid", 405}, {"cAreaUid", 301}, {"tableNumber", "C2"}, {"tableOrder", 1.5}}),
         "tableOrder"},
        {entry("RESTAURANT_TABLE", "ADD",
               {{"cUid", 406},
                {"cAreaUid", 301},
                {"tableNumber", "C3"},
                {"seatingQuantity", nullptr}}),
         "seatingQuantity"},
        {entry("CLERK", "EDIT", with(clerk, "password2", nullptr)), "password2"},
        {entry("CLERK", "EDIT", with(clerk, "password2", "  ")), "password2"},
        // What is left out keeps what the station has.
        {entry("GOODS_SKU", "SYNC", without(goods, "goodsName")), nullptr},
        {entry("GOODS_SKU", "EDIT", without(with(goods, "goodsName", "白米饭"), "price")), nullptr},
        {entry("CLERK", "EDIT", with(clerk, "nickname", "老王")), nullptr},
        // What the merchant paid for a dish is no price it is sold at: its digits below the
        // cent are kept and the rest of the entry applies, as the download, which never reads
        // it, keeps the dish.
        {entry("GOODS_SKU", "EDIT",
               with(without(with(goods, "goodsName", "白米饭"), "price"), "cost", 3.125)),
         nullptr},
        // A whole number of cents a double holds only nearly is one.
        {entry("GOODS_SKU", "ADD", with(with(goods, "cId", 702), "price", 12.99)), nullptr},
        // A table of an area the station never got stays on the floor.
        {entry("RESTAURANT_TABLE", "ADD",
               {{"cUid", 404}, {"cAreaUid", 309}, {"tableNumber", "C1"}}),
         nullptr},
    };
    // All cases go out in one array and are reported in the same order, which is why item i
    // answers case i.
    Json entries = Json::array();
    for (const Case &c : cases)
        entries.push_back(c.entry);
    server->appendPushLogs(entries);

    pull();
    EXPECT_EQ(state().lastError, std::nullopt);
    const std::vector<Json> items = callbackItems();
    ASSERT_EQ(items.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        // Names the entry in a failure message, since the index alone says little in a list this
        // long.
        SCOPED_TRACE(dumpJson(cases[i].entry));
        if (cases[i].refusedField) {
            EXPECT_EQ(items[i]["success"], false);
            // The message must name the very field that was wrong, so an entry refused for another
            // reason fails the case.
            EXPECT_EQ(items[i].value("message", std::string()),
                      std::string("推送字段 ") + cases[i].refusedField + " 的值不合法");
        } else {
            // The id is copied from the item itself and so always matches. What is compared is the
            // rest: success is true and there is no message.
            EXPECT_EQ(items[i], (Json{{"logId", items[i]["logId"]}, {"success", true}}));
        }
    }

    EXPECT_EQ(countOf(d, "SELECT COUNT(*) FROM restaurantArea WHERE name = '包间'"), 1);
    EXPECT_EQ(countOf(d, "SELECT COUNT(*) FROM category WHERE name = '主食'"), 1);
    EXPECT_EQ(countOf(d, "SELECT COUNT(*) FROM product WHERE uId = 700 AND name = '白米饭' AND "
                         "sellPrice = 9.5 AND customerPrice = 9.5"),
              1)
        << "a price left out keeps the stored one";
    // 3.125 is 25/8 and exact in binary, so an equality test in SQL is reliable here.
    EXPECT_EQ(countOf(d, "SELECT COUNT(*) FROM product WHERE uId = 700 AND buyPrice = 3.125"), 1);
    EXPECT_EQ(countOf(d, "SELECT COUNT(*) FROM product WHERE uId = 701"), 0);
    EXPECT_EQ(countOf(d, "SELECT COUNT(*) FROM restaurantTable WHERE uId IN (403, 405, 406)"), 0);
    EXPECT_EQ(countOf(d, "SELECT COUNT(*) FROM category WHERE uId = 13"), 0);
    // Neither "x" nor 1.5 replaced the stored place, nor was 1.5 rounded to a whole number.
    EXPECT_EQ(countOf(d, "SELECT categoryOrder FROM category WHERE uId = 11"), 1);

    // The floor and the menu still show every area, table, category and dish.
    const std::vector<FloorArea> areas = container->read(floorAreasProvider);
    // Area 309 has no row of its own. Table 404 names it, and the provider makes up an area with a
    // name from the id, so the table has somewhere to be shown.
    EXPECT_EQ(areas, (std::vector<FloorArea>{{"301", "包间"}, {"309", "区域309"}}));
    // Tables 401 and 402 from the start and 404 from the last case; 403, 405 and 406 were refused.
    EXPECT_EQ(container->read(floorTablesProvider).size(), 3u);
    ASSERT_EQ(container->read(categoriesProvider).size(), 1u);
    EXPECT_EQ(container->read(categoriesProvider).front().name, QStringLiteral("主食"));
    std::vector<std::pair<QString, std::int64_t>> dishes;
    for (const MenuProduct &p : container->read(productsProvider))
        dishes.emplace_back(p.name, p.priceCents);
    // Prices reach the screens in cents: the stored 9.5 becomes 950, and 12.99, which a double
    // holds only nearly, becomes exactly 1299 and not 1298.
    EXPECT_EQ(dishes,
              (std::vector<std::pair<QString, std::int64_t>>{{"白米饭", 950}, {"米饭", 1299}}));

    // The cashier keeps the PIN the edit left out, and an empty one never signs in.
    const std::vector<StaffMember> staff = container->read(staffListProvider);
    ASSERT_EQ(staff.size(), 1u);
    EXPECT_EQ(staff.front().name, QStringLiteral("老王"));
    EXPECT_TRUE(
        matchesStaffCredentials(staff.front(), QStringLiteral("013"), QStringLiteral("8642")));
    EXPECT_FALSE(matchesStaffCredentials(staff.front(), QStringLiteral("013"), QString()));
}

TEST_F(PushLogPollerTest, RowsTheScreensCannotShowKeepWhatHangsOnThem)
{
    // What an earlier build let a careless entry write: an area and a category without a name,
    // a dish of a category the station never got, and a category switched off.
    Database &d = db.db();
    d.exec("INSERT INTO restaurantArea (uId, name, userId) VALUES (301, NULL, 880001)");
    d.exec("INSERT INTO restaurantTable (uId, restaurantAreaUId, number, name, enable) VALUES "
           "(401, 301, 'B1', 'B1', 1)");
    d.exec("INSERT INTO category (uId, userId, name, enable) VALUES (11, 880001, NULL, 1), "
           "(13, 880001, '停售', 0)");
    d.exec("INSERT INTO product (uId, userId, name, sellPrice, enable, categoryUId) VALUES "
           "(700, 880001, '米饭', 2, 1, 11), (701, 880001, '面条', 3, 1, 12), "
           "(702, 880001, '旧菜', 4, 1, 13)");
    test::LoggedLines log;
    refreshStoreDataFromDb(*container, merchant);
    EXPECT_EQ(container->read(floorAreasProvider), (std::vector<FloorArea>{{"301", "区域301"}}));
    EXPECT_EQ(container->read(floorTablesProvider).size(), 1u);
    std::vector<QString> categories;
    for (const MenuCategory &c : container->read(categoriesProvider))
        categories.push_back(c.id + u' ' + c.name);
    EXPECT_EQ(categories, (std::vector<QString>{"11 分类11", "12 分类12"}))
        << "a category switched off gets no stand-in";
    EXPECT_EQ(log.count(QStringLiteral("[store] skipped a row of restaurantArea - 301")), 1);
    EXPECT_EQ(log.count(QStringLiteral("[store] skipped a row of category - 11")), 1);
}

// One pull is bounded, so a long backlog can't hold it for ever. With one entry per batch, 55
// entries would need 55 rounds; the pull stops after 50 fetches and leaves 51 to 55 to the next
// one.
TEST_F(PushLogPollerTest, APullEndsAfterFiftyRounds)
{
    server->setPushBatchSize(1);
    Json many = Json::array();
    for (int i = 0; i < 55; ++i)
        many.push_back(entry("SHOP", "EDIT", {{"rapiCashierPrint", i + 1}}));
    server->appendPushLogs(many);
    pull();
    EXPECT_EQ(state().lastCount, 50);
    // Exactly 50: the bound ends the pull, so the usual last fetch that finds nothing is not made.
    EXPECT_EQ(requestsTo(kPushLogsPath).size(), 50u);
    EXPECT_EQ(entryWithId(51).status, PushLogEntry::Status::pending);
}

TEST_F(PushLogPollerTest, PullsThatCannotOrMustNotReachTheCloud)
{
    // A signature the back office does not accept ends the pull with its answer.
    {
        // The container is not rebuilt in this block. The changed token takes effect because the
        // pull goes by the session stored in the database.
        DeviceSession session = *loadDeviceSession(db.repo());
        session.merchant->accessToken = QStringLiteral("stale-token");
        persistSession(db.repo(), session);
        pull();
        EXPECT_EQ(state().lastError,
                  QStringLiteral("Bad state: 拉取推送日志失败：签名校验失败或未登录"));
        EXPECT_FALSE(state().running);
    }
    // Before the first store download the cloud is never called.
    {
        DeviceSession session = *loadDeviceSession(db.repo());
        session.lastSyncedAt.reset();
        persistSession(db.repo(), session);
        server->clearRequests();
        makeContainer(true);
        pull();
        EXPECT_TRUE(server->requests().empty());
        // Equal to a fresh state: a station without a download is not in error, it just has
        // nothing to do yet.
        EXPECT_EQ(state(), PushLogPullState{});
    }
    // Without cloud settings every tick keeps the settings' message and sends nothing.
    {
        DeviceSession session = *loadDeviceSession(db.repo());
        // The last sync is put back, so that the missing settings are the one thing left that can
        // stop the pull.
        session.lastSyncedAt = DateTime::local(2025, 6, 1, 9, 0);
        persistSession(db.repo(), session);
        makeContainer(false);
        pull();
        pull();
        EXPECT_TRUE(server->requests().empty());
        ASSERT_TRUE(state().lastError);
        // The message names the variable to set, which is what someone at the station needs to
        // know.
        EXPECT_NE(state().lastError->indexOf(QStringLiteral("VAVARE_CLOUD_BASE_URL")), -1)
            << state().lastError->toStdString();
        // A pull that never got through leaves no time behind, so the screens cannot take it for a
        // successful one.
        EXPECT_FALSE(state().lastTime);
        EXPECT_FALSE(state().running);
    }
}

// The merchant signs in at a second station of the store: the first keeps pulling with its own
// sign-in, and so does the second. Pulls that then keep failing count, and say what to do.
TEST_F(PushLogPollerTest, EverySignInOfTheStorePullsAndPullsThatKeepFailingSayWhatToDo)
{
    // Signs in to the same store again and gets a token of its own. The fixture's merchant keeps
    // the first token, which must still be accepted.
    const MerchantAccount second = signIn();
    ASSERT_NE(second.accessToken, merchant.accessToken);
    pull();
    EXPECT_EQ(state().lastError, std::nullopt);
    EXPECT_EQ(state().failedPulls, 0);
    {
        // Stores the second sign-in to pull with it once, then puts the first one back for the
        // rest of the test. A new container is built each time, so nothing kept from the other
        // sign-in plays a part.
        DeviceSession session = *loadDeviceSession(db.repo());
        session.merchant = second;
        persistSession(db.repo(), session);
        makeContainer(true);
        pull();
        EXPECT_EQ(state().lastError, std::nullopt);
        session.merchant = merchant;
        persistSession(db.repo(), session);
        makeContainer(true);
    }
    EXPECT_EQ(requestsTo(kPushLogsPath).size(), 2u);
    for (const ReceivedRequest *fetch : requestsTo(kPushLogsPath))
        EXPECT_TRUE(fetch->signatureValid);

    // A way to make pulls fail, with the error and the advice that should follow from it.
    struct Case
    {
        const char *name;
        std::function<void()> breakIt;
        QString error;
        QString advice;
    };
    const std::vector<Case> cases = {
        {"the back office restarted and knows no sign-in", [this] { server->forgetSignIns(); },
         QStringLiteral("Bad state: 拉取推送日志失败：签名校验失败或未登录"),
         QStringLiteral("请在员工登录页点「退出商户账号」，再用商户账号重新登录本机")},
        {"the back office fails",
         [this] {
             // This fault does not wear off after one request: it fails every fetch of the inner
             // loop until clearFaults() lifts it.
             server->addFault(
                 Fault{FaultKind::http500, QString::fromLatin1(kPushLogsPath), {}, 0, -1});
         },
         QStringLiteral("云端请求失败：HTTP 500"),
         QStringLiteral("请检查本机网络，以及能否连上云端后台")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.breakIt();
        // Error and advice are there from the first failure, but the notice stays empty until the
        // count reaches kFailuresTold, so the loop's last round is the first with a text. A single
        // dropped connection thus disturbs no one.
        for (std::int64_t failed = 1; failed <= PushLogPoller::kFailuresTold; ++failed) {
            pull();
            EXPECT_EQ(state().lastError, c.error);
            EXPECT_EQ(state().advice, c.advice);
            EXPECT_EQ(state().failedPulls, failed);
            EXPECT_EQ(pushFailureNotice(state()).isEmpty(), failed < PushLogPoller::kFailuresTold);
        }
        // The advice comes before the cause, so a narrow window still shows it.
        EXPECT_TRUE(pushFailureNotice(state()).contains(c.advice + QStringLiteral("。原因：")))
            << pushFailureNotice(state()).toStdString();

        // Signed in again, the back office up again: the next pull gets through.
        server->clearFaults();
        // The new sign-in has to be stored as well, since the pull takes its token from the
        // session in the database. After forgetSignIns() the old token would go on failing.
        merchant = signIn();
        DeviceSession session = *loadDeviceSession(db.repo());
        session.merchant = merchant;
        persistSession(db.repo(), session);
        pull();
        EXPECT_EQ(state().lastError, std::nullopt);
        EXPECT_EQ(state().advice, std::nullopt);
        // One success sets the count back to 0, which is also why the next case can start counting
        // from 1.
        EXPECT_EQ(state().failedPulls, 0);
        EXPECT_TRUE(pushFailureNotice(state()).isEmpty());
    }
}

TEST_F(PushLogPollerTest, PullsFiveSecondsAfterStartThenEveryMinuteAndNeverAfterDispose)
{
    // Holds back the answer to the first fetch, so that its pull is still running when the tick at
    // 60000 comes. It applies to one request; the later fetches are answered at once.
    server->addFault(Fault{FaultKind::delay, QString::fromLatin1(kPushLogsPath), {}, 0, 1, 200});
    // Reading the provider builds the poller, and that arms the timers. Without this line the
    // schedule would stay empty.
    container->read(pushLogPollerProvider);
    const auto fetches = [this] { return requestsTo(kPushLogsPath).size(); };
    // The schedule's time and the network's are separate: advanceTo() only starts a pull, and the
    // answer comes in real time through the event loop, so each pull has to be waited for.
    const auto settle = [this] {
        ASSERT_TRUE(test::waitUntil([this] { return !state().running; }));
    };

    schedule->advanceTo(4999);
    EXPECT_EQ(fetches(), 0u);
    schedule->advanceTo(5000);
    // Makes sure the delay really holds the pull open; otherwise the tick at 60000 would find it
    // finished and the test would show nothing.
    ASSERT_TRUE(state().running);
    // A tick that finds the pull still running is dropped, not queued.
    schedule->advanceTo(60000);
    settle();
    // Two ticks have fired, at 5000 and at 60000, and there was one fetch.
    EXPECT_EQ(fetches(), 1u);
    schedule->advanceTo(119999);
    EXPECT_EQ(fetches(), 1u);
    // The periodic ticks are counted from the start of the poller and not from its first pull, so
    // they fall on 60000, 120000 and 180000 and not on 65000.
    schedule->advanceTo(120000);
    settle();
    EXPECT_EQ(fetches(), 2u);
    schedule->advanceTo(180000);
    settle();
    EXPECT_EQ(fetches(), 3u);

    // From here on state() must not be used, as it reads from the container. The schedule and the
    // server live on and show what the poller left behind.
    container.reset();
    EXPECT_TRUE(schedule->stopped);
    // Nothing is left that could fetch: the timers were stopped and their work let go.
    EXPECT_FALSE(schedule->periodic);
    EXPECT_FALSE(schedule->once);
    // Seven more ticks, from 240000 to 600000, would fall into this span if the periodic timer
    // were still alive.
    schedule->advanceTo(600000);
    EXPECT_EQ(fetches(), 3u);
}

namespace {

// A Qt message handler is a plain function and cannot capture anything, so the lines go into a
// variable outside the test. It is cleared before use.
std::vector<QString> s_logged;

void keepLogged(QtMsgType, const QMessageLogContext &, const QString &message)
{
    s_logged.push_back(message);
}

} // namespace

TEST_F(PushLogPollerTest, AnAnswerOverTheBoundIsKeptAsTheErrorSaidOnceAndTheBackOfficeSplitsIt)
{
    // Five entries of 14 MB: together over the 64 MB a station takes in one answer.
    Json big = Json::array();
    // Five times 14 MB is 70 MB, so no single entry is over the bound but the answer that holds
    // them together is.
    for (int i = 0; i < 5; ++i)
        big.push_back(
            entry("SHOP", "EDIT",
                  {{"rapiCashierPrint", i + 1}, {"note", std::string(14 * 1024 * 1024, 'x')}}));
    server->appendPushLogs(big);

    // Lifts the server's own limit, so that it puts all five into one answer as a back office
    // without such a limit would.
    server->setPushAnswerBytes(std::numeric_limits<std::size_t>::max());
    s_logged.clear();
    QtMessageHandler previous = qInstallMessageHandler(keepLogged);
    pull();
    pull();
    // The old handler is put back before the first ASSERT, because a failing ASSERT leaves the
    // test at once and would leave this one installed.
    qInstallMessageHandler(previous);
    ASSERT_TRUE(state().lastError);
    // The answer is given up as a whole and nothing of it is applied, so the entries are still
    // there for the pull below.
    EXPECT_EQ(state().lastCount, 0);
    // Two pulls failed in the same way. The error stays in the state after both, but the log gets
    // one line for it and would not fill up at one line a minute.
    const auto said = std::count_if(s_logged.begin(), s_logged.end(), [](const QString &line) {
        return line.startsWith(QStringLiteral("[push-log] 推送同步失败："));
    });
    EXPECT_EQ(said, 1) << "the same cause is said once";

    // The local back office hands out at most 4 MB of entries at a time.
    server->setPushAnswerBytes(4 * 1024 * 1024);
    server->clearRequests();
    pull();
    EXPECT_EQ(state().lastError, std::nullopt);
    EXPECT_EQ(state().lastCount, 5);
    // Each entry is larger than the 4 MB limit by itself and is sent all the same, alone in its
    // answer. Were it held back, it would block the log for good. Five answers and the empty one
    // make six fetches.
    EXPECT_EQ(requestsTo(kPushLogsPath).size(), 6u) << "one entry per answer, then none";
}

namespace {

// One station of the store as the push log sees it: a database, a device number and a sign-in
// of its own at the local back office, and a poller whose timers never fire by themselves.
struct PullingStation
{
    // Signs in, stores the session and only then builds the container, so that the first pull
    // finds a complete station. The same device number goes into the preferences and the HTTP
    // client, because the back office keeps its records by that number.
    PullingStation(const BackOfficeServer &server, const QString &deviceNumber)
    {
        prefs->setString(QLatin1String(config::kDeviceNumber), deviceNumber);
        const CloudSettings settings{server.baseUrl(), QString::fromLatin1(test::kTestApiKey)};
        auto cloud = std::make_shared<CloudHttpClient>(settings, deviceNumber);
        auto service = std::make_shared<BackOfficeService>(cloud);
        const MerchantAccount merchant = test::runTask(
            service->merchantSignIn(QStringLiteral("boss@shop"), QStringLiteral("s3cret")));
        // The session claims a finished download that never took place, which is enough for the
        // poller to run.
        persistSyncedSession(db.repo(), merchant, NodeRole::client);
        // The category under its old name, as the station would have it before the change.
        // Renaming this row is how a test sees that an entry arrived.
        db.db().exec("INSERT INTO category (uId, userId, name, enable, categoryOrder) VALUES "
                     "(10, 0, '凉菜', 1, 1)");
        // Just the override holds this schedule. Nobody advances it, so this station pulls when
        // pull() is called and at no other time.
        auto schedule = std::make_shared<ManualSchedule>();
        container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            posDatabaseProvider.overrideWithValue(db.database),
            sharedPreferencesProvider.overrideWithValue(prefs),
            pushLogPollerProvider.overrideWith([schedule](Ref &ref) {
                return std::make_shared<PushLogPoller>(ref, std::make_unique<ManualTimers>(schedule));
            }),
            cloudSettingsProvider.overrideWithValue(settings),
        });
    }

    // Entries applied by one pull.
    std::int64_t pull()
    {
        test::runTask(container->notifier(pushLogPollerProvider).pullPushLogs());
        const PushLogPullState &state = container->read(pushLogPollerProvider);
        // Checked here so that a pull that failed can't pass for one that found nothing: both
        // would return 0.
        EXPECT_EQ(state.lastError, std::nullopt);
        return state.lastCount;
    }

    QString categoryName()
    {
        Statement st = db.db().prepare("SELECT name FROM category WHERE uId = 10");
        return st.step() ? st.textAt(0).value_or(QString()) : QString();
    }

    // Declared before the container and so destroyed after it; the providers use the database to
    // the end.
    test::StoreTestDatabase db;
    std::shared_ptr<PreferencesStore> prefs = std::make_shared<MemoryPreferencesStore>();
    std::unique_ptr<ProviderContainer> container;
};

// The records of one entry: for the station of each, who reported it, or "-" while it is still
// to be pulled.
std::map<std::string, std::string> recordsOf(const BackOfficeServer &server,
                                             const std::vector<PushLogEntry> &reported,
                                             std::int64_t id)
{
    std::map<std::string, std::string> out;
    for (const PushLogEntry &e : server.pushLog())
        if (e.id == Json(id))
            out[e.machineCode.toStdString()] = "-";
    // Runs after the pending records and overwrites a "-" for the same station. A record reported
    // as failed is left out, so a station that refused the change is missing from the map and the
    // comparison fails.
    for (const PushLogEntry &e : reported)
        if (e.id == Json(id) && e.status == PushLogEntry::Status::reported)
            out[e.machineCode.toStdString()] = e.reportedBy.toStdString();
    return out;
}

} // namespace

// A change the merchant makes in the back office reaches every station of the store, the ones
// that sign in while it is still on its way included; each applies and reports its own record.
// One meant for a station reaches that one alone, and one every station has reported is not
// handed to a station that signs in afterwards.
TEST(PushLogStations, AChangeForTheStoreReachesEveryStationAndEachReportsItsOwn)
{
    BackOfficeServer server(test::smallStore(), QString::fromLatin1(test::kTestApiKey));
    std::vector<PushLogEntry> reported;
    // Connected before the server listens, so no report is missed. The record is copied, as it
    // leaves the server's list once it has been reported.
    QObject::connect(&server, &BackOfficeServer::pushLogReported, &server,
                     [&reported](const PushLogEntry &record) { reported.push_back(record); });
    // Port 0 lets the system choose a free one, so tests can run side by side. The stations take
    // the address from baseUrl() and must therefore be made after this.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    PullingStation host(server, QStringLiteral("dev-host"));
    PullingStation first(server, QStringLiteral("dev-client-1"));

    // Through the back office's own operation, as the demo's command sends it.
    const auto append = [&server](const Json &entry) {
        // Sends the entry over HTTP, so the server's own handling decides which stations get a
        // record. One entry gives one id, which the records of all its stations share.
        HttpRequest request;
        request.url = server.baseUrl() + QStringLiteral("admin/push-log");
        request.headers = {{"apiKey", test::kTestApiKey}, {"Content-Type", "application/json"}};
        request.body = QByteArray::fromStdString(dumpJson(entry));
        HttpClient http;
        const HttpResponse response = test::runTask(http.exchange(std::move(request)));
        const Json answer = parseJson(response.body.toStdString());
        EXPECT_EQ(answer.value("success", Json()), Json(true)) << response.body.toStdString();
        return answer["ids"][0].get<std::int64_t>();
    };
    const Json rename = {{"type", "SHOP_CATEGORY"},
                         {"operate", "EDIT"},
                         {"body", {{"cId", 10}, {"shopCatName", "凉菜（新）"}, {"sort", 1}}}};
    // No machineCode, so both stations signed in by now get a record, and only the host fetches
    // its own before the next station appears.
    const std::int64_t renamed = append(rename);
    EXPECT_EQ(host.pull(), 1);
    EXPECT_EQ(host.categoryName(), QStringLiteral("凉菜（新）"));

    // Signed in after the change, while the first client has still to report it: this one is
    // handed the category as it now is, under the change's id.
    PullingStation second(server, QStringLiteral("dev-client-2"));
    EXPECT_EQ(first.pull(), 1);
    EXPECT_EQ(second.pull(), 1);
    EXPECT_EQ(host.pull(), 0) << "each station applies it once";
    for (PullingStation *s : {&first, &second})
        EXPECT_EQ(s->categoryName(), QStringLiteral("凉菜（新）"));
    // One id with three records, each reported by the station it was made for and none by another
    // in its place.
    EXPECT_EQ(recordsOf(server, reported, renamed),
              (std::map<std::string, std::string>{{"dev-host", "dev-host"},
                                                  {"dev-client-1", "dev-client-1"},
                                                  {"dev-client-2", "dev-client-2"}}));

    // Meant for one station.
    Json forOne = rename;
    // A name of its own, so that a station that got this entry by mistake would show it.
    forOne["body"]["shopCatName"] = "冷盘";
    forOne["machineCode"] = "dev-client-1";
    const std::int64_t only = append(forOne);
    // The other two are asked first: while the entry is still pending they must not be handed it
    // or use it up.
    EXPECT_EQ(host.pull(), 0);
    EXPECT_EQ(second.pull(), 0);
    EXPECT_EQ(first.pull(), 1);
    EXPECT_EQ(first.categoryName(), QStringLiteral("冷盘"));
    EXPECT_EQ(host.categoryName(), QStringLiteral("凉菜（新）"));
    EXPECT_EQ(recordsOf(server, reported, only),
              (std::map<std::string, std::string>{{"dev-client-1", "dev-client-1"}}));

    // Reported by every station it was for: a station signed in now is handed the category as
    // the back office now has it, and nothing of the change meant for one station.
    PullingStation late(server, QStringLiteral("dev-client-3"));
    // Counts one, the category as it stands for the whole store. The name below shows that it is
    // not 冷盘, which was meant for another station.
    EXPECT_EQ(late.pull(), 1);
    EXPECT_EQ(late.categoryName(), QStringLiteral("凉菜（新）"));
    // The three earlier records and the one just made for this station, under the same id.
    EXPECT_EQ(recordsOf(server, reported, renamed).size(), 4u);
    EXPECT_EQ(recordsOf(server, reported, only).size(), 1u);
}

namespace {

// A station of the store as a merchant's sign-in makes it: signed in to the local back office
// under its device number, the store downloaded into its own database, and a poller whose timers
// never fire by themselves.
struct SyncedStation
{
    // Goes the way of a real station: the container is built first, since sign-in and download use
    // its providers, then the session is stored and the store downloaded. Nothing is put into the
    // tables by hand, so what store() shows came from the back office.
    SyncedStation(const BackOfficeServer &server, const QString &deviceNumber)
    {
        prefs->setString(QLatin1String(config::kDeviceNumber), deviceNumber);
        auto schedule = std::make_shared<ManualSchedule>();
        container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            posDatabaseProvider.overrideWithValue(db.database),
            sharedPreferencesProvider.overrideWithValue(prefs),
            clockSourceProvider.overrideWithValue(
                std::make_shared<ManualClock>(DateTime::local(2025, 6, 1, 10, 30))),
            pushLogPollerProvider.overrideWith([schedule](Ref &ref) {
                return std::make_shared<PushLogPoller>(ref,
                                                       std::make_unique<ManualTimers>(schedule));
            }),
            cloudSettingsProvider.overrideWithValue(
                CloudSettings{server.baseUrl(), QString::fromLatin1(test::kTestApiKey)}),
        });
        const MerchantAccount merchant = test::runTask(
            container->read(backOfficeServiceProvider)
                ->merchantSignIn(QStringLiteral("boss@shop"), QStringLiteral("s3cret")));
        // No time of a last sync is set. The download has to supply it through setSession below,
        // or the poller would never call the cloud.
        session.merchant = merchant;
        session.store = StoreRef{merchant.id, merchant.name, merchant.id};
        session.role = NodeRole::client;
        persistSession(db.repo(), session);
        StoreSyncHooks hooks;
        hooks.currentSession = [this] { return session; };
        // Writes to both places, as each has a reader: the poller goes by the session in the
        // database, and the sync asks for the member through currentSession.
        hooks.setSession = [this](const DeviceSession &s) {
            persistSession(db.repo(), s);
            session = s;
        };
        hooks.setCurrentIds = [](const QString &, std::int64_t) {};
        // An empty text means that the download succeeded. The pulls that follow make no sense
        // without it.
        EXPECT_EQ(test::failureOf(syncStoreData(*container, hooks, {})), "");
    }

    // Entries applied by one pull.
    std::int64_t pull()
    {
        test::runTask(container->notifier(pushLogPollerProvider).pullPushLogs());
        const PushLogPullState &state = container->read(pushLogPollerProvider);
        EXPECT_EQ(state.lastError, std::nullopt);
        return state.lastCount;
    }

    // What its screens and its kitchen have of the store, one line each.
    std::vector<QString> store()
    {
        // Plain lines, so that two stations can be compared with one ==. The order counts too, so
        // both have to list dishes and tables in the same sequence.
        std::vector<QString> out;
        for (const MenuProduct &p : container->read(productsProvider))
            out.push_back(QStringLiteral("dish %1 %2 at %3").arg(p.id, p.name).arg(p.priceCents));
        for (const FloorTable &t : container->read(floorTablesProvider))
            out.push_back(QStringLiteral("table %1 %2@%3").arg(t.id, t.name, t.areaId));
        // Printers are read from the tables themselves. A dish without a printer gives no line, so
        // this part shows just what the push log set.
        Statement kitchen = db.db().prepare(
            "SELECT 'printer ' || name FROM userPrinterEx UNION ALL SELECT 'dish ' || uId || "
            "' prints at ' || printer FROM product WHERE printer IS NOT NULL AND printer <> ''");
        while (kitchen.step())
            out.push_back(kitchen.textAt(0).value_or(QString()));
        return out;
    }

    test::StoreTestDatabase db;
    std::shared_ptr<PreferencesStore> prefs = std::make_shared<MemoryPreferencesStore>();
    std::unique_ptr<ProviderContainer> container;
    DeviceSession session;
};

} // namespace

// The back office's changes for the store change the store it hands out: a station that signs
// in after the others applied them, and one whose database was wiped and that signs in again
// under its device number while another has still to pull them, start from the store as it now
// is: the renamed dish, the new table, and the printer that only the push log brings.
TEST(PushLogStations, AStationThatSignsInLaterOrAfreshStartsFromTheStoreAsItNowIs)
{
    // The two entries are in the file before the server starts, so they are waiting for every
    // station that signs in. The edit sends dish 100 to the printer by its name.
    StoreFile file = test::smallStore();
    file.pushLogs.push_back(PushLogEntry::fromJson(entry(
        "USER_PRINTER", "ADD",
        {{"userPrinterId", 1}, {"sellerId", 880001}, {"printerName", "厨房"}, {"printType", 0}})));
    file.pushLogs.push_back(PushLogEntry::fromJson(entry("GOODS_SKU", "EDIT",
                                                         {{"cId", 100},
                                                          {"skuId", "100"},
                                                          {"sellerId", 880001},
                                                          {"goodsName", "菜0"},
                                                          {"price", 12.99},
                                                          {"printer", "厨房"}})));
    BackOfficeServer server(std::move(file), QString::fromLatin1(test::kTestApiKey));
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));

    // Held by pointer, so that a single station can be destroyed later, its database with it,
    // while the others stay in place.
    std::vector<std::unique_ptr<SyncedStation>> stations;
    for (const char *device : {"dev-1", "dev-2", "dev-3"}) {
        stations.push_back(std::make_unique<SyncedStation>(server, QString::fromLatin1(device)));
        EXPECT_EQ(stations.back()->pull(), 2) << device;
    }
    const std::vector<QString> before = stations[0]->store();
    ASSERT_NE(std::find(before.begin(), before.end(), QStringLiteral("printer 厨房")),
              before.end());

    // Named for no station, so both changes go to the whole store. The dish's edit gives only its
    // new name.
    server.appendPushLogs(Json::array({
        entry("GOODS_SKU", "EDIT", {{"cId", 100}, {"goodsName", "菜0（新）"}}),
        entry("RESTAURANT_TABLE", "ADD",
              {{"cUid", 499},
               {"cAreaUid", 301},
               {"tableNumber", "V06"},
               {"tableName", "V06"},
               {"status", 1},
               {"tableOrder", 9},
               {"seatingQuantity", 4}}),
    }));
    // The third station is left out on purpose: its two records stay pending until the end, so the
    // log is not empty while others sign in.
    EXPECT_EQ(stations[0]->pull(), 2);
    EXPECT_EQ(stations[1]->pull(), 2);
    const std::vector<QString> now = stations[0]->store();
    // 1299 comes from the earlier edit with 12.99, since the latest one named no price.
    EXPECT_NE(std::find(now.begin(), now.end(), QStringLiteral("dish 100 菜0（新） at 1299")),
              now.end());
    EXPECT_NE(std::find(now.begin(), now.end(), QStringLiteral("table 499 V06@301")), now.end());

    SyncedStation later(server, QStringLiteral("dev-4"));
    later.pull();
    // Compared with the first station, which got there by download and two pulls. A newcomer must
    // end up with the same store, whatever part of it came by download and whatever part by its
    // own pull.
    EXPECT_EQ(later.store(), now) << "a station signed in after the change";
    // The first station's data folder wiped, while the third has the change still to pull.
    stations[0].reset();
    // The same device number but an empty database. The back office has already had this device's
    // reports, and must not conclude from them that the station still has the data.
    SyncedStation afresh(server, QStringLiteral("dev-1"));
    afresh.pull();
    EXPECT_EQ(afresh.store(), now) << "a station signed in again with a fresh database";
    // Its records were neither used up nor doubled by the two stations that signed in meanwhile.
    EXPECT_EQ(stations[2]->pull(), 2);
    EXPECT_EQ(stations[2]->store(), now);
    // Its first pull took everything meant for it, and the later sign-in of another station gave
    // it nothing new.
    EXPECT_EQ(later.pull(), 0);
    EXPECT_TRUE(server.pushLog().empty()) << "every station has reported what it was handed";
}
