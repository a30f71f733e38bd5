// A settle or void whose answer was lost is left to the host action journal; what became of it
// is told on the station that took it, whatever page it shows by then, once the journal has
// finished it (the host had done it, or does it when it is sent again) or dropped it (the host
// refused it).

#include "LinkedStationSupport.h"

#include "station/core/Sqlite.h"
#include "station/front/JournalNotice.h"
#include "station/front/OrderSubmission.h"
#include "station/front/SettleRoad.h"
#include "station/front/TicketBook.h"
#include "station/front/VoidOrderLog.h"
#include "station/front/VoidRoad.h"
#include "station/front/ui/FloorScreen.h"
#include "station/front/ui/JournalNoticeView.h"
#include "station/front/ui/PayScreen.h"
#include "station/front/ui/TablePage.h"
#include "station/hostlink/HostActionServer.h"
#include "station/hostlink/HostLinkOptionsProvider.h"
#include "station/hostlink/HostOrderGateway.h"
#include "station/hostlink/RefreshHostTickets.h"
#include "station/hostlink/LinkMessages.h"
#include "station/printing/KitchenPrintNotice.h"
#include "station/session/DeviceSessionStore.h"
#include "tests/support/MessageChecks.h"
#include "tests/support/UnreadableActionLog.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QStackedLayout>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

using namespace station;
using namespace station::test;

namespace {

// A settle or void (any action but the listing) on its way to the host.
bool isActionToHost(const LinkRelay::WireFrame &f)
{
    return f.way == LinkRelay::Way::toHost && f.body.is_object() &&
           jsonInt64Or(f.body, "command", 0) == 140 &&
           jsonInt64Or(f.body, "actionType", 0) != hostActions::kListOpenOrders;
}

// Hands a request the relay kept back to the host on its connection, and gives the host's
// answer to it.
Json handToHost(LinkRelay &relay, int connection, const QByteArray &request,
                std::int64_t sequence)
{
    const std::size_t from = relay.seen.size();
    relay.inject(connection, LinkRelay::Way::toHost, request);
    std::optional<Json> answer;
    waitUntil([&] {
        for (std::size_t i = from; i < relay.seen.size(); ++i) {
            const LinkRelay::WireFrame &seen = relay.seen[i];
            if (seen.way == LinkRelay::Way::toStation && seen.connection == connection &&
                jsonInt64Or(seen.body, "command", 0) == 141 &&
                jsonInt64Or(seen.body, "sequence", -1) == sequence)
                answer = seen.body;
        }
        return answer.has_value();
    });
    return answer.value_or(Json());
}

// Passes the link on to the host (LinkRelay) and loses the cashier's next actions, breaking the
// connection at each: every one either reaches the host, which carries it out while its answer
// is lost, or never reaches it. After the last one no station gets through until the test lets
// it back.
class ActionLosingRelay
{
public:
    explicit ActionLosingRelay(int hostPort) : m_relay(hostPort)
    {
        m_relay.standInForHost(testStoreKey(), QStringLiteral("7"));
        m_relay.filter = [this](const LinkRelay::WireFrame &f) { return pass(f); };
    }
    QString url() const { return m_relay.url(); }
    void loseNext(int actions, bool reachHost)
    {
        m_toLose = actions;
        m_reachHost = reachHost;
    }
    void letStationBack() { m_relay.resume(); }
    // The action frames the stations sent, lost or not, in order.
    const std::vector<Json> &sentActions() const { return m_sent; }

private:
    std::vector<QByteArray> pass(const LinkRelay::WireFrame &f)
    {
        const bool action = isActionToHost(f);
        if (action)
            m_sent.push_back(f.body);
        if (!action || m_toLose == 0)
            return {f.bytes};
        --m_toLose;
        m_relay.cut(f.connection);
        if (m_toLose == 0)
            m_relay.stopListening();
        if (m_reachHost)
            return {f.bytes};
        return {};
    }

    LinkRelay m_relay;
    int m_toLose = 0;
    bool m_reachHost = false;
    std::vector<Json> m_sent;
};

std::int64_t countRows(Database &db, const char *table)
{
    Statement q = db.prepare(std::string("SELECT COUNT(*) FROM ") + table);
    q.step();
    return *q.int64At(0);
}

std::int64_t auditRows(LinkedStation &s)
{
    VoidOrderLog(s.fixture.database).ensureVoidLogTable();
    return countRows(s.fixture.db(), "kavVoidOrderLog");
}

std::size_t journalRows(LinkedStation &s)
{
    HostActionJournalPtr journal = s.container().read(hostActionJournalProvider);
    return journal->entries(journalKinds::kSettle, kFrontUser).size() +
           journal->entries(journalKinds::kVoid, kFrontUser).size();
}

// A1 opened on the host for 18,50 €.
void openA1(LinkedStation &s)
{
    EXPECT_EQ(runToEnd(submitCartOrder(
                  s.container(), s.fixture.tickets(),
                  {cartLine("11", "宫保鸡丁", 450, 2), cartLine("12", "鱼香肉丝", 950, 1)}, kT1)),
              "ok");
}

// A dish of 2,00 € added to A1 on the host, as another station adds it.
SubmitOrderRequest riceForA1()
{
    SubmitOrderRequest more;
    more.tableId = kT1;
    more.userId = kFrontUser;
    more.cashierUid = 31;
    more.hasLines = true;
    more.lines = {cartLine("21", "米饭", 200, 1)};
    more.requestId = QStringLiteral("rice");
    more.deviceId = QStringLiteral("other");
    return more;
}

// A station linked to the host through the relay, its journal looked at after every hello, with
// A1 open.
struct RelayedStation
{
    RelayedStation() { openA1(s); }
    // A1 voided, or settled by card for what its live ticket holds.
    std::string act(bool isVoid)
    {
        const std::int64_t payable = s.ticket() ? s.ticket()->subtotalCents() : 0;
        return isVoid ? runToEnd(voidTableOrder(c, kT1))
                      : runToEnd(settleTable(c, QStringLiteral("card"), payable, payable,
                                             std::nullopt, kT1));
    }
    bool hostHoldsTable()
    {
        return host.service->store().openTableOrder(kT1, kFrontUser).has_value();
    }

    LoopbackHost host;
    ActionLosingRelay relay{host.port};
    LinkedStation s{relay.url(), {}, {hostLinkOptionsProvider.overrideWithValue(quickComeback())}};
    ProviderContainer &c = s.container();
    Subscription settles = c.listen(settleJournalResolverProvider, [] {});
    Subscription voids = c.listen(voidJournalResolverProvider, [] {});
};

// What the journal tells, in the order told: each notice put away once read, as a screen does
// once it has shown it its full time.
Subscription collectNotices(ProviderContainer &c, QStringList &told)
{
    return c.listen(journalNoticeProvider, [&c, &told] {
        JournalNoticeNotifier &notices = c.notifier(journalNoticeProvider);
        while (!notices.waiting().empty()) {
            const JournalNotice notice = notices.waiting().front();
            told << notice.text;
            notices.shownWhole(notice.serial);
        }
    });
}

// The message the window shows now, as far as it is drawn.
QString shownNotice(QWidget &window)
{
    return shownMessage(&window);
}

// What another station does to the table while this one cannot reach the host.
enum class Meanwhile { nothing, dishAdded, reopened };

struct LostAction
{
    const char *what;
    bool isVoid;
    bool reachesHost;
    Meanwhile meanwhile;
    // The page the window shows when the journal ends the action.
    const char *page;
};

// Another station settles A1 and opens it again with a dish of its own.
void reopenA1(LinkedStation &other, const LoopbackHost &host)
{
    const std::optional<OpenTableOrder> held =
        host.service->store().openTableOrder(kT1, kFrontUser);
    ASSERT_TRUE(held);
    SettleOrderRequest settle;
    settle.cashierUid = 31;
    settle.deviceId = QStringLiteral("other");
    settle.payMethod = SalePayMethod::card;
    settle.payableCents = held->subtotalCents();
    settle.receivedCents = held->subtotalCents();
    settle.requestId = QStringLiteral("settle|other|a1");
    settle.tableId = kT1;
    settle.userId = kFrontUser;
    const std::shared_ptr<HostOrderGateway> gateway = other.container().read(hostGatewayProvider);
    runTask(gateway->settleOrder(settle));
    SubmitOrderRequest rice = riceForA1();
    rice.openTable = true;
    runTask(gateway->submitOrder(rice));
}

TEST(JournalOutcome, EachEndOfALostSettleOrVoidIsToldOnThePageShownAndLeavesTheTableRight)
{
    const LostAction cases[] = {
        {"a settle the host carried out", false, true, Meanwhile::nothing, "floor"},
        {"a settle that never reached the host, carried out when sent again", false, false,
         Meanwhile::nothing, "table"},
        {"a settle that never reached the host, of an order changed since", false, false,
         Meanwhile::dishAdded, "pay"},
        {"a settle that never reached the host, of a table reopened since", false, false,
         Meanwhile::reopened, "pay"},
        {"a void the host carried out", true, true, Meanwhile::nothing, "table"},
        {"a void that never reached the host, carried out when sent again", true, false,
         Meanwhile::nothing, "pay"},
        {"a void that never reached the host, of an order changed since", true, false,
         Meanwhile::dishAdded, "floor"},
        {"a void that never reached the host, of a table reopened since", true, false,
         Meanwhile::reopened, "table"},
    };
    for (const LostAction &lost : cases) {
        SCOPED_TRACE(lost.what);
        MessageTime time;
        RelayedStation station;
        LinkedStation &s = station.s;
        ProviderContainer &c = station.c;
        const bool done = lost.reachesHost || lost.meanwhile == Meanwhile::nothing;

        ShellWindow shell(c);
        QWidget &window = shell.window;
        shell.add("floor", new FloorScreen(c, s.navigation, &window));
        shell.add("pay", new PayScreen(c, s.navigation, kT1, &window));
        shell.add("table", new TablePage(c, s.navigation, kT1, {}, &window));
        const std::map<std::string, QWidget *> &shown = shell.shown;
        shell.showPage(lost.page);

        station.relay.loseNext(2, lost.reachesHost);
        EXPECT_EQ(
            station.act(lost.isVoid),
            lost.isVoid
                ? "Bad state: 主机未响应，撤单结果未确认。请恢复连接后再试，勿重复操作。"
                : "Bad state: 主机未响应，结账结果未确认。请勿重复收款，恢复连接后再点确认收款。");
        ASSERT_EQ(journalRows(s), 1u);
        EXPECT_EQ(station.hostHoldsTable(), !lost.reachesHost);
        if (lost.meanwhile != Meanwhile::nothing) {
            LinkedStation other(station.host);
            if (lost.meanwhile == Meanwhile::dishAdded)
                runTask(other.container().read(hostGatewayProvider)->submitOrder(riceForA1()));
            else
                reopenA1(other, station.host);
        }

        LoggedLines logged;
        station.relay.letStationBack();
        ASSERT_TRUE(waitUntil([&] { return journalRows(s) == 0; }));
        QString words;
        if (done && !lost.isVoid) {
            ASSERT_EQ(countRows(s.fixture.db(), "ticket"), 1);
            words = QStringLiteral("A1 已结账：主机已确认收款，小票 #") +
                    QString::number(c.read(ticketBookProvider).front().number);
        } else if (done) {
            words = QStringLiteral("A1 已撤单：主机已确认撤单");
        } else {
            // The host's own reason for not doing it.
            words = QStringLiteral("A1 ") +
                    (lost.isVoid ? QStringLiteral("未撤单：") : QStringLiteral("未结账：")) +
                    (lost.meanwhile == Meanwhile::reopened
                         ? QStringLiteral("该桌已重新开台，原订单已结束，本次操作未执行")
                     : lost.isVoid ? QStringLiteral("撤单份数与主机挂单不一致，请刷新后重试")
                                   : QStringLiteral("应付金额与主机挂单金额不一致，请刷新后重试"));
        }
        // The answer to the press is on screen first, for its 4 s.
        time.pass(std::chrono::seconds(4));
        EXPECT_TRUE(waitUntil([&] { return shownNotice(window) == words; }))
            << "shown: " << shownNotice(window).toStdString();
        EXPECT_TRUE(std::any_of(logged.lines().begin(), logged.lines().end(),
                                [&](const QString &line) { return line.contains(words); }))
            << "the outcome is logged";
        runPendingEvents();
        window.grab().save(testOutputDir() + QStringLiteral("/journal-outcome-%1-%2-%3.png")
                                                 .arg(lost.isVoid ? "void" : "settle")
                                                 .arg(lost.reachesHost ? "done"
                                                      : done           ? "resent"
                                                      : lost.meanwhile == Meanwhile::reopened
                                                          ? "reopened"
                                                          : "dropped")
                                                 .arg(QString::fromLatin1(lost.page)));

        // The table as the outcome leaves it, here and on the host.
        EXPECT_EQ(station.hostHoldsTable(), !done);
        EXPECT_TRUE(waitUntil([&] { return s.ticket().has_value() == !done; }));
        EXPECT_EQ(countRows(s.fixture.db(), "ticket"), done && !lost.isVoid ? 1 : 0);
        EXPECT_EQ(auditRows(s), done && lost.isVoid ? 1 : 0);
        if (!lost.isVoid && !done) {
            auto *confirm =
                shown.at("pay")->findChild<QPushButton *>(QStringLiteral("confirmPayButton"));
            ASSERT_NE(confirm, nullptr);
            EXPECT_TRUE(confirm->isVisible() && confirm->isEnabled());
        }
        if (done)
            continue;
        // Not done: the cashier does it again on the order as it is now, and it is done once.
        const std::size_t lines = lost.meanwhile == Meanwhile::reopened ? 1 : 3;
        ASSERT_TRUE(waitUntil([&] { return s.ticket() && s.ticket()->lines.size() == lines; }));
        EXPECT_EQ(station.act(lost.isVoid), "ok");
        EXPECT_FALSE(station.hostHoldsTable());
        EXPECT_EQ(countRows(s.fixture.db(), "ticket") + auditRows(s), 1);
    }
}

std::size_t keptNotices(ProviderContainer &c)
{
    return c.read(hostActionJournalProvider)->notices().size();
}

// What the journal tells is on screen its full time in all, whatever comes while it is shown:
// the station's own notices (a kitchen ticket that did not print, what the host said of the
// floor) wait their turn; the cashier's settle of another table is told at once, and the outcome
// comes back after it for what it had left. Its kept row goes only once its time is up.
TEST(JournalOutcome, AnOutcomeOtherMessagesComeOverIsOnScreenItsFullTimeInAll)
{
    using namespace std::chrono_literals;
    MessageTime time;
    RelayedStation station;
    LinkedStation &s = station.s;
    ProviderContainer &c = station.c;
    const QString a2 = QStringLiteral("102");
    ASSERT_EQ(
        runToEnd(submitCartOrder(c, s.fixture.tickets(), {cartLine("21", "米饭", 200, 2)}, a2)),
        "ok");
    ShellWindow shell(c);
    shell.add("pay", new PayScreen(c, s.navigation, a2, &shell.window));
    shell.showPage("pay");

    station.relay.loseNext(2, true);
    EXPECT_NE(station.act(false), "ok");
    ASSERT_EQ(journalRows(s), 1u);
    station.relay.letStationBack();
    ASSERT_TRUE(waitUntil([&] { return journalRows(s) == 0; }));
    const QString settled = QStringLiteral("A1 已结账：主机已确认收款，小票 #") +
                            QString::number(c.read(ticketBookProvider).front().number);
    ASSERT_TRUE(waitUntil([&] { return shownNotice(shell.window) == settled; }))
        << shownNotice(shell.window).toStdString();
    EXPECT_EQ(keptNotices(c), 1u);
    time.pass(8s);

    // As the shell tells its own notices.
    const QString kitchen =
        kitchenTicketFailedNotice(QStringLiteral("厨房"), QStringLiteral("大厅 : A3"),
                                  QStringLiteral("连接打印机 127.0.0.1:9100 超时"));
    const QString link = listingTooLargeText(5000);
    for (const QString &text : {kitchen, link}) {
        SnackbarMessage notice;
        notice.text = text;
        notice.shownFor = 8s;
        notice.turn = SnackbarTurn::inTurn;
        showSnackbar(&shell.window, std::move(notice));
    }
    runPendingEvents();
    EXPECT_EQ(shownNotice(shell.window), settled) << "a notice waits its turn";

    // The cashier settles A2 on its pay screen.
    auto *pay = static_cast<PayScreen *>(shell.shown.at("pay"));
    QPushButton *confirm = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        confirm = pay->findChild<QPushButton *>(QStringLiteral("confirmPayButton"));
        return confirm && confirm->isVisible() && !pay->state().tendered.isEmpty();
    }));
    confirm->click();
    ASSERT_TRUE(waitUntil([&] { return shownNotice(shell.window) == QStringLiteral("收款成功"); }))
        << shownNotice(shell.window).toStdString();
    EXPECT_EQ(keptNotices(c), 1u);

    // Back once the answer's time is up, for the 7 s it had left, and forgotten only then.
    time.pass(4s);
    ASSERT_TRUE(waitUntil([&] { return shownNotice(shell.window) == settled; }))
        << shownNotice(shell.window).toStdString();
    time.pass(6s);
    runPendingEvents();
    EXPECT_EQ(keptNotices(c), 1u) << "forgotten before its full time";
    time.pass(1s);
    EXPECT_TRUE(waitUntil([&] { return keptNotices(c) == 0; }));
    for (const QString &text : {kitchen, link}) {
        EXPECT_TRUE(waitUntil([&] { return shownNotice(shell.window) == text; }))
            << shownNotice(shell.window).toStdString();
        time.pass(8s);
    }
    EXPECT_TRUE(waitUntil([&] { return shownNotice(shell.window).isEmpty(); }));
}

// A pay screen left on a table whose settle's answer was lost goes back to the floor once the
// journal has finished the settle; what became of it is the journal's to tell, with the ticket.
TEST(JournalOutcome, APayScreenLeftOnASettleTheJournalFinishesGoesBackToTheFloor)
{
    using namespace std::chrono_literals;
    MessageTime time;
    RelayedStation station;
    LinkedStation &s = station.s;
    ProviderContainer &c = station.c;
    ShellWindow shell(c);
    shell.add("pay", new PayScreen(c, s.navigation, kT1, &shell.window));
    shell.showPage("pay");
    DrawnMessages drawn;

    station.relay.loseNext(2, true);
    auto *pay = static_cast<PayScreen *>(shell.shown.at("pay"));
    QPushButton *confirm = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        confirm = pay->findChild<QPushButton *>(QStringLiteral("confirmPayButton"));
        return confirm && confirm->isVisible() && !pay->state().tendered.isEmpty();
    }));
    confirm->click();
    ASSERT_TRUE(waitUntil(
        [&] { return shownNotice(shell.window).startsWith(QStringLiteral("收款失败：")); }));
    ASSERT_EQ(journalRows(s), 1u);
    time.pass(4s);

    station.relay.letStationBack();
    ASSERT_TRUE(waitUntil([&] { return journalRows(s) == 0; }));
    EXPECT_TRUE(waitUntil([&] {
        return std::count(s.visited.begin(), s.visited.end(), QStringLiteral("go /tables")) == 1;
    }));
    const QString settled = QStringLiteral("A1 已结账：主机已确认收款，小票 #") +
                            QString::number(c.read(ticketBookProvider).front().number);
    EXPECT_TRUE(waitUntil([&] { return shownNotice(shell.window) == settled; }))
        << shownNotice(shell.window).toStdString();
    EXPECT_EQ(drawn.all().size(), 2) << drawn.all().join(QLatin1Char('|')).toStdString();
}

// A host that cannot read its own action log has decided nothing about the journal's resend of
// a settle or void it carried out before: it does not answer (the connection drops), the row
// stays and nothing is told; once the log reads again, the host answers from it and the action
// is finished here. A refusal of the host is still told as one (the test above).
TEST(JournalOutcome, AHostThatCannotReadItsActionLogRefusesNothing)
{
    for (const bool isVoid : {false, true}) {
        SCOPED_TRACE(isVoid ? "void" : "settle");
        RelayedStation station;
        LinkedStation &s = station.s;
        ProviderContainer &c = station.c;
        QStringList told;
        Subscription notices = collectNotices(c, told);
        const QString kind = isVoid ? journalKinds::kVoid : journalKinds::kSettle;
        const auto attempts = [&] {
            const std::vector<JournalEntry> rows =
                c.read(hostActionJournalProvider)->entries(kind, kFrontUser);
            return rows.empty() ? -1 : rows.front().attempts;
        };

        // Carried out on the host, both answers lost.
        station.relay.loseNext(2, true);
        EXPECT_NE(station.act(isVoid), "ok");
        ASSERT_EQ(journalRows(s), 1u);
        ASSERT_FALSE(station.hostHoldsTable());
        ASSERT_EQ(attempts(), 0);

        {
            const UnreadableActionLog broken(posDbHandle(*station.host.database));
            station.relay.letStationBack();
            // Sent again at each hello, or ended.
            ASSERT_TRUE(waitUntil([&] { return attempts() >= 2 || journalRows(s) == 0; }));
            runPendingEvents();
            EXPECT_EQ(journalRows(s), 1u);
            EXPECT_TRUE(told.isEmpty()) << told.join(QLatin1Char('|')).toStdString();
            EXPECT_EQ(countRows(s.fixture.db(), "ticket") + auditRows(s), 0);
        }

        (isVoid ? c.notifier(voidJournalResolverProvider)
                : c.notifier(settleJournalResolverProvider))
            .startResolve();
        ASSERT_TRUE(waitUntil([&] { return journalRows(s) == 0; }));
        EXPECT_EQ(countRows(s.fixture.db(), "ticket"), isVoid ? 0 : 1);
        EXPECT_EQ(auditRows(s), isVoid ? 1 : 0);
        ASSERT_TRUE(waitUntil([&] { return !told.isEmpty(); }));
        const QString done = isVoid
                                 ? QStringLiteral("A1 已撤单：主机已确认撤单")
                                 : QStringLiteral("A1 已结账：主机已确认收款，小票 #") +
                                       QString::number(c.read(ticketBookProvider).front().number);
        EXPECT_EQ(told.join(QLatin1Char('|')).toStdString(), done.toStdString());
    }
}

// The host did it, but this station cannot record it yet (its database refuses the ticket or the
// audit row): the cashier is told so once, not at every look at the row, and told again when the
// record is written at last.
TEST(JournalOutcome, AnOutcomeNotYetRecordedHereIsToldOnceAndAgainWhenItIs)
{
    for (const bool isVoid : {false, true}) {
        SCOPED_TRACE(isVoid ? "void" : "settle");
        RelayedStation station;
        LinkedStation &s = station.s;
        ProviderContainer &c = station.c;
        QStringList told;
        Subscription notices = collectNotices(c, told);
        station.relay.loseNext(2, true);
        EXPECT_NE(station.act(isVoid), "ok");
        VoidOrderLog(s.fixture.database).ensureVoidLogTable();
        const std::string table = isVoid ? "kavVoidOrderLog" : "ticket";
        s.fixture.db().exec("CREATE TRIGGER refuse BEFORE INSERT ON " + table +
                            " BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END");

        station.relay.letStationBack();
        ASSERT_TRUE(waitUntil([&] { return !told.isEmpty(); }));
        const auto resolve = [&] {
            return runToEnd(isVoid ? resolveVoidJournal(c) : resolveSettleJournal(c));
        };
        EXPECT_EQ(resolve(), "ok");
        EXPECT_EQ(journalRows(s), 1u) << "the row waits for its record";
        EXPECT_EQ(
            told,
            QStringList{isVoid ? QStringLiteral("A1 已撤单，本机审计记录暂未写入，系统会自动补记")
                               : QStringLiteral("A1 已在主机结账，小票暂未写入，系统会自动补记")});

        s.fixture.db().exec("DROP TRIGGER refuse");
        EXPECT_EQ(resolve(), "ok");
        EXPECT_EQ(journalRows(s), 0u);
        ASSERT_EQ(told.size(), 2);
        EXPECT_EQ(told[1], isVoid ? QStringLiteral("A1 已撤单：主机已确认撤单")
                                  : QStringLiteral("A1 已结账：主机已确认收款，小票 #") +
                                        QString::number(c.read(ticketBookProvider).front().number));
    }
}

// A database that cannot keep the notice for a later start: the cashier is told all the same,
// and the journal goes on to its other rows.
TEST(JournalOutcome, AnOutcomeTheDatabaseCannotKeepIsToldAllTheSame)
{
    RelayedStation station;
    LinkedStation &s = station.s;
    QStringList told;
    Subscription notices = collectNotices(station.c, told);
    station.relay.loseNext(2, true);
    EXPECT_NE(station.act(false), "ok");
    ASSERT_EQ(journalRows(s), 1u);
    s.fixture.db().exec("CREATE TRIGGER refuse BEFORE INSERT ON kavHostActionJournalNotice "
                        "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END");

    LoggedLines logged;
    station.relay.letStationBack();
    ASSERT_TRUE(waitUntil([&] { return !told.isEmpty(); }));
    EXPECT_EQ(told,
              QStringList{QStringLiteral("A1 已结账：主机已确认收款，小票 #") +
                          QString::number(station.c.read(ticketBookProvider).front().number)});
    EXPECT_EQ(journalRows(s), 0u);
    EXPECT_TRUE(std::any_of(logged.lines().begin(), logged.lines().end(), [](const QString &line) {
        return line.contains(QStringLiteral("not kept past a restart"));
    }));
}

// Passes the link on to the host (LinkRelay), and holds the station's next action on its way:
// the station is cut off at once, while the host's side of that connection stays open with the
// request unread, as a hop that keeps what it was given or a socket the host reads late. The
// action after it is lost without reaching the host; the ones after that pass.
class HoldingRelay
{
public:
    explicit HoldingRelay(int hostPort) : m_relay(hostPort)
    {
        m_relay.standInForHost(testStoreKey(), QStringLiteral("7"));
        m_relay.filter = [this](const LinkRelay::WireFrame &f) { return pass(f); };
    }
    QString url() const { return m_relay.url(); }
    void holdNext(int thenLost)
    {
        m_hold = true;
        m_toLose = thenLost;
    }
    // Runs as the held action comes by, before the station hears of anything.
    std::function<void()> onHeld;
    // Hands the held request to the host at last and gives the host's answer to it.
    Json releaseHeld()
    {
        return handToHost(m_relay, m_heldConnection, m_held, m_heldSequence);
    }

private:
    std::vector<QByteArray> pass(const LinkRelay::WireFrame &f)
    {
        const bool action = isActionToHost(f);
        if (action && m_hold) {
            m_hold = false;
            m_held = f.bytes;
            m_heldConnection = f.connection;
            m_heldSequence = jsonInt64Or(f.body, "sequence", -1);
            m_relay.cutStationKeepingHost(f.connection);
            if (onHeld)
                onHeld();
            return {};
        }
        if (action && m_toLose > 0) {
            --m_toLose;
            m_relay.cut(f.connection);
            return {};
        }
        return {f.bytes};
    }

    LinkRelay m_relay;
    bool m_hold = false;
    int m_toLose = 0;
    QByteArray m_held;
    int m_heldConnection = -1;
    std::int64_t m_heldSequence = -1;
};

struct CalledOff
{
    const char *what;
    bool isVoid;
    // When another station adds a dish: never, after the cashier was told the outcome is not
    // confirmed (the journal sends the action again), or before the station's own retry.
    enum class Change { none, beforeJournal, beforeRetry } change;
};

// The first copy of a settle or void is held on the way and reaches the host only after the
// station has been told what became of it. Told done, the late copy is answered from the host's
// log; told not done (the order changed meanwhile), it is refused, even once the order is as it
// was when the cashier pressed, and a new press of the cashier is carried out once.
TEST(JournalOutcome, ASettleOrVoidToldNotDoneIsNeverCarriedOutByALateCopy)
{
    using Change = CalledOff::Change;
    const CalledOff cases[] = {
        {"a settle, the order unchanged", false, Change::none},
        {"a void, the order unchanged", true, Change::none},
        {"a settle, the order changed before the journal's resend", false, Change::beforeJournal},
        {"a void, the order changed before the journal's resend", true, Change::beforeJournal},
        {"a settle, the order changed before the station's retry", false, Change::beforeRetry},
        {"a void, the order changed before the station's retry", true, Change::beforeRetry},
    };
    for (const CalledOff &off : cases) {
        SCOPED_TRACE(off.what);
        LoopbackHost host;
        HoldingRelay relay(host.port);
        LinkedStation s(relay.url());
        LinkedStation other(host);
        ProviderContainer &c = s.container();
        QStringList told;
        Subscription notices = collectNotices(c, told);
        openA1(s);
        const auto act = [&] {
            const std::int64_t payable = s.ticket() ? s.ticket()->subtotalCents() : 0;
            return off.isVoid ? runToEnd(voidTableOrder(c, kT1))
                              : runToEnd(settleTable(c, QStringLiteral("card"), payable, payable,
                                                     std::nullopt, kT1));
        };
        const auto hostLines = [&] {
            const std::optional<OpenTableOrder> held =
                host.service->store().openTableOrder(kT1, kFrontUser);
            return held ? static_cast<int>(held->lines.size()) : 0;
        };

        const std::string refusal = off.isVoid
                                        ? "Bad state: 撤单份数与主机挂单不一致，请刷新后重试"
                                        : "Bad state: 应付金额与主机挂单金额不一致，请刷新后重试";

        relay.holdNext(off.change == Change::beforeRetry ? 0 : 1);
        if (off.change == Change::beforeRetry) {
            // Between the held copy and the retry: the host's executor takes the other station's
            // dish at once.
            relay.onHeld = [&] {
                const SubmitOrderRequest rice = riceForA1();
                host.service->executeAndRecord(
                    encodeActionRequest(ActionHead{rice.actionType(), rice.userId, rice.cashierUid,
                                                   rice.deviceId, rice.requestId},
                                        1, encodeSubmitOrderData(rice)),
                    rice.requestId);
            };
        }
        const std::string pressed = act();
        if (off.change == Change::beforeRetry) {
            EXPECT_EQ(pressed, refusal);
        } else {
            EXPECT_EQ(pressed, off.isVoid ? "Bad state: 主机未响应，撤单结果未确认。请恢复连接后"
                                            "再试，勿重复操作。"
                                          : "Bad state: 主机未响应，结账结果未确认。请勿重复收款，"
                                            "恢复连接后再点确认收款。");
            ASSERT_EQ(journalRows(s), 1u);
            if (off.change == Change::beforeJournal)
                runTask(other.container().read(hostGatewayProvider)->submitOrder(riceForA1()));
            EXPECT_EQ(runToEnd(off.isVoid ? resolveVoidJournal(c) : resolveSettleJournal(c)), "ok");
        }
        EXPECT_EQ(journalRows(s), 0u);

        const bool done = off.change == Change::none;
        if (off.change == Change::none) {
            QString words = QStringLiteral("A1 已撤单：主机已确认撤单");
            if (!off.isVoid) {
                const SaleTicketList &book = c.read(ticketBookProvider);
                EXPECT_EQ(book.size(), 1u);
                words = QStringLiteral("A1 已结账：主机已确认收款，小票 #") +
                        (book.empty() ? QString() : QString::number(book.front().number));
            }
            EXPECT_EQ(told, QStringList{words});
        } else if (off.change == Change::beforeJournal) {
            // Told with the host's own reason.
            EXPECT_EQ(told, QStringList{QStringLiteral("A1 ") +
                                        (off.isVoid ? QStringLiteral("未撤单：")
                                                    : QStringLiteral("未结账：")) +
                                        QString::fromStdString(
                                            refusal.substr(std::string("Bad state: ").size()))});
        } else {
            EXPECT_TRUE(told.isEmpty()) << "the cashier was told on the spot";
        }
        if (!done) {
            // As it was when the cashier pressed: the dish goes again (no station removes one, so
            // the host's own table stands in for it).
            posDbHandle(*host.database)
                .exec("DELETE FROM pendingOrderItem WHERE productName = '米饭'");
            ASSERT_EQ(hostLines(), 2);
        }

        const Json late = relay.releaseHeld();
        if (done) {
            EXPECT_EQ(late.value("code", -1), 0) << dumpJson(late);
            EXPECT_EQ(late["data"].value("duplicate", false), true) << "answered from the log";
            EXPECT_EQ(hostLines(), 0);
        } else {
            EXPECT_EQ(late.value("code", 0), -1) << dumpJson(late);
            EXPECT_EQ(late.value("message", std::string()), refusal) << "refused as before";
            EXPECT_EQ(hostLines(), 2) << "the late copy carried out nothing";
        }
        EXPECT_EQ(countRows(s.fixture.db(), "ticket") + auditRows(s), done ? 1 : 0);
        if (done)
            continue;

        // Pressed again on the order as it is: carried out, once.
        ASSERT_EQ(runToEnd(refreshHostTickets(c)), "ok");
        EXPECT_EQ(act(), "ok");
        EXPECT_EQ(hostLines(), 0);
        EXPECT_EQ(countRows(s.fixture.db(), "ticket") + auditRows(s), 1);
    }
}

// Passes the link on to the host (LinkRelay), loses the station's next actions without them
// reaching the host, and while it holds keeps each action after them on its connection, in
// order, until the test hands it on.
class QueueingRelay
{
public:
    explicit QueueingRelay(int hostPort) : m_relay(hostPort)
    {
        m_relay.standInForHost(testStoreKey(), QStringLiteral("7"));
        m_relay.filter = [this](const LinkRelay::WireFrame &f) { return pass(f); };
    }
    QString url() const { return m_relay.url(); }
    void loseNext(int actions) { m_toLose = actions; }
    void hold() { m_holding = true; }
    std::size_t held() const { return m_held.size(); }
    // Hands the oldest held action to the host and gives the host's answer to it.
    Json releaseOldest()
    {
        const LinkRelay::WireFrame f = m_held.front();
        m_held.erase(m_held.begin());
        return handToHost(m_relay, f.connection, f.bytes, jsonInt64Or(f.body, "sequence", -1));
    }

private:
    std::vector<QByteArray> pass(const LinkRelay::WireFrame &f)
    {
        const bool action = isActionToHost(f);
        if (action && m_toLose > 0) {
            --m_toLose;
            m_relay.cut(f.connection);
            return {};
        }
        if (action && m_holding) {
            m_held.push_back(f);
            return {};
        }
        return {f.bytes};
    }

    LinkRelay m_relay;
    int m_toLose = 0;
    bool m_holding = false;
    std::vector<LinkRelay::WireFrame> m_held;
};

// The journal sends a void that never reached the host again while the cashier, seeing the table
// as it is now, presses void once more: the journal's copy is refused (the order changed since
// the first press) and the new press is carried out. The refusal is the old press's alone: the
// row, which is the new press's by then, stays for it, and the cashier hears of the old press
// nothing but what the table page says of the new one.
TEST(JournalOutcome, ARefusalOfTheJournalsResendLeavesAPressMadeMeanwhileAlone)
{
    LoopbackHost host;
    QueueingRelay relay(host.port);
    LinkedStation s(relay.url());
    LinkedStation other(host);
    ProviderContainer &c = s.container();
    QStringList told;
    Subscription notices = collectNotices(c, told);
    openA1(s);

    relay.loseNext(2);
    EXPECT_EQ(runToEnd(voidTableOrder(c, kT1)),
              "Bad state: 主机未响应，撤单结果未确认。请恢复连接后再试，勿重复操作。");
    ASSERT_EQ(journalRows(s), 1u);
    runTask(other.container().read(hostGatewayProvider)->submitOrder(riceForA1()));
    ASSERT_EQ(runToEnd(refreshHostTickets(c)), "ok");

    relay.hold();
    const std::shared_ptr<StartedTask> resend = startTask(resolveVoidJournal(c));
    waitUntil([&] { return relay.held() == 1; });
    const std::shared_ptr<StartedTask> press = startTask(voidTableOrder(c, kT1));
    waitUntil([&] { return relay.held() == 2; });

    const Json refused = relay.releaseOldest();
    EXPECT_EQ(refused.value("message", std::string()),
              "Bad state: 撤单份数与主机挂单不一致，请刷新后重试");
    waitUntil([&] { return resend->ended; });
    EXPECT_EQ(journalRows(s), 1u) << "the new press keeps its row";
    EXPECT_TRUE(told.isEmpty()) << told.join(QLatin1Char('|')).toStdString();

    EXPECT_EQ(relay.releaseOldest().value("code", -1), 0);
    waitUntil([&] { return press->ended; });
    EXPECT_EQ(press->outcome(), "ok");
    EXPECT_EQ(auditRows(s), 1);
    EXPECT_EQ(journalRows(s), 0u);
    EXPECT_TRUE(told.isEmpty()) << told.join(QLatin1Char('|')).toStdString();
}

struct StoredShape
{
    const char *what;
    bool isVoid;
    // The row's action data as an earlier build wrote it, straight into the file; none: the row
    // as this build writes it.
    const char *earlierData;
};

// A station stopped after the host carried out its void or settle and before the answer came
// leaves the journal row in its database; the station started again finishes it, whether the row
// is of this build or of one before it: the host is asked for what was sent the first time, and
// the record and the words are the same.
TEST(JournalOutcome, ARowOfThisBuildOrAnEarlierOneIsFinishedAfterARestart)
{
    const StoredShape cases[] = {
        {"a void as written now", true, nullptr},
        {"a void as written before it kept its request", true,
         R"({"cashierName":"小王","tableName":"A1"})"},
        {"a settle as written now", false, nullptr},
        {"a settle as written before it named its table", false,
         R"({"payMethod":"cash","payableCents":1850,"receivedCents":2000,"tableLabel":"A1"})"},
    };
    for (const StoredShape &shape : cases) {
        SCOPED_TRACE(shape.what);
        LoopbackHost host;
        ActionLosingRelay relay(host.port);
        QTemporaryDir folder;
        QString occupancyKey;
        Json firstSent;
        {
            LinkedStation first(relay.url(), folder.path(),
                                {hostLinkOptionsProvider.overrideWithValue(quickComeback())});
            DeviceSession session;
            session.staff = StaffMember{QStringLiteral("s1"), QStringLiteral("7"),
                                        QStringLiteral("01"), QStringLiteral("小王"), {}};
            persistSession(*first.container().read(posRepositoryProvider), session);
            openA1(first);
            occupancyKey = tableSessionKey(*first.ticket());
            relay.loseNext(2, true);
            EXPECT_NE(shape.isVoid ? runToEnd(voidTableOrder(first.container(), kT1))
                                   : runToEnd(settleTable(first.container(), QStringLiteral("cash"),
                                                          1850, 2000, std::nullopt, kT1)),
                      "ok");
            ASSERT_EQ(journalRows(first), 1u);
            ASSERT_FALSE(relay.sentActions().empty());
            firstSent = relay.sentActions().back();
            EXPECT_EQ(jsonInt64Or(firstSent, "actionType", 0),
                      shape.isVoid ? hostActions::kVoidOrder : hostActions::kSettleOrder);

            // The row keeps the request as it went to the host, and what this station records
            // of it beside it.
            Statement stored = first.fixture.db().prepare(
                "SELECT requestId, actionData FROM kavHostActionJournal");
            ASSERT_TRUE(stored.step());
            const QString requestId = *stored.text("requestId");
            Json kept = parseJson(stored.text("actionData")->toStdString());
            for (const char *beside : {"cashierName", "tableName", "tableLabel"})
                kept.erase(beside);
            EXPECT_EQ(kept, firstSent.at("actionData"));
            if (shape.earlierData) {
                Statement write = first.fixture.db().prepare(
                    "UPDATE kavHostActionJournal SET actionData = ? WHERE requestId = ?");
                write.bindAll(QString::fromUtf8(shape.earlierData), requestId);
                write.run();
            }
        }
        EXPECT_FALSE(host.service->store().openTableOrder(kT1, kFrontUser).has_value());

        relay.letStationBack();
        LinkedStation again(relay.url(), folder.path());
        ProviderContainer &c = again.container();
        QStringList told;
        Subscription notices = collectNotices(c, told);
        EXPECT_EQ(runToEnd(shape.isVoid ? resolveVoidJournal(c) : resolveSettleJournal(c)), "ok");
        EXPECT_EQ(journalRows(again), 0u);
        const Json resent = relay.sentActions().back();
        EXPECT_EQ(resent.at("requestId"), firstSent.at("requestId"));
        Json asFirstSent = firstSent.at("actionData");
        if (shape.earlierData)
            asFirstSent.erase("attempt"); // which an earlier build did not name
        EXPECT_EQ(resent.at("actionData"), asFirstSent)
            << "the host is asked for what was sent the first time";

        if (shape.isVoid) {
            EXPECT_EQ(told, QStringList{QStringLiteral("A1 已撤单：主机已确认撤单")});
            EXPECT_EQ(countRows(again.fixture.db(), "ticket"), 0);
            VoidOrderLog(again.fixture.database).ensureVoidLogTable();
            Statement audit = again.fixture.db().prepare(
                "SELECT voidKey, userId, cashierUid, cashierName, tableId, tableName, itemCount, "
                "amountCents FROM kavVoidOrderLog");
            ASSERT_TRUE(audit.step());
            EXPECT_EQ(audit.text("voidKey"), occupancyKey);
            EXPECT_EQ(audit.int64("userId"), kFrontUser);
            EXPECT_EQ(audit.int64("cashierUid"), 12);
            EXPECT_EQ(audit.text("cashierName"), QStringLiteral("小王"));
            EXPECT_EQ(audit.text("tableId"), kT1);
            EXPECT_EQ(audit.text("tableName"), QStringLiteral("A1"));
            EXPECT_EQ(audit.int64("itemCount"), 3);
            EXPECT_EQ(audit.int64("amountCents"), 1850);
            EXPECT_FALSE(audit.step());
        } else {
            EXPECT_EQ(auditRows(again), 0);
            const SaleTicketList &book = c.read(ticketBookProvider);
            ASSERT_EQ(book.size(), 1u);
            EXPECT_EQ(told, QStringList{QStringLiteral("A1 已结账：主机已确认收款，小票 #") +
                                        QString::number(book.front().number)});
            EXPECT_EQ(book.front().tableLabel, QStringLiteral("A1"));
            EXPECT_EQ(book.front().payMethod, SalePayMethod::cash);
            EXPECT_EQ(book.front().totalCents, 1850);
            Statement ticket =
                again.fixture.db().prepare("SELECT takeMoney, changeMoney FROM ticket");
            ASSERT_TRUE(ticket.step());
            EXPECT_EQ(ticket.real("takeMoney"), 20.0);
            EXPECT_EQ(ticket.real("changeMoney"), 1.5);
        }
    }
}

} // namespace
