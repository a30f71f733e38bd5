#include "LinkedStationSupport.h"

#include "station/core/SaleTicketReader.h"
#include "station/core/Sqlite.h"
#include "station/front/OfflineOrderList.h"
#include "station/front/OrderSubmission.h"
#include "station/front/SettleRoad.h"
#include "station/front/ui/FloorScreen.h"
#include "station/front/ui/FloorTableView.h"
#include "station/front/ui/PayScreen.h"
#include "station/front/ui/SalesScreen.h"
#include "station/front/ui/TablePage.h"
#include "station/hostlink/HostLinkOptionsProvider.h"
#include "station/hostlink/HostLinkProvider.h"
#include "station/hostlink/LinkMessages.h"
#include "station/hostlink/RefreshHostTickets.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <functional>
#include <set>
#include <string>

using namespace station;
using namespace station::test;

namespace {

std::int64_t countRows(Database &db, const char *table, const char *where = "1")
{
    Statement q = db.prepare(std::string("SELECT COUNT(*) FROM ") + table + " WHERE " + where);
    q.step();
    return *q.int64At(0);
}

std::int64_t journalRows(LinkedStation &s)
{
    return static_cast<std::int64_t>(
        s.container().read(hostActionJournalProvider)->entries(journalKinds::kSettle, kFrontUser).size());
}

std::int64_t ticketRows(LinkedStation &s)
{
    return countRows(s.fixture.db(), "ticket");
}

bool hostHoldsTable(LoopbackHost &host, const QString &tableId = kT1)
{
    return host.service->store().openTableOrder(tableId, kFrontUser).has_value();
}

// Opens the table on the host with 2 × 4,50 € and 1 × 9,50 €; the station holds it live.
void openTable(LinkedStation &s, const QString &tableId = kT1)
{
    const std::string result = runToEnd(submitCartOrder(s.container(), s.fixture.tickets(),
                                                        {cartLine("11", "宫保鸡丁", 450, 2), cartLine("12", "鱼香肉丝", 950, 1)},
                                                        tableId));
    ASSERT_EQ(result, "ok");
    ASSERT_TRUE(s.container().read(tableTicketProvider(tableId)).has_value());
}

std::string settle(LinkedStation &s, const char *method, std::int64_t payable, std::int64_t received,
                   const QString &tableId = kT1)
{
    return runToEnd(settleTable(s.container(), QString::fromLatin1(method), payable, received, std::nullopt, tableId));
}

// Passes the link on between stations and the host (LinkRelay); it can cut a station off right
// after passing on each of its next actions, so that their replies never come, or hold the
// replies to the next actions back on a connection that stays up, with everything behind them,
// until the station asks the host something else.
class FrameRelay
{
public:
    explicit FrameRelay(int hostPort) : m_relay(hostPort)
    {
        m_relay.standInForHost(testStoreKey(), QStringLiteral("7"));
        m_relay.filter = [this](const LinkRelay::WireFrame &f) { return pass(f); };
    }
    QString url() const { return m_relay.url(); }
    int dropNextReplies = 0;
    int loseNextReplies = 0;
    // Once the last of the lost replies' actions has passed, the relay takes no new connection
    // until the test lets the station back: the link stays down meanwhile.
    bool closeAfterLost = false;
    void letStationBack() { m_relay.resume(); }
    // Lets the held replies and what came behind them through at last, as a host that answered
    // after the station had stopped waiting.
    void releaseHeld()
    {
        for (const QByteArray &bytes : std::exchange(m_held, {}))
            m_relay.inject(m_heldConnection, LinkRelay::Way::toStation, bytes);
        m_holding = false;
    }

private:
    std::vector<QByteArray> pass(const LinkRelay::WireFrame &f)
    {
        const std::int64_t command = f.body.is_object() ? jsonInt64Or(f.body, "command", 0) : 0;
        const std::int64_t sequence = f.body.is_object() ? jsonInt64Or(f.body, "sequence", -1) : -1;
        // The cashier's actions; the listing a station sends after each hello is passed on.
        const bool action = command == 140 && jsonInt64Or(f.body, "actionType", 0) !=
                                                  hostActions::kListOpenOrders;
        if (f.way == LinkRelay::Way::toHost) {
            if (action && dropNextReplies > 0) {
                --dropNextReplies;
                m_relay.cut(f.connection);
            } else if (action && loseNextReplies > 0) {
                --loseNextReplies;
                m_lost.insert(sequence);
                if (loseNextReplies == 0 && closeAfterLost)
                    m_relay.stopListening();
            } else if (!m_held.empty() && f.connection == m_heldConnection) {
                for (const QByteArray &bytes : std::exchange(m_held, {}))
                    m_relay.inject(f.connection, LinkRelay::Way::toStation, bytes);
                m_holding = false;
            }
            return {f.bytes};
        }
        // Only the connection of the lost reply holds; a new one greets as any other.
        if ((m_holding && f.connection == m_heldConnection) ||
            (command == 141 && m_lost.count(sequence) > 0)) {
            // What an earlier connection held goes with it.
            if (f.connection != m_heldConnection)
                m_held.clear();
            m_holding = true;
            m_heldConnection = f.connection;
            m_held.push_back(f.bytes);
            return {};
        }
        return {f.bytes};
    }

    LinkRelay m_relay;
    std::set<std::int64_t> m_lost;
    bool m_holding = false;
    int m_heldConnection = 0;
    std::vector<QByteArray> m_held;
};

// The failure table of the settle road: what the cashier is told, and what the host, the
// ticket rows, the journal and the live ticket hold afterwards.
TEST(SettleRoad, OutcomesOfEachFailure)
{
    struct Case
    {
        const char *name;
        std::function<void(LoopbackHost &, LinkedStation &)> before;
        const char *method;
        std::int64_t payableDelta;
        std::int64_t received;
        std::string text;
        bool hostHolds;
        std::int64_t tickets;
        std::int64_t journal;
        bool liveTicket;
    };
    const std::int64_t payable = 1850;
    const std::vector<Case> cases = {
        {"cash with change", nullptr, "cash", 0, 2000, "ok", false, 1, 0, false},
        {"card", nullptr, "card", 0, payable, "ok", false, 1, 0, false},
        {"no open order",
         [](LoopbackHost &, LinkedStation &s) { s.fixture.tickets().removeTicket(kT1); },
         "cash", 0, 2000, "Bad state: 桌台无可结账挂单", true, 0, 0, false},
        {"queued offline add-ons",
         [](LoopbackHost &, LinkedStation &s) {
             for (const char *id : {"q1", "q2"}) {
                 OfflineOrder order;
                 order.requestId = QString::fromLatin1(id);
                 order.userId = kFrontUser;
                 order.tableId = kT1;
                 order.lines = {cartLine("21", "米饭", 200, 1)};
                 order.createdAt = s.fixture.clock->now();
                 s.container().read(offlineOrderStoreProvider)->writeOfflineOrder(order);
             }
         },
         "cash", 0, 2000, "Bad state: 该桌有 2 笔离线加菜未发送到主机，请在菜品列表发送或丢弃后再结账", true, 0, 0, true},
        {"host unreachable twice", [](LoopbackHost &host, LinkedStation &) { host.stop(); }, "cash", 0, 2000,
         "Bad state: 主机未响应，结账结果未确认。请勿重复收款，恢复连接后再点确认收款。", true, 0, 1, true},
        {"host refuses a payable it does not hold", nullptr, "cash", -50, 2000,
         "Bad state: 应付金额与主机挂单金额不一致，请刷新后重试", true, 0, 0, true},
        {"ticket write fails",
         [](LoopbackHost &, LinkedStation &s) { s.fixture.db().exec("DROP TABLE ticketPayment"); }, "cash", 0, 2000,
         "no such table: ticketPayment", false, 0, 1, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackHost host;
        LinkedStation s(host);
        openTable(s);
        if (c.before)
            c.before(host, s);
        const std::string text = settle(s, c.method, payable + c.payableDelta, c.received);
        EXPECT_NE(text.find(c.text), std::string::npos) << text;
        if (!host.server)
            host.start(host.port);
        EXPECT_EQ(hostHoldsTable(host), c.hostHolds);
        EXPECT_EQ(ticketRows(s), c.tickets);
        EXPECT_EQ(journalRows(s), c.journal);
        if (!c.hostHolds) // the host's broadcast may come after the reply
            waitUntil([&] { return !s.ticket().has_value(); });
        EXPECT_EQ(s.ticket().has_value(), c.liveTicket && c.hostHolds);
    }
}

TEST(SettleRoad, CashTicketRecordsTheChangeAndTheBookPutsItFirst)
{
    LoopbackHost host;
    LinkedStation s(host);
    openTable(s);
    const auto outcome = runTask(settleTable(s.container(), QStringLiteral("cash"), 1850, 2000, QStringLiteral("快"), kT1));
    ASSERT_TRUE(outcome.ticket);
    Statement q = s.fixture.db().prepare("SELECT takeMoney, changeMoney, remark, tags FROM ticket");
    ASSERT_TRUE(q.step());
    EXPECT_EQ(*q.real("takeMoney"), 20.0);
    EXPECT_EQ(*q.real("changeMoney"), 1.5);
    EXPECT_EQ(*q.text("remark"), QStringLiteral("快"));
    EXPECT_NE(q.text("tags")->indexOf(QStringLiteral("\"tableName\":\"A1\"")), -1);
    const SaleTicketList &book = s.container().read(ticketBookProvider);
    ASSERT_FALSE(book.empty());
    EXPECT_EQ(book.front().id, outcome.ticket->id);
}

// A client database of an older build has neither ticket index: the station makes them at its
// start, and settles number on after the tickets already there.
TEST(SettleRoad, TicketsOfAnOlderDatabaseNumberOnAfterTheUpgrade)
{
    LoopbackHost host;
    QTemporaryDir folder;
    {
        StationFixture older(std::make_shared<FakeGateway>(), folder.path());
        older.db().exec("DROP INDEX ticket_user_number; DROP INDEX ticket_user_settle_key;"
                        "INSERT INTO ticket (uId, ticketNo, userId) VALUES (1, '1001', 7), "
                        "(2, '1500x', 7), (3, 'ZZZ', 7), (4, '9000', 8)");
    }
    LinkedStation s(host, folder.path());
    Statement indexes = s.fixture.db().prepare(
        "SELECT count(*) FROM sqlite_schema WHERE type = 'index' AND name IN "
        "('ticket_user_number', 'ticket_user_settle_key')");
    ASSERT_TRUE(indexes.step());
    EXPECT_EQ(indexes.int64At(0), 2);

    std::vector<std::int64_t> numbers;
    for (const QString &table : {kT1, QStringLiteral("102")}) {
        openTable(s, table);
        const auto outcome = runTask(
            settleTable(s.container(), QStringLiteral("card"), 1850, 1850, std::nullopt, table));
        ASSERT_TRUE(outcome.ticket);
        numbers.push_back(outcome.ticket->number);
    }
    EXPECT_EQ(numbers, (std::vector<std::int64_t>{1501, 1502}));
}

TEST(SettleRoad, ARecordedOccupancyIsOnlyClearedLocally)
{
    LoopbackHost host;
    LinkedStation s(host);
    openTable(s);
    const OpenTableOrder order = *s.ticket();
    SaleTicketWrite earlier;
    earlier.order = order;
    earlier.settle.payableCents = order.subtotalCents();
    earlier.settleKey = tableSessionKey(order);
    earlier.settle.userId = kFrontUser;
    writeSaleTicket(PosRepository(s.fixture.database), earlier, s.fixture.clock->now());

    EXPECT_EQ(settle(s, "cash", 1850, 2000), "ok");
    EXPECT_TRUE(hostHoldsTable(host)) << "nothing went to the host";
    EXPECT_EQ(ticketRows(s), 1);
    EXPECT_FALSE(s.ticket().has_value());
}

TEST(SettleRoad, AnUnconfirmedSettleIsFinishedByTheJournalAndAPressMeanwhileSendsNothing)
{
    LoopbackHost host;
    // The relay forwards both attempts of the first press and drops both replies.
    FrameRelay relay(host.port);
    LinkedStation s(relay.url());
    openTable(s);
    relay.dropNextReplies = 2;
    EXPECT_EQ(settle(s, "cash", 1850, 2000),
              "Bad state: 主机未响应，结账结果未确认。请勿重复收款，恢复连接后再点确认收款。");
    EXPECT_FALSE(hostHoldsTable(host)) << "the host had settled it";
    EXPECT_EQ(ticketRows(s), 0);
    EXPECT_EQ(journalRows(s), 1);

    // The host's clear may have removed the live ticket by now: the journal still holds the
    // order. A press meanwhile sends nothing again and says that the result is being confirmed;
    // the journal's resolution asks the host at once and writes the one ticket.
    EXPECT_EQ(settle(s, "cash", 1850, 2000), settleConfirmingNote().toStdString());
    ASSERT_TRUE(waitUntil([&] { return ticketRows(s) == 1; }));
    ASSERT_TRUE(waitUntil([&] { return journalRows(s) == 0; }));
    EXPECT_EQ(settle(s, "cash", 1850, 2000), "Bad state: 桌台无可结账挂单") << "nothing left to settle";
    EXPECT_EQ(ticketRows(s), 1);
}

// Nobody presses anything after a settle whose answer was lost: the link comes back by itself
// and the journal finishes the settle after its hello.
TEST(SettleRoad, AnUnconfirmedSettleIsFinishedOnceTheLinkIsBackByItself)
{
    LoopbackHost host;
    FrameRelay relay(host.port);
    LinkedStation s(relay.url(), {}, {hostLinkOptionsProvider.overrideWithValue(quickComeback())});
    Subscription resolver = s.container().listen(settleJournalResolverProvider, [] {});
    openTable(s);
    relay.dropNextReplies = 2;
    EXPECT_EQ(settle(s, "cash", 1850, 2000),
              "Bad state: 主机未响应，结账结果未确认。请勿重复收款，恢复连接后再点确认收款。");
    EXPECT_EQ(ticketRows(s), 0);
    EXPECT_EQ(journalRows(s), 1);
    EXPECT_TRUE(waitUntil([&] { return ticketRows(s) == 1; }));
    EXPECT_EQ(journalRows(s), 0);
}

TEST(SettleRoad, AMerchantChangedDuringTheHostCallLeavesTheTicketWithTheJournalsMerchant)
{
    for (const std::int64_t switchedTo : {std::int64_t{0}, std::int64_t{99}}) {
        SCOPED_TRACE(switchedTo);
        LoopbackHost host;
        LinkedStation s(host);
        openTable(s);
        // Another merchant (or none) is current by the time the host's clear arrives.
        Subscription switched = s.container().listen(liveTicketsProvider, [&] {
            if (!s.ticket())
                s.container().notifier(currentUserIdProvider).set(switchedTo);
        });
        EXPECT_EQ(settle(s, "cash", 1850, 2000), "ok");
        switched.cancel();
        EXPECT_FALSE(hostHoldsTable(host));
        EXPECT_EQ(countRows(s.fixture.db(), "ticket", "userId = 7"), 1);
        EXPECT_EQ(ticketRows(s), 1);
        EXPECT_EQ(journalRows(s), 0);

        s.container().notifier(currentUserIdProvider).set(kFrontUser);
        EXPECT_EQ(runToEnd(resolveSettleJournal(s.container())), "ok");
        EXPECT_EQ(ticketRows(s), 1);
    }
}

TEST(SettleRoad, TwoStationsSettlingOneTableGiveOneTicket)
{
    LoopbackHost host;
    LinkedStation a(host);
    LinkedStation b(host);
    openTable(a);
    ASSERT_TRUE(waitUntil([&] { return b.ticket().has_value(); }));
    std::optional<std::string> first;
    std::optional<std::string> second;
    auto run = [](LinkedStation &s, std::optional<std::string> &out) -> QCoro::Task<void> {
        out = runToEnd(settleTable(s.container(), QStringLiteral("card"), 1850, 1850, std::nullopt, kT1));
        co_return;
    };
    QCoro::Task<void> ta = run(a, first);
    QCoro::Task<void> tb = run(b, second);
    ASSERT_TRUE(waitUntil([&] { return first && second; }));
    const int successes = (*first == "ok") + (*second == "ok");
    EXPECT_EQ(successes, 1) << *first << " / " << *second;
    EXPECT_EQ(ticketRows(a) + ticketRows(b), 1);
    EXPECT_EQ(journalRows(a) + journalRows(b), 0);
}

JournalEntry settleEntryFor(LinkedStation &s, OpenTableOrder order, const QString &tableId)
{
    JournalEntry e;
    e.kind = journalKinds::kSettle;
    e.userId = kFrontUser;
    e.tableId = tableId;
    order.tableId = tableId;
    e.order = order;
    e.occupancyKey = tableSessionKey(e.order);
    e.deviceId = QStringLiteral("dev");
    e.requestId = settleRequestId(e.deviceId, e.occupancyKey);
    e.data["payMethod"] = "card";
    e.data["payableCents"] = order.subtotalCents();
    e.data["receivedCents"] = order.subtotalCents();
    e.createdAt = s.fixture.clock->now();
    return e;
}

// Until the host's clock is past the whole second the order was opened in, so that a new
// occupancy of the table has a key of its own.
void waitForTheNextSecond(const OpenTableOrder &order)
{
    const std::int64_t opened = order.openedAt.millisecondsSinceEpoch() / 1000;
    waitUntil([&] { return SystemClock().now().millisecondsSinceEpoch() / 1000 > opened; });
}

TEST(SettleRoad, TheJournalFinishesOnlyWhatTheHostHasDone)
{
    {
        SCOPED_TRACE("the settle never reached the host, which still holds the order as it was");
        LoopbackHost host;
        LinkedStation s(host);
        openTable(s);
        const int port = host.port;
        host.stop();
        EXPECT_EQ(settle(s, "card", 1850, 1850),
                  "Bad state: 主机未响应，结账结果未确认。请勿重复收款，恢复连接后再点确认收款。");
        ASSERT_EQ(journalRows(s), 1);
        host.start(port);
        EXPECT_EQ(runToEnd(resolveSettleJournal(s.container())), "ok");
        EXPECT_FALSE(hostHoldsTable(host)) << "sent again, the settle is carried out";
        EXPECT_EQ(ticketRows(s), 1);
        EXPECT_EQ(journalRows(s), 0);
    }
    {
        SCOPED_TRACE("the host settled it and another station has opened the table again since");
        LoopbackHost host;
        FrameRelay relay(host.port);
        LinkedStation s(relay.url());
        LinkedStation other(host);
        openTable(s);
        const OpenTableOrder settled = *s.ticket();
        relay.dropNextReplies = 2;
        EXPECT_EQ(settle(s, "card", 1850, 1850),
                  "Bad state: 主机未响应，结账结果未确认。请勿重复收款，恢复连接后再点确认收款。");
        EXPECT_FALSE(hostHoldsTable(host));
        waitForTheNextSecond(settled);
        ASSERT_TRUE(waitUntil([&] { return !other.ticket().has_value(); }));
        openTable(other);
        ASSERT_NE(tableSessionKey(*other.ticket()), tableSessionKey(settled));

        EXPECT_EQ(runToEnd(resolveSettleJournal(s.container())), "ok");
        EXPECT_EQ(ticketRows(s), 1) << "the host answered the settle from its log";
        EXPECT_EQ(journalRows(s), 0);
        EXPECT_TRUE(hostHoldsTable(host)) << "the new occupancy stays open";
        EXPECT_EQ(host.service->store().openTableOrder(kT1, kFrontUser)->lines.size(), 2u);
    }
}

// Rows the host refuses when they are sent again: dropped, except a settle the host's log no
// longer reaches back to, which stays and is shown.
TEST(SettleRoad, RefusedJournalRowsAreDroppedUnlessPastTheHostsMemory)
{
    LoopbackHost host;
    LinkedStation s(host);
    openTable(s);
    HostActionJournalPtr journal = s.container().read(hostActionJournalProvider);
    const OpenTableOrder current = *s.ticket();

    // An earlier occupancy of the open table, whose settle the host never saw: resent, refused.
    OpenTableOrder earlier = current;
    earlier.openedAt = current.openedAt.addSeconds(-3600);
    journal->putEntry(settleEntryFor(s, earlier, kT1));
    // A table the host holds no order of and never settled.
    journal->putEntry(settleEntryFor(s, current, QStringLiteral("105")));
    // The same, past the seven days the host remembers a request: the money may have been taken.
    JournalEntry old = settleEntryFor(s, current, QStringLiteral("106"));
    old.createdAt = s.fixture.clock->now().addSeconds(-8 * 24 * 3600);
    journal->putEntry(old);

    EXPECT_EQ(runToEnd(resolveSettleJournal(s.container())), "ok");
    EXPECT_TRUE(hostHoldsTable(host)) << "the open occupancy was not settled";
    EXPECT_EQ(host.service->store().openTableOrder(kT1, kFrontUser)->lines.size(), 2u);
    EXPECT_EQ(ticketRows(s), 0);
    const std::vector<JournalEntry> left = journal->entries(journalKinds::kSettle, kFrontUser);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].tableId, QStringLiteral("106"));
    EXPECT_EQ(left[0].attempts, 1);
    ASSERT_TRUE(left[0].lastError.has_value());
    EXPECT_NE(left[0].lastError->indexOf(QStringLiteral("桌台无可结账挂单")), -1)
        << left[0].lastError->toStdString();
    EXPECT_EQ(settlesPastHostLog(s.container()).size(), 1u);

    SalesScreen sales(s.container());
    sales.resize(1100, 700);
    sales.show();
    auto *warning = sales.findChild<QLabel *>(QStringLiteral("paymentNeedsTicketWarning"));
    ASSERT_NE(warning, nullptr);
    EXPECT_TRUE(warning->isVisible());
    EXPECT_EQ(warning->text(),
              QStringLiteral("有 1 笔已收款的结账未能确认，尚无小票：请核对后补开小票"));
    sales.grab().save(testOutputDir() + QStringLiteral("/sales-payment-needs-ticket.png"));

    // Looked at again (the next start or hello), it stays.
    EXPECT_EQ(runToEnd(resolveSettleJournal(s.container())), "ok");
    EXPECT_EQ(journal->entries(journalKinds::kSettle, kFrontUser).size(), 1u);
}

// The host remembers that it refused a press of this station; a press after a restart is a new
// one, numbered above it, even with the station's clock set back meanwhile, and is carried out.
TEST(SettleRoad, APressAfterARestartIsANewAttemptWhateverTheClock)
{
    LoopbackHost host;
    QTemporaryDir folder;
    // The preferences, with the device number, stay as they were.
    const auto prefs = std::make_shared<MemoryPreferencesStore>();
    const auto samePrefs = [&] {
        return std::vector<ProviderOverride>{
            sharedPreferencesProvider.overrideWithValue(std::shared_ptr<PreferencesStore>(prefs))};
    };
    DateTime pressedAt;
    {
        LinkedStation first(host.url(), folder.path(), samePrefs());
        openTable(first);
        EXPECT_EQ(settle(first, "card", 1800, 1800),
                  "Bad state: 应付金额与主机挂单金额不一致，请刷新后重试");
        pressedAt = first.fixture.clock->now();
    }
    LinkedStation again(host.url(), folder.path(), samePrefs());
    again.fixture.clock->set(pressedAt.addSeconds(-3600));
    ASSERT_EQ(runToEnd(refreshHostTickets(again.container())), "ok");
    EXPECT_EQ(settle(again, "card", 1850, 1850), "ok");
    EXPECT_FALSE(hostHoldsTable(host));
    EXPECT_EQ(ticketRows(again), 1);
}

TEST(SettleRoad, ThePayScreenTellsTheHostsRefusalInWordsForTheCashier)
{
    LoopbackHost host;
    LinkedStation s(host);
    openTable(s);
    PayScreen pay(s.container(), s.navigation, kT1);
    pay.resize(1100, 700);
    pay.show();
    pay.selectPayMethod(PayMethod::card);
    // A payable the host does not hold: it refuses with its state failure's text form.
    runTask(pay.onConfirmPayment(1800, s.container().read(currencyFormatProvider)));
    auto *bar = pay.window()->findChild<QLabel *>(QStringLiteral("snackbar"));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->text(), QStringLiteral("收款失败：应付金额与主机挂单金额不一致，请刷新后重试"));
    EXPECT_TRUE(hostHoldsTable(host));
}

// Both answers lost, each on a connection that stays open: each time limit takes the link down,
// and the pay screen and the table page say as soon as the send has ended that the result is
// being confirmed, for as long as the link stays down; the journal finishes the settle once the
// link is back, with one ticket.
TEST(SettleRoad, AnswersLostOnALiveLinkAreFinishedByTheJournalOnceTheLinkIsBack)
{
    LoopbackHost host;
    FrameRelay relay(host.port);
    // The journal's timer does not fire during the test: only the link's return resolves it.
    LinkedStation s(relay.url(), {}, {hostLinkOptionsProvider.overrideWithValue(quickComeback())});
    Subscription resolver = s.container().listen(settleJournalResolverProvider, [] {});
    openTable(s);
    std::shared_ptr<HostLinkClient> link = s.container().read(hostLinkProvider);
    ASSERT_TRUE(link && link->isConnected());

    PayScreen pay(s.container(), s.navigation, kT1);
    pay.resize(1100, 700);
    pay.show();
    auto *payNote = pay.findChild<QLabel *>(QStringLiteral("settleConfirmingText"));
    ASSERT_NE(payNote, nullptr);
    EXPECT_FALSE(payNote->isVisible());
    TablePage page(s.container(), s.navigation, kT1);
    page.resize(1100, 700);
    page.show();
    auto *pageNote = page.findChild<QLabel *>(QStringLiteral("journalConfirmingText"));
    ASSERT_NE(pageNote, nullptr);

    relay.loseNextReplies = 2;
    relay.closeAfterLost = true;
    pay.selectPayMethod(PayMethod::card);
    runTask(pay.onConfirmPayment(1850, s.container().read(currencyFormatProvider)));
    EXPECT_FALSE(link->isConnected()) << "an answer that did not come takes the link down";
    EXPECT_FALSE(hostHoldsTable(host));
    EXPECT_EQ(ticketRows(s), 0);
    ASSERT_EQ(journalRows(s), 1);
    // The send has ended with its answer lost, and the host's listing after the second hello
    // has cleared the table: both pages say it in place of the order while the link stays down.
    auto *payText = pay.findChild<QLabel *>(QStringLiteral("payEmptyText"));
    const QString confirming = settleConfirmingNote();
    ASSERT_TRUE(waitUntil([&] {
        return payText->isVisible() && payText->text() == confirming && pageNote->isVisible() &&
               pageNote->text() == confirming;
    })) << "the pay page's note: " << payText->text().toStdString()
        << "; the table page shows one: " << pageNote->isVisible();
    EXPECT_FALSE(link->isConnected());
    EXPECT_EQ(journalRows(s), 1);
    pay.grab().save(testOutputDir() + QStringLiteral("/pay-settle-confirming.png"));

    relay.letStationBack();
    ASSERT_TRUE(waitUntil([&] { return ticketRows(s) == 1; }));
    EXPECT_EQ(journalRows(s), 0);
    EXPECT_TRUE(link->isConnected());
    ASSERT_TRUE(waitUntil([&] {
        return !payNote->isVisible() && !pageNote->isVisible() && payText->isVisible() &&
               payText->text() == QStringLiteral("请先点菜后再收款");
    }));
    EXPECT_EQ(ticketRows(s), 1) << "one ticket for the settle";
    // Nothing is left to pay on that screen: it goes back to the floor.
    EXPECT_TRUE(waitUntil([&] {
        return std::count(s.visited.begin(), s.visited.end(), QStringLiteral("go /tables")) == 1;
    }));
}

// Two settles whose answers come only after the station stopped waiting for them, the host's
// push of the cleared tables behind them: while their journal rows are open the floor's tiles, the pay screens and the sales
// screen say that the result is being confirmed, and pay pressed again sends nothing.
TEST(SettleRoad, ASettleBeingConfirmedIsShownEverywhereAndNotSentAgain)
{
    const QString t2 = QStringLiteral("102");
    LoopbackHost host;
    FrameRelay relay(host.port);
    LinkedStation s(relay.url());
    openTable(s);
    openTable(s, t2);
    const CurrencyFormat format = s.container().read(currencyFormatProvider);
    FloorScreen floor(s.container(), s.navigation);
    SalesScreen sales(s.container());
    PayScreen pay(s.container(), s.navigation, kT1);
    PayScreen pay2(s.container(), s.navigation, t2);
    for (QWidget *w : std::initializer_list<QWidget *>{&floor, &sales, &pay, &pay2}) {
        w->resize(1100, 700);
        w->show();
    }
    for (PayScreen *p : {&pay, &pay2}) {
        relay.loseNextReplies = 2;
        p->selectPayMethod(PayMethod::card);
        runTask(p->onConfirmPayment(1850, format));
    }
    ASSERT_EQ(journalRows(s), 2);
    EXPECT_FALSE(hostHoldsTable(host, t2));
    relay.releaseHeld();
    ASSERT_TRUE(
        waitUntil([&] { return !s.ticket() && !s.container().read(tableTicketProvider(t2)); }));

    const auto tileLabel = [&](const QString &tableId) {
        const std::vector<FloorTable> &tables = floor.tableView()->tables();
        for (std::size_t i = 0; i < tables.size(); ++i)
            if (tables[i].id == tableId)
                return floor.tableView()->tileLabel(i);
        return QStringLiteral("<none>");
    };
    const auto label = [](QWidget &w, const char *name) {
        auto *l = w.findChild<QLabel *>(QString::fromLatin1(name));
        return l && l->isVisible() ? l->text() : QStringLiteral("<hidden>");
    };
    ASSERT_TRUE(waitUntil([&] { return tileLabel(t2) == QStringLiteral("A2，结账结果确认中"); }));
    EXPECT_EQ(tileLabel(kT1), QStringLiteral("A1，结账结果确认中"));
    EXPECT_EQ(
        label(sales, "settlesConfirmingText"),
        QStringLiteral("结账结果确认中：A1、A2 的收款正在向主机确认，确认后小票会出现在这里"));
    for (PayScreen *p : {&pay, &pay2}) {
        EXPECT_EQ(label(*p, "paySubtitle"), QStringLiteral("结账结果确认中"));
        EXPECT_EQ(label(*p, "payEmptyText"), settleConfirmingNote());
    }
    pay2.grab().save(testOutputDir() + QStringLiteral("/pay-settle-confirming-cleared.png"));
    floor.grab().save(testOutputDir() + QStringLiteral("/floor-settle-confirming.png"));
    sales.grab().save(testOutputDir() + QStringLiteral("/sales-settle-confirming.png"));

    // Pay pressed again (a screen opened before the push came): nothing is sent, the cashier is
    // told the result is being confirmed, and the journal's resolution asks the host at once.
    runTask(pay.onConfirmPayment(1850, format));
    auto *bar = pay.window()->findChild<QLabel *>(QStringLiteral("snackbar"));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->text(), settleConfirmingNote());
    ASSERT_TRUE(waitUntil([&] { return journalRows(s) == 0; }));
    EXPECT_EQ(ticketRows(s), 2) << "one ticket for each settle";
    ASSERT_TRUE(waitUntil(
        [&] { return label(sales, "settlesConfirmingText") == QStringLiteral("<hidden>"); }));
    EXPECT_EQ(tileLabel(t2), QStringLiteral("A2，空闲"));
    EXPECT_EQ(label(pay2, "payEmptyText"), QStringLiteral("请先点菜后再收款"));
}

} // namespace

namespace {

TEST(SettleRoad, AStationStoppedBetweenTheHostsReplyAndTheTicketFinishesAtItsNextStart)
{
    LoopbackHost host;
    LinkedStation opener(host);
    openTable(opener);

    QTemporaryDir stationFolder;
    QProcess station;
    station.start(QStringLiteral(CHECKOUT_STATION_PROCESS), {stationFolder.path(), host.url(), kT1});
    ASSERT_TRUE(station.waitForStarted(5000));
    ASSERT_TRUE(waitUntil([&] { return station.state() == QProcess::NotRunning; }));
    ASSERT_EQ(station.exitCode(), 3) << station.readAllStandardError().toStdString();
    EXPECT_FALSE(hostHoldsTable(host)) << "the host settled the table before the station stopped";

    // The station starts again on its own database: the journal holds the settle, no ticket yet.
    LinkedStation again(host, stationFolder.path());
    ASSERT_EQ(journalRows(again), 1);
    EXPECT_EQ(ticketRows(again), 0);
    EXPECT_EQ(runToEnd(resolveSettleJournal(again.container())), "ok");
    EXPECT_EQ(ticketRows(again), 1);
    EXPECT_EQ(journalRows(again), 0);
    EXPECT_EQ(runToEnd(resolveSettleJournal(again.container())), "ok");
    EXPECT_EQ(ticketRows(again), 1) << "exactly one ticket";
}

} // namespace
