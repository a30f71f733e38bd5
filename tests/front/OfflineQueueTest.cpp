/*
 * Drives orders from the cart to the host and checks what happens when the host cannot be reached.
 * An order whose send loses the link is written to the kavOfflineOrder table, and a later run of
 * the sender reads the pending rows, asks the host for its open orders and sends the rows oldest
 * first. A lost link leaves rows pending for the next run, while a refusal marks a row failed
 * until it is retried or discarded. The fake gateway stands on the host side: its hooks throw to
 * play a lost link or a refusal, and its lists record what arrived. The last tests rebuild a
 * station on the same directory and let the sender's own timer do the work.
 */
#include "FrontTestSupport.h"

#include "station/core/Sqlite.h"
#include "station/front/OfflineOrderList.h"
#include "station/front/OfflineOrderSender.h"
#include "station/front/OrderSubmission.h"
#include "station/front/ui/OfflineOrderBanner.h"
#include "tests/support/TimeZoneScope.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>

#include <algorithm>
#include <map>

using namespace station;
using namespace station::test;

namespace {

// In the floor these tests load, t1 is the first table with 4 seats and t2 the second with 2. The
// seat checks further down depend on that order.
const QString kT1 = QStringLiteral("t1");
const QString kT2 = QStringLiteral("t2");
// Noon in Madrid, whatever zone the program starts in.
const DateTime kOpened = DateTime::utc(2025, 3, 1, 11, 0).toLocal();

// Each test gets a new station with a fake host and the two-area floor already loaded. No table is
// open at the start, so a test that needs an add to an open table must set a ticket itself.
class OfflineQueue : public ::testing::Test
{
protected:
    OfflineQueue() { c().notifier(floorOverlayProvider).setFloorSnapshot(twoAreaFloor()); }

    ProviderContainer &c() { return *station.container; }
    FakeGateway &host() { return station.fake(); }
    OfflineOrderStore &store() { return *c().read(offlineOrderStoreProvider); }
    // Reads straight from the database and for kFrontUser alone, so rows of another user do not
    // show up in its counts.
    std::vector<OfflineOrder> queued() { return store().queryOfflineOrders(kFrontUser); }

    // Returns "ok" or the text of the error that ended the submit. The coroutine takes its data as
    // parameters, so the lines and table id are kept in its own frame; the container and the
    // result pointer must outlive the run, which runToEnd sees through before this method returns.
    std::string submit(const QString &tableId, std::vector<OrderLine> lines, OrderSubmitResult *result = nullptr)
    {
        auto task = [](ProviderContainer &c, std::vector<OrderLine> lines, QString tableId,
                       OrderSubmitResult *out) -> QCoro::Task<void> {
            // If the submit throws, the lines after it are skipped and the caller's result keeps
            // its old value. Check the returned text before reading the result.
            OrderSubmitResult r = co_await submitCartOrder(c, c.notifier(liveTicketsProvider), std::move(lines), tableId);
            if (out)
                *out = r;
        };
        return runToEnd(task(c(), std::move(lines), tableId, result));
    }
    std::string replay() { return runToEnd(c().notifier(offlineSenderProvider).replayOfflineOrders()); }

    // Both hooks have to throw. A submit from the cart meets the first one, but a replay asks for
    // the open orders before it sends, so with a working fetch it would get further. The fake
    // records a request before it calls onSubmit, so failed sends still count in submits.
    void hostDown()
    {
        host().onSubmit = [](const SubmitOrderRequest &) { throw HostLinkException("主机连接已断开"); };
        host().onFetch = [] { throw HostLinkException("主机连接已断开"); };
    }
    // Empty hooks bring back the fake's ordinary answers. The host's tickets and the recorded
    // submits stay as they were, so a test that counts again must clear submits itself.
    void hostUp()
    {
        host().onSubmit = {};
        host().onFetch = {};
    }
    // Puts the same ticket with the same opening time on both sides. The local copy makes a submit
    // an add instead of an opening, and the host's copy is what a replay finds when it fetches.
    void openOnHostAndHere(const QString &tableId, std::vector<OrderLine> lines = {cartLine("1", "饺子", 250, 1)})
    {
        const OpenTableOrder ticket = ticketOf(tableId, std::move(lines), kOpened);
        host().hostTickets[tableId] = ticket;
        station.tickets().setTicket(ticket);
    }
    // Builds a pending row without going through a submit, so ticketOpenedAt stays unset. The
    // request id doubles as the dish name, which lets the banner tests find an order's block by
    // its id in the summary text.
    OfflineOrder queuedOrder(const char *requestId, const QString &tableId, DateTime createdAt,
                             std::int64_t userId = kFrontUser)
    {
        OfflineOrder order;
        order.requestId = QString::fromUtf8(requestId);
        order.userId = userId;
        order.cashierUid = 12;
        order.deviceId = QStringLiteral("dev");
        order.tableId = tableId;
        order.lines = {cartLine("5", requestId, 300, 2)};
        order.createdAt = createdAt;
        order.defaultSeats = 4;
        return order;
    }

    // The queue's times are written in UTC from the station's local clock.
    TimeZoneScope m_madrid{"Europe/Madrid"};
    // Must stay below m_madrid: members are built in order and destroyed in reverse, so the
    // station lives entirely inside the Madrid time zone.
    StationFixture station;
};

// The same cart is sent twice with the host down. Without a ticket for t1 it would open the table
// and is refused; with one it is an add and goes into the queue.
TEST_F(OfflineQueue, UnreachableHostRefusesAnEmptyTableAndQueuesForAnOpenOne)
{
    hostDown();
    EXPECT_EQ(submit(kT1, {cartLine("1", "饺子", 250, 2)}), "主机未连接：空台不能离线开台，请恢复连接后再下单");
    ASSERT_EQ(host().submits.size(), 2u); // the one retry, with the same request id
    EXPECT_EQ(host().submits[0].requestId, host().submits[1].requestId);
    EXPECT_TRUE(host().submits[0].openTable);
    EXPECT_TRUE(queued().empty());

    // An open table with no dishes yet. That is why the next request has openTable false and
    // hasLines false as well.
    station.tickets().setTicket(ticketOf(kT1, {}, kOpened));
    OrderSubmitResult result;
    EXPECT_EQ(submit(kT1, {cartLine("1", "饺子", 250, 2)}, &result), "ok");
    EXPECT_FALSE(result.ticket);
    EXPECT_FALSE(host().submits.back().openTable);
    EXPECT_FALSE(host().submits.back().hasLines);

    // Reads the columns directly, so the check covers the stored form and not just what the store
    // makes of it when it reads back.
    Statement row = station.db().prepare("SELECT guests, attempts, status, requestId, createdAt FROM kavOfflineOrder");
    ASSERT_TRUE(row.step());
    EXPECT_FALSE(row.int64("guests"));
    // The two sends that failed during the submit do not count as attempts; the row starts at
    // zero.
    EXPECT_EQ(row.int64("attempts"), 0);
    EXPECT_EQ(row.int64("status"), 0);
    // The row keeps the id of the sends that failed. A replay therefore repeats the same request
    // under the same id instead of making a second order.
    EXPECT_EQ(*row.text("requestId"), host().submits.back().requestId);
    // The id has the form of a random UUID: the third group starts with version digit 4 and the
    // fourth with 8, 9, a or b.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"))
                    .match(*row.text("requestId"))
                    .hasMatch());
    // The station's clock stands at 12:30 in Madrid, which is one hour ahead of UTC in March, so
    // 11:30 is stored.
    EXPECT_EQ(*row.text("createdAt"), QStringLiteral("2025-03-01T11:30:00.000Z"));
    EXPECT_FALSE(row.step());
    // The per-table list already has the new row, with no reload asked for by the test.
    EXPECT_EQ(c().read(tableOfflineOrdersProvider(kT1)).size(), 1u);
}

// No ticket is set by hand here. The first submit opens t2 and its answer becomes the local
// ticket, which is what turns the second submit into an add with lines.
TEST_F(OfflineQueue, ReachableHostPlacesTheOrderAndPassesItsRefusalsOn)
{
    OrderSubmitResult result;
    EXPECT_EQ(submit(kT2, {cartLine("1", "饺子", 250, 2)}, &result), "ok");
    ASSERT_TRUE(result.ticket);
    ASSERT_EQ(host().submits.size(), 1u);
    EXPECT_TRUE(host().submits[0].openTable);
    EXPECT_EQ(host().submits[0].defaultSeats, 2);
    EXPECT_EQ(host().submits[0].userId, kFrontUser);
    EXPECT_EQ(host().submits[0].cashierUid, 12);
    EXPECT_FALSE(host().submits[0].deviceId.isEmpty());
    // Two portions at 250 cents make 500, readable from the table as soon as the submit has ended.
    EXPECT_EQ(c().read(tableByIdProvider(kT2))->amountCents, 500);

    EXPECT_EQ(submit(kT2, {cartLine("2", "米饭", 200, 1)}), "ok");
    EXPECT_FALSE(host().submits[1].openTable);
    EXPECT_TRUE(host().submits[1].hasLines);

    // A HostActionException is an answer, unlike a HostLinkException. Its text reaches the caller
    // unchanged, nothing is queued and there is no second send, so the count goes from two to
    // three and not to four.
    host().onSubmit = [](const SubmitOrderRequest &) { throw HostActionException("桌台无挂单，无法加菜"); };
    EXPECT_EQ(submit(kT2, {cartLine("2", "米饭", 200, 1)}), "桌台无挂单，无法加菜");
    EXPECT_EQ(host().submits.size(), 3u); // an answer of the host is not repeated
    EXPECT_TRUE(queued().empty());
}

TEST_F(OfflineQueue, EmptyCartsAndQuantitiesBelowOneNeverReachTheHost)
{
    // An empty cart raises a StateError, whose text carries the "Bad state: " prefix. The quantity
    // check on the next lines gives its message without one.
    EXPECT_EQ(submit(kT1, {}), "Bad state: 请先选择菜品");
    // One line with quantity 0 refuses the whole order; the good line beside it is not sent alone.
    EXPECT_EQ(submit(kT1, {cartLine("1", "饺子", 250, 1), cartLine("2", "米饭", 200, 0)}), "菜品数量必须至少为 1");
    EXPECT_EQ(submit(kT1, {cartLine("1", "饺子", 250, -2)}), "菜品数量必须至少为 1");
    EXPECT_TRUE(host().submits.empty());
}

// Seats from the floor are held to the range 1 to 99, so 0 becomes 1 and 150 becomes 99. A table
// the floor does not know gets 2.
TEST_F(OfflineQueue, DefaultSeatsStayWithinOneAndNinetyNine)
{
    FloorSnapshot floor = twoAreaFloor();
    floor.tables[0].seats = 0;
    floor.tables[1].seats = 150;
    c().notifier(floorOverlayProvider).setFloorSnapshot(floor);
    EXPECT_EQ(defaultSeatsOf(c(), kT1), 1);
    EXPECT_EQ(defaultSeatsOf(c(), kT2), 99);
    EXPECT_EQ(defaultSeatsOf(c(), QStringLiteral("nowhere")), 2);
}

// While a table has a pending row, a new order for it must not overtake that row, even with the
// host reachable. It joins the queue and sets off a run. A failed row does not hold the table up
// in this way.
TEST_F(OfflineQueue, AnOrderQueuesBehindPendingOnesAndTheRunSendsThemInOrder)
{
    openOnHostAndHere(kT1);
    store().writeOfflineOrder(queuedOrder("older", kT1, kOpened.addSeconds(60)));
    // A table with only failed rows sends straight to the host.
    store().writeOfflineOrder(queuedOrder("refused", kT2, kOpened.addSeconds(30)));
    // The mark has to come before the submit for t2. Left pending, this row would put the new
    // order behind it instead of letting it go straight out.
    store().markOfflineOrderFailed(QStringLiteral("refused"), QStringLiteral("x"));
    station.tickets().setTicket(ticketOf(kT2, {}, kOpened));
    host().hostTickets[kT2] = ticketOf(kT2, {}, kOpened);
    EXPECT_EQ(submit(kT2, {cartLine("2", "米饭", 200, 1)}), "ok");
    ASSERT_EQ(host().submits.size(), 1u);
    EXPECT_EQ(host().submits[0].tableId, kT2);

    // Forget the direct send for t2, so that the counts below cover the run alone.
    host().submits.clear();
    OrderSubmitResult result;
    EXPECT_EQ(submit(kT1, {cartLine("2", "米饭", 200, 1)}, &result), "ok");
    // No ticket came back because the order was queued, although the submit itself ended with
    // "ok".
    EXPECT_FALSE(result.ticket);
    // The replay it started runs on: the older order first, then the new one, as adds to lines.
    ASSERT_TRUE(waitUntil([&] { return host().submits.size() == 2 && !c().read(offlineSenderProvider); }));
    EXPECT_EQ(host().submits[0].requestId, QStringLiteral("older"));
    // Product 2 is the order just submitted; the older row carries product 5.
    EXPECT_EQ(host().submits[1].lines[0].productId, QStringLiteral("2"));
    for (const SubmitOrderRequest &r : host().submits) {
        EXPECT_FALSE(r.openTable);
        EXPECT_TRUE(r.hasLines);
    }
    ASSERT_EQ(queued().size(), 1u);
    EXPECT_EQ(queued()[0].requestId, QStringLiteral("refused"));
}

// Rows are written newest first to show that createdAt decides the order of sending, not the order
// of writing. The row of user 99 is the oldest of the three and would go first if the run did not
// keep to the current user.
TEST_F(OfflineQueue, ReplaySendsAddsNeverOpensAndUsesTheTicketOfTheOrderBefore)
{
    host().hostTickets[kT1] = ticketOf(kT1, {}, kOpened);
    store().writeOfflineOrder(queuedOrder("b", kT1, kOpened.addSeconds(120)));
    store().writeOfflineOrder(queuedOrder("a", kT1, kOpened.addSeconds(60)));
    OfflineOrder elsewhere = queuedOrder("other-user", kT1, kOpened.addSeconds(10), 99);
    store().writeOfflineOrder(elsewhere);

    EXPECT_EQ(replay(), "ok");
    ASSERT_EQ(host().submits.size(), 2u);
    EXPECT_EQ(host().submits[0].requestId, QStringLiteral("a"));
    EXPECT_FALSE(host().submits[0].hasLines); // 2001: the host's ticket had no lines
    EXPECT_TRUE(host().submits[1].hasLines);  // 2002: it has the lines of "a" now
    EXPECT_FALSE(host().submits[0].openTable);
    EXPECT_EQ(host().submits[0].defaultSeats, 4);
    EXPECT_EQ(host().submits[0].deviceId, QStringLiteral("dev"));
    // The number belongs to the run and not to the orders: the run that breaks off at its third
    // send also makes two fetches.
    EXPECT_EQ(host().fetches, 2);
    EXPECT_TRUE(queued().empty());
    EXPECT_EQ(store().queryOfflineOrders(99).size(), 1u);
    // The station had no ticket for t1 at the start. The one it has now came from the run and
    // holds the line of "a" and the line of "b".
    EXPECT_EQ(station.tickets().state().at(kT1).lines.size(), 2u);
}

// Five orders with ids 0 to 4 are due, and the link breaks at the third. The first two are gone
// from the queue; the third and the two behind it must still be there, unchanged and in order.
TEST_F(OfflineQueue, LinkFailureStopsTheRunAndKeepsTheRestPending)
{
    host().hostTickets[kT1] = ticketOf(kT1, {cartLine("1", "饺子", 250, 1)}, kOpened);
    for (int i = 0; i < 5; ++i)
        store().writeOfflineOrder(queuedOrder(std::to_string(i).c_str(), kT1, kOpened.addSeconds(60 + i)));
    // The request is already in the list when the hook runs, so a size of 3 means the send of
    // order 2. A repeat of that send would find a size of 4 and pass, so the count of 3 below also
    // shows that a run does not send again at once, as a submit does.
    host().onSubmit = [this](const SubmitOrderRequest &) {
        if (host().submits.size() == 3)
            throw HostLinkException("主机连接已断开");
    };
    // Each run the link ends says once what it left unsent, why, and when the next run comes.
    LoggedLines logged;
    // Counts the log lines that have the given start, the link's error text and the notice of the
    // next run. A message logged twice fails just like one that is missing.
    const auto saidOnce = [&](const QString &start) {
        return std::count_if(logged.lines().begin(), logged.lines().end(), [&](const QString &l) {
                   return l.startsWith(start) && l.contains(QStringLiteral("主机连接已断开")) &&
                          l.contains(QStringLiteral("; sent again at the next run, in "));
               }) == 1;
    };
    // A broken link is not an error of the run: the sender takes the exception in and the caller
    // sees "ok".
    EXPECT_EQ(replay(), "ok");
    EXPECT_TRUE(saidOnce(QStringLiteral(
        "offline order 2 of table t1 and the ones behind it not sent to the host: ")));
    EXPECT_EQ(host().submits.size(), 3u);
    EXPECT_EQ(host().fetches, 2);
    const std::vector<OfflineOrder> left = queued();
    ASSERT_EQ(left.size(), 3u);
    for (const OfflineOrder &order : left) {
        EXPECT_EQ(order.status, OfflineOrderStatus::pending);
        // A send cut off by the link is not counted as an attempt, while a refusal by the host is.
        EXPECT_EQ(order.attempts, 0);
    }
    EXPECT_EQ(left[0].requestId, QStringLiteral("2"));

    // A host that cannot be reached for the open orders leaves every order as it was.
    hostDown();
    EXPECT_EQ(replay(), "ok");
    EXPECT_TRUE(saidOnce(
        QStringLiteral("3 offline orders (the open orders not listed) not sent to the host: ")));
    EXPECT_EQ(logged.lines().size(), 2u) << "nothing more";
    // Compares whole orders, so a changed status, attempt count or error text would show here too.
    EXPECT_EQ(queued(), left);
    EXPECT_FALSE(c().read(offlineSenderProvider));
}

// Shows the other kind of failure: an answer of the host concerns one order only, so the run marks
// that row and moves on to the next. The three outcomes come in the order of the createdAt times,
// one second apart.
TEST_F(OfflineQueue, RefusalsMarkTheOrderFailedAndTheRunGoesOn)
{
    // t2 is not open on the host; t1 refuses; the last one goes through.
    host().hostTickets[kT1] = ticketOf(kT1, {cartLine("1", "饺子", 250, 1)}, kOpened);
    store().writeOfflineOrder(queuedOrder("closed", kT2, kOpened.addSeconds(60)));
    store().writeOfflineOrder(queuedOrder("refused", kT1, kOpened.addSeconds(61)));
    store().writeOfflineOrder(queuedOrder("fine", kT1, kOpened.addSeconds(62)));
    host().onSubmit = [](const SubmitOrderRequest &r) {
        if (r.tableId == QStringLiteral("t2"))
            throw HostActionException("桌台无挂单，无法加菜");
        if (r.requestId == QStringLiteral("refused"))
            throw StateError("主机未返回挂单");
    };
    EXPECT_EQ(replay(), "ok");
    const std::vector<OfflineOrder> left = queued();
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].status, OfflineOrderStatus::failed);
    // A HostActionException during a replay gets a prefix telling that the table was settled or is
    // not open, followed by the host's own words. The StateError of the second order is stored
    // without that prefix.
    EXPECT_EQ(left[0].lastError, QStringLiteral("桌台已结账或未开台：桌台无挂单，无法加菜"));
    EXPECT_EQ(left[0].attempts, 1);
    EXPECT_EQ(left[1].lastError, QStringLiteral("Bad state: 主机未返回挂单"));
    // The order for t2 was sent as well. It carries no kept occupancy to compare, so here the
    // host's refusal is what fails it.
    EXPECT_EQ(host().submits.size(), 3u);

    // Failed orders are not sent by a run; retry makes one pending and sends it.
    host().onSubmit = {};
    host().submits.clear();
    EXPECT_EQ(replay(), "ok");
    EXPECT_TRUE(host().submits.empty());
    // The retry names one row. "closed" is also failed but is not swept along, which leaves it as
    // the single row for the discard below.
    EXPECT_EQ(runToEnd(c().notifier(offlineSenderProvider).retryOfflineOrder(QStringLiteral("refused"))), "ok");
    ASSERT_EQ(host().submits.size(), 1u);
    ASSERT_EQ(queued().size(), 1u);
    c().notifier(offlineSenderProvider).discardOfflineOrder(QStringLiteral("closed"));
    EXPECT_TRUE(queued().empty());
    EXPECT_TRUE(c().read(offlineOrdersProvider).empty());
}

// The banner of a table redraws the block of the order that changed; the other orders' blocks
// stay the widgets they were.
TEST_F(OfflineQueue, TheBannerChangesOnlyTheBlockOfTheOrderThatChanged)
{
    openOnHostAndHere(kT1);
    store().writeOfflineOrder(queuedOrder("first", kT1, kOpened.addSeconds(60)));
    OfflineOrder second = queuedOrder("second", kT1, kOpened.addSeconds(61));
    // The amount is 99,999,999 times 99,999 cents, or 9,999,899,900,001, far beyond 32 bits. A
    // narrower sum on the way to the summary would show a different text.
    second.lines = {cartLine("5", "汤", 99'999'999, 99'999)};
    store().writeOfflineOrder(second);
    // The rows went into the store behind the provider's back, so the list the banner reads has to
    // be loaded again first.
    c().notifier(offlineOrdersProvider).reloadOfflineOrders();
    OfflineOrderBanner banner(c(), kT1);
    banner.show();
    // Maps each block's summary text to its widget. Deferred deletes are run first, as a block
    // given up by the banner would otherwise still be found. Two orders with the same summary
    // would fall together into one entry, so the orders in this test must differ.
    const auto blocks = [&banner] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        std::map<QString, QPointer<QWidget>> out;
        for (QWidget *block : banner.findChildren<QWidget *>(QStringLiteral("offlineOrderBlock")))
            out[block->findChild<QLabel *>(QStringLiteral("offlineOrderSummary"))->text()] = block;
        return out;
    };
    const auto before = blocks();
    ASSERT_EQ(before.size(), 2u);
    // The summary's amount is the order's own.
    const QString secondSummary = offlineOrderSummary(second, CurrencyFormat{});
    EXPECT_TRUE(secondSummary.contains(
        fromStd(formatMoney(CurrencyFormat{}, second.lines[0].amountCents()))))
        << secondSummary.toStdString();
    ASSERT_EQ(before.count(secondSummary), 1u);

    c().notifier(offlineSenderProvider).discardOfflineOrder(QStringLiteral("first"));
    const auto after = blocks();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after.begin()->first, secondSummary);
    // The QPointer turns null when its widget is deleted. Without this check, a new block that
    // happened to get the old address could pass for the old one.
    EXPECT_FALSE(before.at(secondSummary).isNull());
    EXPECT_EQ(after.begin()->second.data(), before.at(secondSummary).data());
}

// "丢弃" that cannot delete the row says so where it was pressed; one that can says nothing.
TEST_F(OfflineQueue, ADiscardThatFailsIsToldOnTheBannerAndTheRowStays)
{
    openOnHostAndHere(kT1);
    for (const char *id : {"kept", "gone"}) {
        OfflineOrder order = queuedOrder(id, kT1, kOpened.addSeconds(60));
        // Written as failed from the start, so that no send is needed before the discard.
        order.status = OfflineOrderStatus::failed;
        order.lastError = QStringLiteral("主机连接已断开");
        store().writeOfflineOrder(order);
    }
    c().notifier(offlineOrdersProvider).reloadOfflineOrders();
    // SQLite aborts the delete of the row "kept" and lets other deletes through, so one banner
    // shows both outcomes.
    station.db().exec("CREATE TRIGGER keepKept BEFORE DELETE ON kavOfflineOrder "
                      "WHEN OLD.requestId = 'kept' BEGIN SELECT RAISE(ABORT, 'disk is full'); END");
    OfflineOrderBanner banner(c(), kT1);
    banner.show();
    // Looks the button up anew on each call, because the banner may have rebuilt its blocks since
    // the last one. It finds the block by the id, which queuedOrder also uses as the dish name.
    const auto discardOf = [&banner](const char *id) -> QPushButton * {
        for (QWidget *block : banner.findChildren<QWidget *>(QStringLiteral("offlineOrderBlock"))) {
            const QString summary =
                block->findChild<QLabel *>(QStringLiteral("offlineOrderSummary"))->text();
            if (summary.contains(QString::fromUtf8(id)))
                return block->findChild<QPushButton *>(QStringLiteral("discardButton"));
        }
        return nullptr;
    };
    const auto snackbar = [&banner]() -> QString {
        auto *bar = banner.findChild<QLabel *>(QStringLiteral("snackbar"));
        return bar ? bar->text() : QString();
    };

    QPushButton *gone = discardOf("gone");
    ASSERT_TRUE(gone);
    gone->click();
    ASSERT_TRUE(waitUntil([&] { return queued().size() == 1u; }));
    // Gives a message that might still be on its way the chance to appear before its absence is
    // checked.
    runPendingEvents();
    EXPECT_EQ(snackbar(), QString());

    QPushButton *kept = discardOf("kept");
    ASSERT_TRUE(kept);
    kept->click();
    ASSERT_TRUE(waitUntil([&] { return !snackbar().isEmpty(); }));
    EXPECT_TRUE(snackbar().startsWith(QStringLiteral("丢弃失败："))) << snackbar().toStdString();
    ASSERT_EQ(queued().size(), 1u);
    EXPECT_EQ(queued()[0].requestId, QStringLiteral("kept"));
    EXPECT_TRUE(discardOf("kept"));
}

TEST_F(OfflineQueue, ReplayTellsAReopenedTableByItsOccupancyWhateverTheHostsClock)
{
    // The station's clock reads 12:30 when the add-on is queued, one minute after the table was
    // opened; the host stamped the opening with its own clock, which need not agree with ours.
    struct Case
    {
        const char *name;
        // The opening time the host gave the occupancy that both sides know when the order is
        // queued.
        DateTime openedOnHost;
        // Before the replay, the host's ticket is replaced by one opened 40 minutes later.
        bool reopenedBeforeReplay;
        bool sent;
    };
    // In the first case the table opens at 12:31 by the host's clock and the order is queued at
    // 12:30 by ours. Comparing those two times would take it for an earlier occupancy and hold the
    // order back. What counts is whether the host's opening time is still the one known at
    // queueing: 12:31 stays 12:31 and is sent, while 12:27 becoming 13:07 is not.
    const std::vector<Case> cases{
        {"host two minutes ahead", DateTime::local(2025, 3, 1, 12, 31), false, true},
        {"host two minutes behind", DateTime::local(2025, 3, 1, 12, 27), false, true},
        {"settled and opened again", DateTime::local(2025, 3, 1, 12, 27), true, false},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        // The cases share one station, so a row left by one case would be sent in the next and
        // spoil its counts.
        for (const OfflineOrder &order : queued())
            store().deleteOfflineOrder(order.requestId);
        host().submits.clear();
        const OpenTableOrder ticket = ticketOf(kT1, {cartLine("1", "饺子", 250, 1)}, test.openedOnHost);
        host().hostTickets[kT1] = ticket;
        // The submit needs the ticket here as well, both to count as an add and to have an
        // occupancy to keep with the row.
        station.tickets().setTicket(ticket);

        hostDown();
        ASSERT_EQ(submit(kT1, {cartLine("2", "米饭", 200, 1)}), "ok");
        ASSERT_EQ(queued().size(), 1u);
        hostUp();
        host().submits.clear();
        if (test.reopenedBeforeReplay)
            host().hostTickets[kT1] = ticketOf(kT1, {}, test.openedOnHost.addSeconds(40 * 60));

        EXPECT_EQ(replay(), "ok");
        if (test.sent) {
            ASSERT_EQ(host().submits.size(), 1u);
            EXPECT_TRUE(host().submits[0].hasLines);
            EXPECT_TRUE(queued().empty());
        } else {
            // The station decides this from the fetched ticket alone. The order never goes out, so
            // the dishes cannot land on the bill of the next guests.
            EXPECT_TRUE(host().submits.empty());
            ASSERT_EQ(queued().size(), 1u);
            EXPECT_EQ(queued()[0].status, OfflineOrderStatus::failed);
            EXPECT_TRUE(queued()[0].lastError->startsWith(QStringLiteral("桌台已结账或未开台：")));
            // A retry finds the same later occupancy and still sends nothing.
            EXPECT_EQ(runToEnd(c().notifier(offlineSenderProvider).retryOfflineOrder(queued()[0].requestId)), "ok");
            EXPECT_TRUE(host().submits.empty());
        }
    }
}

// A stored row is checked again before it is sent. The bad one gets the same message as a cart
// with such a quantity, and the order behind it still goes out.
TEST_F(OfflineQueue, QuantitiesBelowOneInTheQueueAreNeverSent)
{
    host().hostTickets[kT1] = ticketOf(kT1, {cartLine("1", "饺子", 250, 1)}, kOpened);
    OfflineOrder zero = queuedOrder("zero", kT1, kOpened.addSeconds(60));
    zero.lines[0].quantity = 0;
    store().writeOfflineOrder(zero);
    store().writeOfflineOrder(queuedOrder("fine", kT1, kOpened.addSeconds(120)));

    EXPECT_EQ(replay(), "ok");
    ASSERT_EQ(host().submits.size(), 1u);
    EXPECT_EQ(host().submits[0].requestId, QStringLiteral("fine"));
    const std::vector<OfflineOrder> left = queued();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].lastError, QStringLiteral("菜品数量必须至少为 1"));
}

TEST_F(OfflineQueue, AQueueWrittenBeforeTheOccupancyWasKeptIsStillReadAndSent)
{
    // Creates the table in its older shape, without a column for the opening time. This must come
    // before the first use of the store, since a plain CREATE TABLE fails when the table is
    // already there.
    station.db().exec("CREATE TABLE kavOfflineOrder (requestId TEXT PRIMARY KEY, userId INTEGER NOT NULL, "
                      "cashierUid INTEGER NOT NULL, deviceId TEXT NOT NULL, tableId TEXT NOT NULL, guests INTEGER, "
                      "defaultSeats INTEGER NOT NULL, lines TEXT NOT NULL, status INTEGER NOT NULL DEFAULT 0, "
                      "lastError TEXT, attempts INTEGER NOT NULL DEFAULT 0, createdAt TEXT NOT NULL, "
                      "updatedAt TEXT NOT NULL)");
    station.db().exec("INSERT INTO kavOfflineOrder VALUES ('old', 7, 12, 'dev', 't1', NULL, 4, "
                      "'[{\"productId\":\"1\",\"quantity\":1}]', 0, NULL, 0, '2025-03-01T10:00:00.000Z', "
                      "'2025-03-01T10:00:00.000Z')");
    // The table opened at 12:10 in Madrid and the row dates from 11:00. With no occupancy kept
    // there is nothing to compare, so the order is sent although it is older than the opening.
    host().hostTickets[kT1] = ticketOf(kT1, {cartLine("1", "饺子", 250, 1)}, kOpened.addSeconds(600));
    ASSERT_EQ(queued().size(), 1u);
    EXPECT_FALSE(queued()[0].ticketOpenedAt);
    EXPECT_EQ(replay(), "ok");
    ASSERT_EQ(host().submits.size(), 1u);
    EXPECT_EQ(host().submits[0].requestId, QStringLiteral("old"));
    EXPECT_TRUE(queued().empty());
}

TEST_F(OfflineQueue, NoMerchantUserMeansNoRunAndAnEmptyList)
{
    store().writeOfflineOrder(queuedOrder("a", kT1, kOpened));
    c().notifier(offlineOrdersProvider).reloadOfflineOrders();
    EXPECT_EQ(c().read(offlineOrdersProvider).size(), 1u);
    // With user 0 the list empties without a reload, and a run ends before it asks the host for
    // anything. The stored row itself is not touched by the test.
    c().notifier(currentUserIdProvider).set(0);
    EXPECT_TRUE(c().read(offlineOrdersProvider).empty());
    EXPECT_EQ(replay(), "ok");
    EXPECT_EQ(host().fetches, 0);
}

// Values the store would not write itself must not stop the queue from being read. Here the
// unknown status 2 reads as failed, lines that are not an array read as none, and an unreadable
// time becomes the clock's present one.
TEST_F(OfflineQueue, OddStoredRowsReadSafely)
{
    store().writeOfflineOrder(queuedOrder("a", kT1, kOpened));
    station.db().exec("UPDATE kavOfflineOrder SET status = 2, lines = '{\"productId\":\"1\"}', createdAt = 'soon', "
                      "defaultSeats = 3, guests = 5");
    const std::vector<OfflineOrder> rows = queued();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].status, OfflineOrderStatus::failed);
    EXPECT_TRUE(rows[0].lines.empty());
    EXPECT_EQ(rows[0].createdAt, station.clock->now());
    EXPECT_EQ(rows[0].guests, 5);
    // Only the object in the array becomes a line; the number and the string beside it are passed
    // over.
    station.db().exec("UPDATE kavOfflineOrder SET lines = '[{\"productId\":\"1\",\"quantity\":2}, 3, \"x\"]'");
    ASSERT_EQ(queued()[0].lines.size(), 1u);
    EXPECT_EQ(queued()[0].lines[0].quantity, 2);
}

TEST(OfflineQueueRestart, QueueSurvivesARestartOfTheStation)
{
    QTemporaryDir dir;
    // Lives outside the inner block so that the order can be compared after the first station has
    // been destroyed.
    OfflineOrder written;
    {
        // The database lies in the shared directory. The block ends this station before the second
        // one opens the same files.
        StationFixture first(std::make_shared<FakeGateway>(), dir.path());
        first.container->notifier(floorOverlayProvider).setFloorSnapshot(twoAreaFloor());
        first.tickets().setTicket(ticketOf(kT1, {cartLine("1", "饺子", 250, 1)}, kOpened));
        first.fake().onSubmit = [](const SubmitOrderRequest &) { throw HostLinkException("主机未连接"); };
        auto send = [](ProviderContainer &c, std::vector<OrderLine> lines) -> QCoro::Task<void> {
            co_await submitCartOrder(c, c.notifier(liveTicketsProvider), std::move(lines), kT1);
        };
        ASSERT_EQ(runToEnd(send(*first.container, {cartLine("1", "饺子", 250, 2), cartLine("2", "米饭", 200, 1)})), "ok");
        written = first.container->read(offlineOrdersProvider).at(0);
    }
    // Gets a new gateway and no floor, so what is read below can only come from the database.
    StationFixture again(std::make_shared<FakeGateway>(), dir.path());
    const std::vector<OfflineOrder> &list = again.container->read(offlineOrdersProvider);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0], written);
    EXPECT_EQ(list[0].lines.size(), 2u);
    // The 4 seats of t1 were stored with the order. This station has no floor loaded to look them
    // up in.
    EXPECT_EQ(list[0].defaultSeats, 4);
    EXPECT_EQ(list[0].createdAt, DateTime::local(2025, 3, 1, 12, 30));

}

// Nothing in this test calls replay. Creating the sender with a short interval has to be enough
// for the order to go out.
TEST(OfflineSenderTimer, SendsThePendingQueueOnItsOwn)
{
    StationFixture station;
    auto fake = std::static_pointer_cast<FakeGateway>(station.gateway);
    fake->hostTickets[kT1] = ticketOf(kT1, {}, kOpened);
    // A container of the test's own, sharing the fixture's database, clock and gateway. The
    // override is needed to give the sender an interval of 20 milliseconds in place of its usual
    // one.
    ProviderContainer c({posDatabaseProvider.overrideWithValue(station.database),
                         clockSourceProvider.overrideWithValue(station.clock),
                         hostGatewayProvider.overrideWithValue(station.gateway),
                         offlineSenderProvider.overrideWith([](Ref &ref) {
                             return std::make_shared<OfflineOrderSender>(ref, std::chrono::milliseconds(20));
                         })});
    // Must be set before the run comes round, as a run without a user sends nothing.
    c.notifier(currentUserIdProvider).set(kFrontUser);
    OfflineOrder order;
    order.requestId = QStringLiteral("r");
    order.userId = kFrontUser;
    order.tableId = kT1;
    order.lines = {cartLine("1", "饺子", 250, 1)};
    order.createdAt = kOpened.addSeconds(5);
    c.read(offlineOrderStoreProvider)->writeOfflineOrder(order);
    // Asking for the notifier is what brings the sender into being, and its timer with it.
    c.notifier(offlineSenderProvider);
    EXPECT_TRUE(waitUntil([&] { return fake->submits.size() == 1; }));
    // A wait of its own, since the row leaves the list only after the host has answered the send.
    EXPECT_TRUE(waitUntil([&] { return c.read(offlineOrdersProvider).empty(); }));
}

} // namespace
