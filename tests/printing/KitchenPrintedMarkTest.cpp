// The kitchen's printed mark on the host station's own screens: it travels without a push, so
// the host station reads the printed table again from its own store, once it has been told every
// change the store holds.

#include "tests/hostlink/HostStationSupport.h"

#include "station/hostlink/HostLinkProvider.h"
#include "station/printing/KitchenPrintConfigNotifier.h"
#include "station/printing/StationKitchenPrintService.h"
#include "tests/support/FakeEscPosPrinter.h"
#include "tests/support/ReservedPort.h"
#include "tests/support/SyncCounter.h"

#include <gtest/gtest.h>

using namespace station;
using namespace station::test;

namespace {

bool allPrinted(const OpenTableOrder &order)
{
    return std::all_of(order.lines.begin(), order.lines.end(),
                       [](const OrderLine &l) { return l.kitchenStatus == 1; });
}

// No printer takes these dishes, so the placed lines are done for the kitchen at once: the host
// station's ticket of the table shows them printed, the other tables' tickets stay as they were.
TEST(KitchenPrintedMark, TheHostStationShowsThePlacedLinesPrinted)
{
    Station host({}, nullptr, {kitchenPrintServiceOverride()});
    host.startHost();
    runTask(host.gateway().submitOrder(submitRequest("5", "mark-1", true)));
    ASSERT_TRUE(waitUntil([&] {
        const auto it = host.tickets().find(QStringLiteral("5"));
        return it != host.tickets().end() && it->second.lines.size() == 2 && allPrinted(it->second);
    }));
    const OpenTableOrder five = host.tickets().at(QStringLiteral("5"));

    runTask(host.gateway().submitOrder(submitRequest("6", "mark-2", true)));
    runTask(host.gateway().submitOrder(submitRequest("6", "mark-3", false, true)));
    ASSERT_TRUE(waitUntil([&] {
        const auto it = host.tickets().find(QStringLiteral("6"));
        return it != host.tickets().end() && it->second.lines.size() == 4 && allPrinted(it->second);
    }));
    // A round trip over the host station's own link: its reply comes after every push the host
    // wrote to the link before.
    runTask(host.container->read(hostLinkProvider)->hostListPendingTickets(kLinkUser));
    EXPECT_TRUE(allPrinted(host.tickets().at(QStringLiteral("6"))))
        << "an older push took the mark away again";
    EXPECT_EQ(host.tickets().at(QStringLiteral("5")), five);
}

// The host station reads its own store in this process: the mark shows on its screens whether or
// not its link client reaches the server, here pointed at a port where nobody listens while a
// waiter's station places the order.
TEST(KitchenPrintedMark, TheMarkShowsWhileTheHostStationsOwnLinkIsDown)
{
    Station host({}, nullptr, {kitchenPrintServiceOverride()});
    host.startHost();
    Station waiter;
    waiter.useHost(host.hostUrl());
    const ReservedPort nobody;
    host.useHost(QStringLiteral("http://127.0.0.1:%1").arg(nobody.port()));

    runTask(waiter.gateway().submitOrder(submitRequest("5", "mark-down", true)));
    EXPECT_TRUE(waitUntil([&] {
        const auto it = host.tickets().find(QStringLiteral("5"));
        return it != host.tickets().end() && it->second.lines.size() == 2 && allPrinted(it->second);
    })) << "the host station's ticket did not show the kitchen's mark";
}

// The printed mark is no durable commit of its own: with a printer that prints every ticket, a
// placed order still syncs the host database once, for its action, and the host station's
// mirror not at all. The next action's commit takes the mark to the disk with it.
TEST(KitchenPrintedMark, APrintedOrderIsOneDurableCommitOnTheHost)
{
    SyncCounter::install();
    FakeEscPosPrinter kitchen;
    Station host({}, nullptr, {kitchenPrintServiceOverride()});
    posDbHandle(*host.database)
        .exec("INSERT INTO product (uId, name, printer, nameKitchenPrint) VALUES "
              "(11, '宫保鸡丁', '热菜', 1), (12, '米饭', '热菜', 1)");
    KitchenPrintTarget target;
    target.kind = KitchenTransportKind::network;
    target.host = QStringLiteral("127.0.0.1");
    target.port = kitchen.port();
    runTask(host.container->notifier(kitchenPrintConfigProvider)
                .putKitchenPrintTarget(QStringLiteral("热菜"), target));
    host.startHost();
    Station client;
    client.useHost(host.hostUrl());
    ASSERT_TRUE(waitUntil([&] { return client.container->read(hostLinkProvider)->isConnected(); }));
    const auto printed = [&](const char *table) {
        const auto it = host.tickets().find(QString::fromLatin1(table));
        return it != host.tickets().end() && !it->second.lines.empty() && allPrinted(it->second);
    };
    // The first order also makes the host's tables of its own.
    runTask(client.gateway().submitOrder(submitRequest("9", "p-0", true)));
    ASSERT_TRUE(kitchen.waitForJobs(1));
    ASSERT_TRUE(waitUntil([&] { return printed("9"); }));
    const auto syncs = [](const Station &s, const char *folder) {
        return SyncCounter::syncsEndingWith(
            (s.folder() + "/support/" + folder + "/posDB.db-wal").toStdString());
    };
    const int hostDb0 = syncs(host, "host/PosDB");
    const int hostMirror0 = syncs(host, "PosDB");

    for (const char *table : {"5", "6", "7"}) {
        runTask(client.gateway().submitOrder(
            submitRequest(table, (std::string("p-") + table).c_str(), true)));
        ASSERT_TRUE(waitUntil([&] { return printed(table); }));
    }
    ASSERT_EQ(kitchen.closedCount(), 4u);

    EXPECT_EQ(syncs(host, "host/PosDB") - hostDb0, 3) << "the printed mark synced";
    EXPECT_EQ(syncs(host, "PosDB") - hostMirror0, 0) << "the host station's mirror synced";
}

} // namespace
