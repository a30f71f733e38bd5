/*
 * Tests the road between a station's gateway and the host over local connections. Some tests use
 * real stations, one of them started as host, and others a ScriptedHost whose handler answers
 * frame by frame, so that a reply can be shaped, ordered or left out. A request goes out through
 * the gateway; replies and pushes come back over the link and change the live tickets, and the
 * mirror in the database follows. Since these changes arrive later, the tests wait for them with
 * waitUntil. In the frames, command 110 is the hello, 140 an action, 141 its reply and 200 a push.
 */
#include "HostStationSupport.h"

#include "station/core/ClockProviders.h"
#include "station/core/DatabaseProviders.h"
#include "station/core/LiveTickets.h"
#include "station/core/MerchantUserId.h"
#include "station/hostlink/HostBaseUrlNotifier.h"
#include "station/hostlink/HostLinkKeyNotifier.h"
#include "station/hostlink/HostLinkOptionsProvider.h"
#include "station/hostlink/HostLinkProvider.h"
#include "station/hostlink/HostLinkStoreIdNotifier.h"
#include "station/hostlink/HostOrderGateway.h"
#include "station/hostlink/HostOrderMirror.h"
#include "station/hostlink/RefreshHostTickets.h"
#include "station/hostlink/RetryOnceOnHostFailure.h"
#include "station/hostlink/HostService.h"
#include "station/hostlink/KitchenPrintHook.h"
#include "station/core/StationPrefs.h"
#include "station/platform/PreferencesStore.h"

#include <gtest/gtest.h>

using namespace station;
using namespace station::test;

namespace {

// Follows one table from opening to settling and checks after each change that the host and the
// client agree, in the live tickets and in the mirrored rows.
TEST(HostGateway, EveryStationMirrorsTheHostsChanges)
{
    Station host;
    host.startHost();
    Station client;
    client.useHost(QStringLiteral("http://127.0.0.1:%1").arg(host.hostPort()));

    const OpenTableOrder placed =
        runTask(host.gateway().submitOrder(submitRequest("5", "u-1", true)));
    EXPECT_EQ(placed.subtotalCents(), 2700);
    for (Station *s : {&host, &client}) {
        // An assertion that stops the test, because at() below would throw if the ticket had not
        // arrived.
        ASSERT_TRUE(waitUntil([&] { return s->tickets().count(QStringLiteral("5")) == 1; }));
        EXPECT_EQ(s->tickets().at(QStringLiteral("5")).lines.size(), 2u);
        // The host station writes its copy a pause after the change.
        EXPECT_TRUE(waitUntil([&] { return s->mirroredTables("5") == 1; }));
    }
    // The kitchen is told on the host after the submit, so this is waited for as well.
    ASSERT_TRUE(waitUntil([&] { return host.kitchen->events.size() == 1; }));
    EXPECT_TRUE(host.kitchen->events[0].print);

    // The client adds dishes (2002), then settles; both stations see the table cleared.
    runTask(client.gateway().submitOrder(submitRequest("5", "u-2", false, true)));
    // Two more lines join the first two. Waiting here makes sure the host shows the added dishes
    // before the settle is sent.
    ASSERT_TRUE(
        waitUntil([&] { return host.tickets().at(QStringLiteral("5")).lines.size() == 4; }));
    // 5400 is twice the 2700 of the first submit, since the dishes were sent two times.
    runTask(client.gateway().settleOrder(cashSettleRequest("5", "settle|dev|5@1", 5400, 6000)));
    for (Station *s : {&host, &client}) {
        ASSERT_TRUE(waitUntil([&] { return s->tickets().empty(); }));
        EXPECT_TRUE(waitUntil([&] { return s->mirroredTables("5") == 0; }));
    }
    // The host itself is asked too, so the table is gone there and not just from the stations'
    // copies.
    EXPECT_TRUE(runTask(client.gateway().fetchOpenOrders(kLinkUser)).empty());
}

TEST(HostGateway, PushesMissedWhileTheLinkWasDownComeBackAfterTheHello)
{
    Station host;
    host.startHost();
    Station client;
    client.useHost(QStringLiteral("http://127.0.0.1:%1").arg(host.hostPort()));
    // The test holds the link itself so that it can cut it and watch its state.
    std::shared_ptr<HostLinkClient> link = client.container->read(hostLinkProvider);
    ASSERT_TRUE(waitUntil([&] { return link->isConnected(); }));

    // The link is cut before table 6 is placed, so the push about it cannot reach the client and
    // the table has to come back another way.
    link->disconnectHostLink();
    runTask(host.gateway().submitOrder(submitRequest("6", "u-3", true)));
    // No frame reaches a station without its link.
    EXPECT_FALSE(link->isConnected());
    EXPECT_EQ(client.tickets().count(QStringLiteral("6")), 0u) << "the push went past the station";

    // The next request reconnects; after its hello the station fetches the open orders.
    runTask(client.gateway().fetchOpenOrders(kLinkUser));
    // The live tickets are filled by the station's own fetch after the hello, which may end later
    // than the call above, so the result is waited for.
    EXPECT_TRUE(waitUntil([&] { return client.tickets().count(QStringLiteral("6")) == 1; }));
}

TEST(HostGateway, ATableIdThatIsNoNumberIsTheSameTableOnEveryStation)
{
    Station host;
    host.startHost();
    Station client;
    client.useHost(QStringLiteral("http://127.0.0.1:%1").arg(host.hostPort()));
    const QString a1 = QStringLiteral("A1");

    // The reply must name the table by the text that was sent, because the station finds its
    // tickets by that text.
    EXPECT_EQ(runTask(client.gateway().submitOrder(submitRequest("A1", "u-a1", true))).tableId, a1);
    for (Station *s : {&host, &client}) {
        ASSERT_TRUE(waitUntil([&] { return s->tickets().count(a1) == 1; }));
        EXPECT_EQ(s->tickets().size(), 1u);
        EXPECT_TRUE(waitUntil([&] { return s->mirror().count(a1) == 1; }))
            << "the mirror lists it as sent";
    }
    EXPECT_EQ(runTask(client.gateway().fetchOpenOrders(kLinkUser)).count(a1), 1u);

    // The client opened the table and the host station voids it, so the id has to mean the same
    // table in both directions.
    VoidOrderRequest voidRequest;
    voidRequest.tableId = a1;
    voidRequest.requestId = QStringLiteral("void|dev|A1@1");
    voidRequest.userId = kLinkUser;
    runTask(host.gateway().voidOrder(voidRequest));
    for (Station *s : {&host, &client}) {
        ASSERT_TRUE(waitUntil([&] { return s->tickets().empty(); }));
        EXPECT_TRUE(waitUntil([&] { return s->mirroredTables("282122306") == 0; }));
    }
}

// On one connection the host writes in order: a push written before the listing's reply is
// already part of the listing, one written after it is newer.
TEST(HostGateway, OnlyPushesAfterTheListingAreLaidOverIt)
{
    // Builds a ticket with one line whose id is fixed. Two versions of a table then differ in
    // kitchenStatus alone, which shows which version the station kept.
    const auto ticket = [](const char *tableId, std::int64_t kitchenStatus) {
        Json line = lineJson("11", "宫保鸡丁", 1250, 1);
        line["lineId"] = "101";
        line["kitchenStatus"] = kitchenStatus;
        return Json{{"tableId", tableId},
                    {"guests", 2},
                    {"openedAt", "2025-03-01T12:00:00.000"},
                    {"lines", Json::array({line})}};
    };
    const auto push = [](Json order) {
        return Json{{"command", 200},
                    {"actionType", 2009},
                    {"userId", kLinkUser},
                    {"cashierUid", 31},
                    {"data", {{"ticket", std::move(order)}}}};
    };
    ScriptedHost host;
    // Answers the listing with three frames in a fixed order: a push of table 8 unprinted, the
    // listing with table 8 printed, and a push of table 9. The station must keep the listing's
    // table 8 and still add table 9.
    host.handler = [&](FrameConnection &c, const Json &f) {
        if (f["command"] == 110) {
            host.answerHello(c, f);
            return;
        }
        if (f["actionType"] != 3010)
            return;
        // The kitchen's printed mark travels without a push: only the listing has it.
        c.send(push(ticket("8", 0)));
        // The reply carries the request's own sequence number, by which the station matches it to
        // the waiting call.
        c.send(Json{{"command", 141},
                    {"sequence", f["sequence"]},
                    {"code", 0},
                    {"message", ""},
                    {"data", {{"tickets", Json::array({ticket("8", 1)})}}}});
        c.send(push(ticket("9", 0)));
    };
    Station station;
    // No gateway call follows. Setting the host is enough for the station to connect and ask for
    // the listing by itself.
    station.useHost(QStringLiteral("http://127.0.0.1:%1").arg(host.port()));

    const QString eight = QStringLiteral("8");
    // True when the station holds table 8 as the listing gave it, with status 1 and not the 0 of
    // the earlier push.
    const auto printedEight = [&] {
        const auto it = station.tickets().find(eight);
        return it != station.tickets().end() && it->second.lines.size() == 1 &&
               it->second.lines[0].kitchenStatus == 1;
    };
    EXPECT_TRUE(waitUntil(
        [&] { return printedEight() && station.tickets().count(QStringLiteral("9")) == 1; }))
        << "the stale push rolled back the listing, or the newer one was lost";
    // The push of 9 is the host's last frame: every frame has been taken.
    EXPECT_TRUE(printedEight());
}

TEST(HostGateway, ChoosesTheActionAndReadsItsReply)
{
    ScriptedHost host;
    // The handler reads this by reference at each request, so the test changes the host's next
    // answer by assigning to it.
    Json nextData = Json::object();
    host.handler = [&](FrameConnection &c, const Json &f) {
        if (f["command"] == 110) {
            host.answerHello(c, f);
            return;
        }
        c.send(Json{{"command", 141},
                    {"sequence", f["sequence"]},
                    {"code", 0},
                    {"message", ""},
                    {"data", nextData}});
    };
    Station station;
    station.container->notifier(hostBaseUrlProvider)
        .set(QStringLiteral("http://127.0.0.1:%1").arg(host.port()));

    struct Case
    {
        bool openTable;
        bool hasLines;
        int action;
    };
    nextData = Json{{"ticket", {{"tableId", "5"}, {"lines", Json::array()}}}};
    // Opening a table gives 2009 whether or not it has lines. For a table already open, 2002 is
    // chosen when it has lines and 2001 when it has none.
    for (const Case &c : {Case{true, true, 2009}, Case{true, false, 2009}, Case{false, true, 2002},
                          Case{false, false, 2001}}) {
        runTask(station.gateway().submitOrder(submitRequest("5", "u", c.openTable, c.hasLines)));
        EXPECT_EQ(host.received.back()["actionType"], c.action);
    }
    const Json &sent = host.received.back();
    EXPECT_EQ(sent["requestId"], "u");
    EXPECT_EQ(sent["deviceId"], "dev-a");
    EXPECT_EQ(sent["actionData"]["isKitchenPrintOnPendingOrder"], 1);
    // No guest count was set in the request, so the field is left out and the host applies its own
    // rule.
    EXPECT_FALSE(sent["actionData"].contains("guests"));

    // The same empty answer is a failure for a submit, which needs its ticket, and an empty list
    // for a fetch.
    nextData = Json::object();
    EXPECT_EQ(failureOf(station.gateway().submitOrder(submitRequest("5", "u", true))),
              "Bad state: 主机未返回挂单");
    EXPECT_TRUE(runTask(station.gateway().fetchOpenOrders(kLinkUser)).empty());
    SubmitOrderRequest empty = submitRequest("5", "u", true);
    empty.lines.clear();
    // The count stays the same, so a submit without lines is refused at the station before a frame
    // is sent.
    const std::size_t before = host.received.size();
    EXPECT_EQ(failureOf(station.gateway().submitOrder(empty)), "Bad state: 请先选择菜品");
    EXPECT_EQ(host.received.size(), before);
}

TEST(HostGateway, ATimeOutIsRetriedOnceWithTheSameRequestId)
{
    ScriptedHost host;
    int actions = 0;
    host.handler = [&](FrameConnection &c, const Json &f) {
        if (f["command"] == 110) {
            host.answerHello(c, f);
            return;
        }
        // The counter is raised for both attempts, but only the second is answered.
        if (++actions == 1)
            return; // the first attempt's reply is lost
        c.send(Json{{"command", 141}, {"sequence", f["sequence"]}, {"code", 0}});
    };
    Station station;
    // The wait for the first reply ends when the test lets it pass; the second comes at once.
    auto clock = std::make_shared<ManualClock>(DateTime::local(2025, 3, 1, 12, 0));
    HostLinkOptions options = shortLinkOptions();
    // The time-out is measured on the manual clock set below, so it ends when the test moves that
    // clock and not after 200 real milliseconds.
    options.replyTimeout = std::chrono::milliseconds(200);
    options.clock = clock;
    // The link options have to be given when the container is built, so the station's container is
    // replaced and its database, store id, key and host address are set again.
    station.container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
        posDatabaseProvider.overrideWithValue(station.database),
        sharedPreferencesProvider.overrideWithValue(std::make_shared<MemoryPreferencesStore>()),
        hostLinkOptionsProvider.overrideWithValue(options)});
    station.container->notifier(hostLinkStoreIdProvider).set(QStringLiteral("7"));
    station.container->notifier(hostLinkKeyProvider).set(testStoreKey());
    station.container->notifier(hostBaseUrlProvider)
        .set(QStringLiteral("127.0.0.1:%1").arg(host.port()));
    VoidOrderRequest request;
    request.tableId = QStringLiteral("5");
    request.requestId = QStringLiteral("void|dev|5@1");
    request.userId = kLinkUser;
    HostOrderGateway &gateway = station.gateway();
    // Started without waiting for its end, because the test has to move the clock while the call
    // is pending. The request is passed by copy on each try, so the second carries the same id.
    const auto voiding =
        startTask(retryOnceOnHostFailure([&] { return gateway.voidOrder(request); }));
    // The first attempt must have reached the host before the clock moves, or there would be no
    // running wait to end.
    ASSERT_TRUE(waitUntil([&] { return actions == 1; }));
    // 200,000 microseconds are exactly the reply time-out of 200 milliseconds.
    clock->advanceMicroseconds(200'000);
    ASSERT_TRUE(waitUntil([&] { return voiding->ended; }));
    EXPECT_EQ(voiding->outcome(), "ok");
    std::vector<Json> sent;
    // Leaves out the hello frames, so that only the actions are counted.
    for (const Json &f : host.received)
        if (f["command"] == 140)
            sent.push_back(f);
    ASSERT_EQ(sent.size(), 2u);
    // The equal id lets a host that had already carried out the first attempt answer the second
    // from its log.
    EXPECT_EQ(sent[0]["requestId"], sent[1]["requestId"]);
}

TEST(HostGateway, WithoutAHostAddressNothingIsSent)
{
    Station station;
    EXPECT_EQ(failureOf(station.gateway().fetchOpenOrders(kLinkUser)), "Bad state: 主机未就绪");
    int attempts = 0;
    EXPECT_EQ(failureOf(retryOnceOnHostFailure([&] {
                  ++attempts;
                  return station.gateway().fetchOpenOrders(kLinkUser);
              })),
              "Bad state: 主机未就绪");
    // A missing address is not a failure that a second try could mend, so the retry wrapper calls
    // once and passes the error on.
    EXPECT_EQ(attempts, 1);
    EXPECT_EQ(failureOf(refreshHostTickets(*station.container)), "Bad state: 主机未就绪");
    // With user 0 the refresh returns before it needs a host, so it succeeds although there is
    // still no address.
    station.container->notifier(hostLinkUserIdProvider).set(0);
    EXPECT_EQ(failureOf(refreshHostTickets(*station.container)), "ok")
        << "no merchant, no host call";
}

TEST(HostGateway, ANewHostAddressDropsTheOldClient)
{
    ScriptedHost host;
    // Only the hello is answered, so the fetch below stays pending until its client is dropped.
    host.handler = [&](FrameConnection &c, const Json &f) {
        if (f["command"] == 110)
            host.answerHello(c, f);
    };
    Station station;
    station.container->notifier(hostBaseUrlProvider)
        .set(QStringLiteral("127.0.0.1:%1").arg(host.port()));
    auto waiting = station.gateway().fetchOpenOrders(kLinkUser);
    // The hello and the fetch have both arrived, so the call is truly waiting for a reply when the
    // address changes.
    ASSERT_TRUE(waitUntil([&] { return host.received.size() == 2; }));
    // Nothing has to listen at the new address; the change alone must end the old link and fail
    // the call that waits on it.
    station.container->notifier(hostBaseUrlProvider).set(QStringLiteral("127.0.0.1:1"));
    EXPECT_EQ(failureOf(std::move(waiting)), "主机连接已断开");
}

TEST(HostGateway, AClearedTableTheMirrorNeverSawOnlyLeavesTheLiveTickets)
{
    Station station;
    OpenTableOrder order;
    order.tableId = QStringLiteral("9");
    // The ticket is put straight into the live tickets, so the mirror has no row for table 9 when
    // the push clears it.
    station.container->notifier(liveTicketsProvider).replaceAllTickets({{order.tableId, order}});
    HostPushEvent event;
    event.userId = kLinkUser;
    event.clearedTableId = QStringLiteral("9");
    // The push is applied by a direct call, without a host or a link. It must remove the live
    // ticket and accept that there is nothing to delete in the mirror.
    applyHostPush(*station.container, event);
    EXPECT_TRUE(station.tickets().empty());
    EXPECT_EQ(station.mirroredTables("9"), 0);
}

} // namespace
