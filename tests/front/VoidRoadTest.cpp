/*
 * Voids whole table orders against a loopback host and checks that host, station and local
 * database agree afterwards. A test opens a table on the host and mirrors it locally, then voids
 * it through the page's dialog or by calling voidTableOrder. It then compares the host's open
 * orders, the station's ticket, the queued add-ons, the audit rows and the void journal. The
 * failure tests break this path at one point, such as a refusal, a stopped host, lost answers or
 * an aborted insert. Most of them then run resolveVoidJournal, which has to settle the journal row
 * left behind with one audit row or none.
 */
#include "LinkedStationSupport.h"

#include "station/core/Sqlite.h"
#include "station/front/HostActionJournal.h"
#include "station/front/OfflineOrderList.h"
#include "station/front/TicketWriter.h"
#include "station/front/VoidOrderLog.h"
#include "station/front/VoidRoad.h"
#include "station/front/ui/TablePage.h"
#include "station/front/ui/TableVoid.h"
#include "station/front/ui/VoidConfirmDialog.h"
#include "tests/support/TapSupport.h"
#include "station/hostlink/FrameCodec.h"
#include "station/hostlink/HostBaseUrlNotifier.h"
#include "station/hostlink/HostOrderGateway.h"
#include "station/hostlink/TableOrderStore.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <set>

using namespace station;
using namespace station::test;

namespace {

// Passes the link on to the host (LinkRelay), and loses the host's answers to void requests
// while told to: the host has acted on them, the station never hears so, nor anything after
// them on that connection, which breaks there.
class ReplyDroppingRelay
{
public:
    explicit ReplyDroppingRelay(int hostPort) : m_relay(hostPort)
    {
        m_relay.standInForHost(testStoreKey(), QStringLiteral("7"));
        // The filter captures this object's address, so the relay must stay where it was built for
        // as long as frames pass through it.
        m_relay.filter = [this](const LinkRelay::WireFrame &f) { return pass(f); };
    }
    QString url() const { return m_relay.url(); }

    // Counts down with each lost answer; at zero, answers pass again. Tests set it after opening
    // the table, just before the void.
    int voidRepliesToDrop = 0;
    // Lets a test prove that the void was really sent and answered that many times, not merely
    // that the result looks right.
    int droppedReplies = 0;

private:
    // Returns what is to be forwarded: the frame's own bytes unchanged, or an empty list to lose
    // it.
    std::vector<QByteArray> pass(const LinkRelay::WireFrame &f)
    {
        // A body that is not a JSON object has no fields to look at, so the frame goes on
        // untouched.
        if (!f.body.is_object())
            return {f.bytes};
        const std::int64_t sequence = jsonInt64Or(f.body, "sequence", -1);
        if (f.way == LinkRelay::Way::toHost) {
            // Requests are noted on their way out because the answer is recognised only by its
            // sequence. A void sent with sequence 7 puts 7 in the set, and a later host frame with
            // command 141 and sequence 7 counts as its answer.
            if (jsonInt64Or(f.body, "actionType", 0) == 2006)
                m_voidSequences.insert(sequence);
            return {f.bytes};
        }
        // Both conditions are needed: the command alone would also match answers to other actions,
        // such as the opening of the table.
        const bool voidReply =
            jsonInt64Or(f.body, "command", 0) == 141 && m_voidSequences.count(sequence) > 0;
        if (voidReply && voidRepliesToDrop > 0) {
            --voidRepliesToDrop;
            ++droppedReplies;
            m_relay.cut(f.connection);
            return {};
        }
        return {f.bytes};
    }

    LinkRelay m_relay;
    // Only grows; entries are not removed once answered. It lives as long as the relay, which the
    // test builds afresh for each round.
    std::set<std::int64_t> m_voidSequences;
};

// One row of kavVoidOrderLog. The optional fields keep a null column apart from an empty text,
// which the tests compare against std::nullopt.
struct AuditRow
{
    QString voidKey;
    std::int64_t userId = 0;
    std::int64_t cashierUid = 0;
    std::optional<QString> cashierName;
    QString tableId;
    QString tableName;
    QString linesJson;
    std::int64_t itemCount = 0;
    std::int64_t amountCents = 0;
    std::optional<QString> remark;
    QString createdAt;
};

std::vector<AuditRow> auditRows(StationFixture &station)
{
    // Creates the table where no void has been logged yet, so that a test expecting no audit gets
    // an empty list instead of an SQL error about a missing table.
    VoidOrderLog(station.database).ensureVoidLogTable();
    Statement q = station.db().prepare("SELECT * FROM kavVoidOrderLog ORDER BY voidKey");
    std::vector<AuditRow> rows;
    while (q.step()) {
        // The values fill AuditRow by position, so their order must follow the order of its
        // fields. The dereferenced columns are required to be non-null; only cashierName and
        // remark may be null.
        rows.push_back({*q.text("voidKey"), *q.int64("userId"), *q.int64("cashierUid"),
                        q.text("cashierName"), *q.text("tableId"), *q.text("tableName"),
                        *q.text("linesJson"), *q.int64("itemCount"), *q.int64("amountCents"),
                        q.text("remark"), *q.text("createdAt")});
    }
    return rows;
}

std::size_t voidJournalRows(ProviderContainer &c)
{
    // Counts only void entries of the test user. A row here means a void whose outcome or local
    // part is still unsettled.
    return c.read(hostActionJournalProvider)->entries(journalKinds::kVoid, kFrontUser).size();
}

// An add-on of one 900-cent portion waiting to be sent. Callers pass a time after the table's
// opening, so that the add-on falls within the occupancy being voided.
OfflineOrder queuedAddOn(const char *requestId, const QString &tableId, const DateTime &at)
{
    OfflineOrder order;
    order.requestId = QString::fromLatin1(requestId);
    order.userId = kFrontUser;
    order.tableId = tableId;
    order.lines = {cartLine("13", "麻婆豆腐", 900, 1)};
    order.createdAt = at;
    return order;
}

// Opens the table on the host with the lines and mirrors the answer here.
OpenTableOrder openOnHost(LinkedStation &station, const QString &tableId,
                          std::vector<OrderLine> lines)
{
    SubmitOrderRequest request;
    request.tableId = tableId;
    request.userId = kFrontUser;
    request.openTable = true;
    // Must be read before the lines are moved into the request further down, since the vector's
    // content is unspecified after that.
    request.hasLines = !lines.empty();
    request.guests = 4;
    request.lines = std::move(lines);
    // The id depends on the table alone, so opening the same table twice in one test would send
    // the same id again.
    request.requestId = QStringLiteral("open-") + tableId;
    request.deviceId = QStringLiteral("dev");
    OpenTableOrder order =
        runTask(station.container().read(hostGatewayProvider)->submitOrder(request));
    // Set here directly so that the station holds the ticket at once, without waiting for news
    // from the host; a void without a local ticket ends before it asks anything.
    station.fixture.tickets().setTicket(order);
    return order;
}

TicketMap hostOrders(LinkedStation &station)
{
    // Asks the host itself rather than the station's mirror, so a test can tell a real void from
    // one that was only shown locally.
    return runTask(station.container().read(hostGatewayProvider)->fetchOpenOrders(kFrontUser));
}

QString snackbarText(QWidget &page)
{
    QLabel *bar = nullptr;
    waitUntil([&] {
        // The condition also stores the label it finds. If the wait runs out, the pointer stays
        // null and the caller compares against an empty string, which fails the expectation
        // without a crash.
        return (bar = page.window()->findChild<QLabel *>(QStringLiteral("snackbar"))) != nullptr;
    });
    return bar ? bar->text() : QString();
}

VoidConfirmDialog *openDialog(QWidget &page)
{
    // Does not wait: null means that no dialog is up at this moment, which the tests use to check
    // that one has closed or was never asked.
    return page.window()->findChild<VoidConfirmDialog *>(QStringLiteral("voidConfirmDialog"));
}

// The dialog that has just appeared, once it takes presses.
VoidConfirmDialog *answerableDialog(QWidget &page)
{
    VoidConfirmDialog *dialog = openDialog(page);
    if (dialog) {
        EXPECT_TRUE(waitPastFreshPage(dialog));
    }
    return dialog;
}

void grab(QWidget &widget, const char *name)
{
    // The result of save is not checked, so a screenshot that cannot be written does not fail the
    // test.
    widget.grab().save(testOutputDir() + QLatin1Char('/') + QString::fromLatin1(name));
}

TEST(VoidRoad, ConfirmedOnThePageClearsTheHostAuditsAndDropsTheTablesAddOns)
{
    LoopbackHost host;
    LinkedStation station(host);
    ProviderContainer &c = station.container();
    std::vector<QString> went;
    // Navigation is only recorded. The first entry also serves as the sign that the void has
    // finished.
    station.navigation.go = [&went](const QString &l) { went.push_back(l); };
    const OpenTableOrder order = openOnHost(
        station, kT1, {cartLine("11", "宫保鸡丁", 450, 2), cartLine("12", "鱼香肉丝", 1300, 1)});
    OfflineOrderStorePtr offline = c.read(offlineOrderStoreProvider);
    // Three add-ons are queued: one pending and one failed for the voided table, and one for table
    // 102. Only the last may survive, which shows that removal goes by table and includes failed
    // entries.
    offline->writeOfflineOrder(queuedAddOn("mine-pending", kT1, order.openedAt.addSeconds(60)));
    offline->writeOfflineOrder(queuedAddOn("mine-failed", kT1, order.openedAt.addSeconds(61)));
    offline->markOfflineOrderFailed(QStringLiteral("mine-failed"), QStringLiteral("x"));
    offline->writeOfflineOrder(
        queuedAddOn("other-table", QStringLiteral("102"), order.openedAt.addSeconds(62)));
    // The add-ons were written straight to the store, so the provider's list has to be reloaded to
    // know of them.
    c.notifier(offlineOrdersProvider).reloadOfflineOrders();

    TablePage page(c, station.navigation, kT1, tableVoidHandler(c, station.navigation));
    page.resize(1100, 700);
    page.show();
    QTest::mouseClick(page.findChild<QPushButton *>(QStringLiteral("voidButton")), Qt::LeftButton);
    VoidConfirmDialog *dialog = answerableDialog(page);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("voidConfirmTitle"))->text(),
              QStringLiteral("确认撤单"));
    EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("voidConfirmMessage"))->text(),
              QStringLiteral("确定作废 A1 整单（3 "
                             "份）吗？将清台且不收款；厨房已出单需人工沟通。此操作会记入审计。"));
    grab(page, "void-confirmation.png");
    QTest::mouseClick(dialog->confirmButton(), Qt::LeftButton);
    // The click only starts the void; the host's answer needs the event loop to run, so the page
    // must still show it as under way here.
    EXPECT_TRUE(page.isVoiding());

    ASSERT_TRUE(waitUntil([&] { return !went.empty(); })) << snackbarText(page).toStdString();
    EXPECT_EQ(went.back(), QStringLiteral("/tables"));
    EXPECT_EQ(snackbarText(page), QStringLiteral("A1 已撤单"));
    EXPECT_FALSE(page.isVoiding());
    EXPECT_FALSE(station.ticket().has_value());
    EXPECT_EQ(hostOrders(station).count(kT1), 0u);

    const std::vector<AuditRow> rows = auditRows(station.fixture);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].voidKey, tableSessionKey(order));
    EXPECT_EQ(rows[0].userId, kFrontUser);
    EXPECT_EQ(rows[0].cashierUid, 12);
    EXPECT_EQ(rows[0].cashierName, std::nullopt); // no stored session
    EXPECT_EQ(rows[0].tableId, kT1);
    EXPECT_EQ(rows[0].tableName, QStringLiteral("A1"));
    // Compared as exact text, so the order of the keys and the numeric form of the prices are part
    // of what is checked.
    EXPECT_EQ(
        rows[0].linesJson.toStdString(),
        "[{\"productId\":\"11\",\"name\":\"宫保鸡丁\",\"unitPriceCents\":450,\"quantity\":2,"
        "\"kitchenStatus\":0},{\"productId\":\"12\",\"name\":\"鱼香肉丝\",\"unitPriceCents\":1300,"
        "\"quantity\":1,\"kitchenStatus\":0}]");
    // Portions are counted, not lines: 2 + 1 = 3. The amount follows from the same lines: 2 × 450
    // + 1 × 1300 = 2200 cents.
    EXPECT_EQ(rows[0].itemCount, 3);
    EXPECT_EQ(rows[0].amountCents, 2200);
    EXPECT_EQ(rows[0].remark, std::nullopt);
    EXPECT_EQ(rows[0].createdAt.toStdString(), station.fixture.clock->now().toLocal().toIsoText());
    EXPECT_FALSE(rows[0].createdAt.endsWith(QLatin1Char('Z')));

    // Read from the provider without another reload, so the void itself must have refreshed the
    // list as well as the store.
    const std::vector<OfflineOrder> left = c.read(offlineOrdersProvider);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].requestId, QStringLiteral("other-table"));
    EXPECT_EQ(voidJournalRows(c), 0u);
}

TEST(VoidRoad, CancelOrATapBesideTheDialogSendsNothing)
{
    LoopbackHost host;
    LinkedStation station(host);
    ProviderContainer &c = station.container();
    openOnHost(station, kT1, {cartLine("21", "米饭", 200, 1)});
    TablePage page(c, station.navigation, kT1, tableVoidHandler(c, station.navigation));
    page.resize(1100, 700);
    page.show();

    // Both ways out run on the same page, so the second round also shows that a cancelled question
    // leaves the button usable. The press at (5, 5) lands on the dialog widget's corner, away from
    // its buttons.
    for (bool cancel : {true, false}) {
        QTest::mouseClick(page.findChild<QPushButton *>(QStringLiteral("voidButton")),
                          Qt::LeftButton);
        VoidConfirmDialog *dialog = answerableDialog(page);
        ASSERT_NE(dialog, nullptr);
        if (cancel)
            QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
        else
            QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(5, 5));
        // The old dialog has to be gone before the next round, or the lookup by name could return
        // it instead of the new one.
        ASSERT_TRUE(waitUntil([&] { return openDialog(page) == nullptr; }));
        EXPECT_FALSE(page.isVoiding());
    }
    EXPECT_EQ(hostOrders(station).count(kT1), 1u);
    EXPECT_TRUE(station.ticket().has_value());
    EXPECT_EQ(voidJournalRows(c), 0u);
    EXPECT_TRUE(auditRows(station.fixture).empty());
}

TEST(VoidRoad, NoOpenTicketShowsTheMessageWithoutAQuestion)
{
    LoopbackHost host;
    LinkedStation station(host);
    ProviderContainer &c = station.container();
    TablePage page(c, station.navigation, kT1, tableVoidHandler(c, station.navigation));
    page.show();
    QTest::mouseClick(page.findChild<QPushButton *>(QStringLiteral("voidButton")), Qt::LeftButton);
    EXPECT_EQ(openDialog(page), nullptr);
    EXPECT_EQ(snackbarText(page), QStringLiteral("桌台未开台或已清台"));
    // Called without the page, the void refuses with the same text, so the check does not depend
    // on the button's handler alone.
    EXPECT_EQ(runToEnd(voidTableOrder(c, kT1)), "Bad state: 桌台未开台或已清台");
}

TEST(VoidRoad, RefusedByTheHostChangesNothingHere)
{
    LoopbackHost host;
    LinkedStation station(host);
    ProviderContainer &c = station.container();
    // Open here only: the host holds no order for the table. The link is up first, so that its
    // hello does not bring the host's open orders over the local one.
    EXPECT_TRUE(hostOrders(station).empty());
    station.fixture.tickets().setTicket(
        ticketOf(kT1, {cartLine("11", "宫保鸡丁", 450, 1)}, DateTime::local(2025, 3, 1, 12)));
    c.read(offlineOrderStoreProvider)
        ->writeOfflineOrder(queuedAddOn("mine", kT1, DateTime::local(2025, 3, 1, 12, 5)));

    TablePage page(c, station.navigation, kT1, tableVoidHandler(c, station.navigation));
    page.show();
    QTest::mouseClick(page.findChild<QPushButton *>(QStringLiteral("voidButton")), Qt::LeftButton);
    QTest::mouseClick(answerableDialog(page)->confirmButton(), Qt::LeftButton);
    // A refused void does not navigate, so the end is read from the page's own state instead of
    // from a recorded route.
    ASSERT_TRUE(waitUntil([&] { return !page.isVoiding(); }));
    const QString text = snackbarText(page);
    EXPECT_EQ(text, QStringLiteral("撤单失败：桌台未开台或已清台"))
        << "the host's refusal in words, without the failure's kind";
    EXPECT_TRUE(station.ticket().has_value());
    EXPECT_EQ(c.read(offlineOrderStoreProvider)->queryOfflineOrders(kFrontUser).size(), 1u);
    // A refusal is a definite answer: nothing remains to be found out, so the journal row goes and
    // the local ticket and add-on stay.
    EXPECT_EQ(voidJournalRows(c), 0u);
    EXPECT_TRUE(auditRows(station.fixture).empty());
}

// Sent again by the journal, the void names the portions the cashier agreed to void: the host
// refuses it for an order that holds more since.
TEST(VoidRoad, AVoidThatNeverReachedTheHostIsDroppedAndTheTableLeftToTheCashier)
{
    LoopbackHost host;
    LinkedStation station(host);
    LinkedStation other(host);
    ProviderContainer &c = station.container();
    const OpenTableOrder order = openOnHost(station, kT1, {cartLine("11", "宫保鸡丁", 450, 2)});
    // Kept so that the host can come back on the same port, where both stations still look for it.
    const int port = host.port;
    host.stop();

    EXPECT_EQ(runToEnd(voidTableOrder(c, kT1)),
              "Bad state: 主机未响应，撤单结果未确认。请恢复连接后再试，勿重复操作。");
    EXPECT_TRUE(station.ticket().has_value());
    EXPECT_TRUE(auditRows(station.fixture).empty());
    // Without an answer the station cannot know whether the host acted. It therefore keeps the
    // ticket, writes no audit and leaves this row to be resolved later.
    ASSERT_EQ(voidJournalRows(c), 1u);

    // Still away: the resolution leaves the row for later.
    EXPECT_NE(runToEnd(resolveVoidJournal(c)), "ok");
    EXPECT_EQ(voidJournalRows(c), 1u);

    // Back, and another station adds dishes to the table the void never reached.
    host.start(port);
    // openTable is not set, so these dishes join the order already open instead of starting a new
    // occupancy.
    SubmitOrderRequest more;
    more.tableId = kT1;
    more.userId = kFrontUser;
    more.hasLines = true;
    more.lines = {cartLine("12", "鱼香肉丝", 1350, 2)};
    more.requestId = QStringLiteral("more");
    more.deviceId = QStringLiteral("other");
    runTask(other.container().read(hostGatewayProvider)->submitOrder(more));

    // The journalled void covers 2 portions while the host now holds 2 + 2 = 4, so it is refused.
    // The "ok" means that the journal was settled, not that a table was voided.
    EXPECT_EQ(runToEnd(resolveVoidJournal(c)), "ok");
    const TicketMap held = hostOrders(station);
    ASSERT_EQ(held.count(kT1), 1u) << "the table is left to the cashier";
    // The same session key shows that this is still the first occupancy, with the dishes added,
    // and not a table that was voided and opened again.
    EXPECT_EQ(tableSessionKey(held.at(kT1)), tableSessionKey(order));
    EXPECT_EQ(held.at(kT1).lines.size(), 2u);
    EXPECT_TRUE(auditRows(station.fixture).empty());
    EXPECT_EQ(voidJournalRows(c), 0u);
    // The ticket here gains the second line without the test setting it, hence the wait.
    ASSERT_TRUE(waitUntil([&] { return station.ticket() && station.ticket()->lines.size() == 2; }));
}

TEST(VoidRoad, AJournalledVoidOfAnEarlierOccupancyIsRefusedAndDropped)
{
    LoopbackHost host;
    LinkedStation station(host);
    ProviderContainer &c = station.container();
    const OpenTableOrder current = openOnHost(station, kT1, {cartLine("11", "宫保鸡丁", 450, 2)});
    OpenTableOrder earlier = current;
    // The copy differs from the open order only in its opening time, an hour earlier. The test
    // rests on tableSessionKey giving the two different keys.
    earlier.openedAt = current.openedAt.addSeconds(-3600);

    JournalEntry entry;
    entry.kind = journalKinds::kVoid;
    entry.userId = kFrontUser;
    entry.tableId = kT1;
    entry.order = earlier;
    entry.occupancyKey = tableSessionKey(earlier);
    entry.deviceId = QStringLiteral("dev");
    // Built from the device and the occupancy, so sending the same void again repeats the same id.
    entry.requestId = voidRequestId(entry.deviceId, entry.occupancyKey);
    entry.data["tableName"] = "A1";
    entry.createdAt = station.fixture.clock->now();
    // Puts the entry in place directly, as if a void from the previous occupancy had been left
    // unsettled.
    c.read(hostActionJournalProvider)->putEntry(entry);

    EXPECT_EQ(runToEnd(resolveVoidJournal(c)), "ok");
    EXPECT_EQ(hostOrders(station).count(kT1), 1u) << "the open occupancy was not voided";
    EXPECT_TRUE(auditRows(station.fixture).empty());
    EXPECT_EQ(voidJournalRows(c), 0u);
}

// A station away while the host voided its table still holds it in its database's mirror; the
// refresh after its next hello brings the mirror to the host.
TEST(VoidRoad, TheHelloAfterARestartClearsTablesTheHostNoLongerHolds)
{
    LoopbackHost host;
    LinkedStation other(host);
    // Declared outside the inner block so that the database files outlive the first station and
    // can be opened by the second.
    QTemporaryDir folder;
    // Reads the tables stored in the station's database, not the ticket held in memory, since only
    // the former survives a restart.
    auto mirrored = [](LinkedStation &s) {
        return TableOrderStore(s.container().read(posRepositoryProvider))
            .listOpenTableOrders(kFrontUser);
    };
    {
        LinkedStation away(host, folder.path());
        openOnHost(away, kT1, {cartLine("11", "宫保鸡丁", 450, 2)});
        // The mirror must have reached the database before the block ends and the station goes, or
        // there would be nothing stale to find later.
        ASSERT_TRUE(waitUntil([&] { return mirrored(away).count(kT1) > 0; }));
    }
    // The other station voids from its own ticket, so it first has to hear of the table from the
    // host.
    ASSERT_TRUE(waitUntil([&] { return other.ticket().has_value(); }));
    ASSERT_EQ(runToEnd(voidTableOrder(other.container(), kT1)), "ok");
    // Opened while the first station is away, so the refresh has to add a table as well as remove
    // one.
    openOnHost(other, QStringLiteral("102"), {cartLine("21", "米饭", 200, 1)});

    LinkedStation back(host, folder.path());
    EXPECT_EQ(mirrored(back).count(kT1), 1u) << "before the hello, the mirror is as it was left";
    ASSERT_TRUE(waitUntil([&] { return mirrored(back).count(kT1) == 0; }));
    const TicketMap left = mirrored(back);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left.count(QStringLiteral("102")), 1u);
    EXPECT_EQ(left.at(QStringLiteral("102")).lines.size(), 1u);
    EXPECT_FALSE(back.ticket().has_value());
}

TEST(VoidRoad, DroppedAnswersGiveExactlyOneAuditRow)
{
    // One lost answer is made good by the second attempt; two lost answers use up both attempts
    // and leave the outcome unconfirmed. Either way the host has voided the table and one audit
    // row must result.
    for (int dropped : {1, 2}) {
        SCOPED_TRACE(dropped);
        LoopbackHost host;
        ReplyDroppingRelay relay(host.port);
        LinkedStation station(host);
        ProviderContainer &c = station.container();
        // Redirects the station before it opens the table, so that the void and its answers run
        // through the relay's filter.
        c.notifier(hostBaseUrlProvider).set(relay.url());
        const OpenTableOrder order = openOnHost(station, kT1, {cartLine("11", "宫保鸡丁", 450, 2)});
        relay.voidRepliesToDrop = dropped;

        const std::string result = runToEnd(voidTableOrder(c, kT1));
        EXPECT_EQ(relay.droppedReplies, dropped);
        EXPECT_EQ(hostOrders(station).count(kT1), 0u);
        if (dropped == 1) {
            // The second attempt is answered from the host's log.
            EXPECT_EQ(result, "ok");
        } else {
            EXPECT_EQ(result,
                      "Bad state: 主机未响应，撤单结果未确认。请恢复连接后再试，勿重复操作。");
            // The host's listing after the next hello cleared the table here.
            ASSERT_TRUE(waitUntil([&] { return !station.ticket().has_value(); }));
            // The ticket is already gone but the audit is not yet written; from here only the
            // journal row can still bring it about.
            EXPECT_TRUE(auditRows(station.fixture).empty());
            EXPECT_EQ(runToEnd(voidTableOrder(c, kT1)), "Bad state: 桌台未开台或已清台");
            EXPECT_EQ(runToEnd(resolveVoidJournal(c)), "ok");
        }
        // For two lost answers this is a repeat of the resolution, which must report success
        // without adding a second row.
        EXPECT_EQ(runToEnd(resolveVoidJournal(c)), "ok");
        const std::vector<AuditRow> rows = auditRows(station.fixture);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].voidKey, tableSessionKey(order));
        EXPECT_EQ(rows[0].itemCount, 2);
        EXPECT_EQ(voidJournalRows(c), 0u);
    }
}

TEST(VoidRoad, LocalFailureAfterTheHostVoidedIsDoneWithAWarning)
{
    LoopbackHost host;
    LinkedStation station(host);
    ProviderContainer &c = station.container();
    const OpenTableOrder order = openOnHost(station, kT1, {cartLine("11", "宫保鸡丁", 450, 1)});
    c.read(offlineOrderStoreProvider)
        ->writeOfflineOrder(queuedAddOn("mine", kT1, order.openedAt.addSeconds(5)));
    VoidOrderLog(station.fixture.database).ensureVoidLogTable();
    // Makes each insert into the audit table fail while the host works normally. The table has to
    // exist first, because a trigger is attached to it.
    station.fixture.db().exec("CREATE TRIGGER refuse BEFORE INSERT ON kavVoidOrderLog "
                              "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END");

    // runTask returns an outcome here, not an error: the host has voided the table, so the local
    // failure comes back only as a warning.
    const VoidOutcome outcome = runTask(voidTableOrder(c, kT1));
    ASSERT_TRUE(outcome.warning.has_value());
    EXPECT_EQ(*outcome.warning,
              QStringLiteral("本机审计记录暂未写入，系统会自动补记：本机数据库操作失败"))
        << "the database's own text goes to the log";
    EXPECT_FALSE(station.ticket().has_value());
    EXPECT_EQ(hostOrders(station).count(kT1), 0u);
    // Nothing of the local part committed: the add-on and the journal row stay together.
    EXPECT_TRUE(auditRows(station.fixture).empty());
    EXPECT_EQ(c.read(offlineOrderStoreProvider)->queryOfflineOrders(kFrontUser).size(), 1u);
    EXPECT_EQ(voidJournalRows(c), 1u);

    // With inserts possible again, resolving the journal writes the audit row, removes the add-on
    // and drops the journal row.
    station.fixture.db().exec("DROP TRIGGER refuse");
    EXPECT_EQ(runToEnd(resolveVoidJournal(c)), "ok");
    EXPECT_EQ(auditRows(station.fixture).size(), 1u);
    EXPECT_TRUE(c.read(offlineOrderStoreProvider)->queryOfflineOrders(kFrontUser).empty());
    EXPECT_EQ(voidJournalRows(c), 0u);
}

TEST(VoidRoad, TheQuestionNamesTheTableAndItsPortions)
{
    const DateTime opened = DateTime::local(2025, 3, 1, 12);
    struct Case
    {
        std::vector<OrderLine> lines;
        const char *text;
    };
    // An opened table without dishes gets its own wording, with no portions and no mention of the
    // audit. With dishes, the number is the sum of the quantities, 2 + 1 = 3.
    const std::vector<Case> cases = {
        {{}, "确定作废 A1 的开台吗？桌台将恢复为空台。"},
        {{cartLine("1", "a", 450, 2), cartLine("2", "b", 1300, 1)},
         "确定作废 A1 整单（3 份）吗？将清台且不收款；厨房已出单需人工沟通。此操作会记入审计。"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(voidConfirmText(QStringLiteral("A1"), ticketOf(kT1, c.lines, opened, 4)),
                  QString::fromUtf8(c.text));
}

TEST(VoidOrderLog, OneRowPerVoidKeyWhateverIsWrittenAgain)
{
    StationFixture station;
    VoidOrderLog log(station.database);
    // An order without lines, to show that a void of a merely opened table is logged too.
    const OpenTableOrder empty =
        ticketOf(QStringLiteral("t1"), {}, DateTime::local(2025, 3, 1, 12), 4);
    const QString key = tableSessionKey(empty);
    EXPECT_FALSE(log.voidLogExists(kFrontUser, key));
    log.logVoidOrder(key, kFrontUser, 12, QStringLiteral("小王"), QStringLiteral("t1"),
                     QStringLiteral("A1"), empty, station.clock->now());
    // A repeat with another cashier must change nothing: the first row stands, with its name,
    // instead of being overwritten.
    log.logVoidOrder(key, kFrontUser, 13, std::nullopt, QStringLiteral("t1"), QStringLiteral("A1"),
                     empty, station.clock->now());
    // The same key under another merchant neither fails nor adds a row.
    log.logVoidOrder(key, 99, 13, std::nullopt, QStringLiteral("t1"), QStringLiteral("A1"), empty,
                     station.clock->now());
    EXPECT_TRUE(log.voidLogExists(kFrontUser, key));
    // The lookup goes by user and key together, whereas the key alone decides whether a row is
    // added. The write for user 99 was therefore ignored, and a lookup for that user finds
    // nothing.
    EXPECT_FALSE(log.voidLogExists(99, key));
    const std::vector<AuditRow> rows = auditRows(station);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].cashierName, QStringLiteral("小王"));
    // An empty order is stored as an empty JSON list with zero sums, not as null columns.
    EXPECT_EQ(rows[0].linesJson, QStringLiteral("[]"));
    EXPECT_EQ(rows[0].itemCount, 0);
    EXPECT_EQ(rows[0].amountCents, 0);
}

} // namespace
