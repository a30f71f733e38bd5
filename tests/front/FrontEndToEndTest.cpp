#include "LinkedStationSupport.h"

#include "station/core/Catalog.h"
#include "station/core/Sqlite.h"
#include "station/front/CartLines.h"
#include "station/front/OfflineOrderList.h"
#include "station/front/OfflineOrderSender.h"
#include "station/front/OrderSubmission.h"
#include "station/front/VoidRoad.h"
#include "station/front/ui/AreaTabBar.h"
#include "station/front/ui/FloorScreen.h"
#include "station/front/ui/FloorStatsHeader.h"
#include "station/front/ui/FloorTableView.h"
#include "station/front/ui/OfflineOrderBanner.h"
#include "station/front/ui/OrderScreen.h"
#include "station/front/ui/TablePage.h"
#include "station/hostlink/HostActionServer.h"
#include "station/hostlink/HostLinkOptionsProvider.h"
#include "station/hostlink/HostLinkProvider.h"
#include "station/hostlink/HostLinkReconnector.h"
#include "station/hostlink/HostOrderGateway.h"
#include "station/hostlink/RefreshHostTickets.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

using namespace station;
using namespace station::test;

namespace {

void clickDish(OrderScreen &screen, int row)
{
    QListView *grid = screen.dishGrid();
    const QRect rect = grid->visualRect(grid->model()->index(row, 0));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, rect.center());
}

void grab(QWidget &widget, const char *name)
{
    widget.grab().save(testOutputDir() + QLatin1Char('/') + QString::fromLatin1(name));
}

TEST(FrontEndToEnd, TwoStationsOrderQueueOfflineAndReplayOnce)
{
    LoopbackHost host;
    LinkedStation a(host);
    LinkedStation b(host);

    FloorScreen floorA(a.container(), a.navigation);
    FloorScreen floorB(b.container(), b.navigation);
    floorA.resize(1100, 700);
    floorB.resize(1100, 700);
    floorA.show();
    floorB.show();

    // Station A opens t1 with three dishes.
    auto orderA = std::make_unique<OrderScreen>(a.container(), a.navigation, kT1, false);
    orderA->resize(1100, 700);
    orderA->show();
    ASSERT_TRUE(waitUntil([&] { return orderA->dishGrid()->model()->rowCount() == 3; }));
    for (int row : {0, 1, 2, 0})
        clickDish(*orderA, row);
    ASSERT_TRUE(waitUntil([&] { return a.container().read(tableCartLinesProvider(kT1)).size() == 3; }));
    EXPECT_EQ(a.container().read(tableCartLinesProvider(kT1))[0].quantity, 2);
    grab(*orderA, "front-order-screen.png");
    QTest::mouseClick(orderA->findChild<QPushButton *>(QStringLiteral("sendButton")), Qt::LeftButton);

    const std::int64_t firstAmount = 2 * 1250 + 1180 + 900;
    ASSERT_TRUE(waitUntil([&] { return a.ticket().has_value(); })) << orderA->errorText().toStdString();
    ASSERT_TRUE(waitUntil([&] { return !a.visited.empty(); }));
    EXPECT_EQ(a.visited.back(), QStringLiteral("replace /tables/101/dishes"));
    EXPECT_TRUE(a.container().read(tableCartLinesProvider(kT1)).empty());
    // Both floors show the table occupied with its amount.
    ASSERT_TRUE(waitUntil([&] { return b.ticket().has_value(); }));
    for (FloorScreen *floor : {&floorA, &floorB}) {
        LinkedStation &s = floor == &floorA ? a : b;
        ASSERT_TRUE(waitUntil([&] { return s.floorTable(*floor) && s.floorTable(*floor)->amountCents == firstAmount; }));
        EXPECT_EQ(s.floorTable(*floor)->status, TableStatus::occupied);
    }
    ASSERT_TRUE(waitUntil([&] { return !floorB.tableView()->isAnimating(); }));
    grab(floorB, "front-floor.png");

    // Station B adds a second batch.
    OrderScreen orderB(b.container(), b.navigation, kT1, true);
    orderB.resize(1100, 700);
    orderB.show();
    ASSERT_TRUE(waitUntil([&] { return orderB.dishGrid()->model()->rowCount() == 3; }));
    clickDish(orderB, 2);
    ASSERT_TRUE(waitUntil([&] { return !b.container().read(tableCartLinesProvider(kT1)).empty(); }));
    QTest::mouseClick(orderB.findChild<QPushButton *>(QStringLiteral("sendButton")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return a.ticket() && a.ticket()->lines.size() == 4; })) << orderB.errorText().toStdString();
    ASSERT_TRUE(waitUntil([&] { return !b.visited.empty(); }));
    EXPECT_EQ(b.visited.back(), QStringLiteral("pop"));
    EXPECT_EQ(host.lineCount(), 4);

    TablePage pageA(a.container(), a.navigation, kT1);
    pageA.resize(1100, 700);
    pageA.show();
    EXPECT_TRUE(pageA.banner()->isHidden());

    // The host goes away: an add-on on A waits in the offline queue.
    const int port = host.port;
    host.stop();
    ASSERT_TRUE(waitUntil([&] { return a.container().read(hostLinkProvider)->isConnected() == false; }));
    auto addOn = std::make_unique<OrderScreen>(a.container(), a.navigation, kT1, true);
    addOn->resize(1100, 700);
    addOn->show();
    ASSERT_TRUE(waitUntil([&] { return addOn->dishGrid()->model()->rowCount() == 3; }));
    clickDish(*addOn, 1);
    ASSERT_TRUE(waitUntil([&] { return !a.container().read(tableCartLinesProvider(kT1)).empty(); }));
    a.fixture.clock->set(SystemClock().now());
    QTest::mouseClick(addOn->findChild<QPushButton *>(QStringLiteral("sendButton")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !pageA.banner()->isHidden(); }))
        << addOn->errorText().toStdString();
    EXPECT_EQ(pageA.banner()->headerText(), QStringLiteral("1 笔离线加菜未发送到主机，厨房尚未出单"));
    QLabel *snack = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (snack = addOn->window()->findChild<QLabel *>(QStringLiteral("snackbar"))); }));
    EXPECT_EQ(snack->text(), QStringLiteral("主机未连接，已离线保存。恢复连接后自动发送并厨打"));
    ASSERT_TRUE(waitUntil([&] { return a.visited.size() == 2; }));
    EXPECT_EQ(a.visited.back(), QStringLiteral("pop"));
    EXPECT_EQ(a.ticket()->lines.size(), 4u);
    grab(pageA, "front-table-page-offline.png");

    // The host is back; "立即发送" delivers the batch once.
    host.start(port);
    ASSERT_EQ(host.port, port);
    QTest::mouseClick(pageA.banner()->sendNowButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return pageA.banner()->isHidden(); }))
        << a.container().read(offlineOrdersProvider).at(0).lastError.value_or(QString()).toStdString();
    EXPECT_TRUE(a.container().read(offlineOrdersProvider).empty());
    EXPECT_EQ(host.lineCount(), 5);
    EXPECT_EQ(a.ticket()->lines.size(), 5u);
    // Another run finds nothing to send: the batch arrived once.
    EXPECT_EQ(runToEnd(a.container().notifier(offlineSenderProvider).replayOfflineOrders()), "ok");
    EXPECT_EQ(host.lineCount(), 5);
    EXPECT_EQ(runToEnd(refreshHostTickets(b.container())), "ok");
    EXPECT_EQ(b.ticket()->lines.size(), 5u);
    ASSERT_TRUE(waitUntil([&] { return a.floorTable(floorA)->amountCents == firstAmount + 900 + 1180; }));
    grab(pageA, "front-table-page.png");
    grab(floorA, "front-floor-after-replay.png");
}

// A station whose link to the host was cut comes back by itself once the host can be reached
// again, without a cashier doing anything: meanwhile its floor says that the link is down, and
// afterwards it shows what the host holds now, changed by another station in between.
TEST(FrontEndToEnd, AStationWhoseLinkWasCutComesBackByItself)
{
    LoopbackHost host;
    LinkRelay relay(host.port);
    relay.standInForHost(testStoreKey(), QStringLiteral("7"));
    LinkedStation other(host);
    LinkedStation s(relay.url(), {}, {hostLinkOptionsProvider.overrideWithValue(quickComeback())});
    FloorScreen floor(s.container(), s.navigation);
    floor.resize(1100, 700);
    floor.show();
    const auto statusOf = [&](const QString &tableId) {
        for (const FloorTable &t : floor.tableView()->tables()) {
            if (t.id == tableId)
                return t.status;
        }
        return TableStatus::reserved;
    };
    ASSERT_EQ(runToEnd(submitCartOrder(other.container(), other.fixture.tickets(),
                                       {cartLine("11", "宫保鸡丁", 1250, 1)}, kT1)),
              "ok");
    ASSERT_TRUE(waitUntil([&] { return statusOf(kT1) == TableStatus::occupied; }));
    EXPECT_FALSE(floor.linkDownBanner()->isVisible());

    int downs = 0;
    Subscription counted =
        s.container().read(hostLinkProvider)->onLinkDown([&downs] { ++downs; });
    relay.pause();
    ASSERT_TRUE(waitUntil([&] { return floor.linkDownBanner()->isVisible(); }));
    grab(floor, "floor-link-down.png");
    // What the station does not hear of while it is away.
    ASSERT_EQ(runToEnd(voidTableOrder(other.container(), kT1)), "ok");
    ASSERT_EQ(runToEnd(submitCartOrder(other.container(), other.fixture.tickets(),
                                       {cartLine("21", "米饭", 200, 2)}, QStringLiteral("102"))),
              "ok");
    // Tries that fail, further and further apart.
    const int before = downs;
    ASSERT_TRUE(waitUntil([&] { return downs >= before + 2; }));
    EXPECT_TRUE(floor.linkDownBanner()->isVisible());
    EXPECT_EQ(statusOf(kT1), TableStatus::occupied) << "the floor as it was left";

    ASSERT_TRUE(relay.resume());
    EXPECT_TRUE(waitUntil(
        [&] {
            return !floor.linkDownBanner()->isVisible() && statusOf(kT1) == TableStatus::free &&
                   statusOf(QStringLiteral("102")) == TableStatus::occupied;
        }));
    EXPECT_TRUE(s.container().read(hostLinkProvider)->isConnected());
}

// A push from the host recomputes what shows its own table and its own area, and nothing of
// the others: the other area's tab figures, the pages of the other tables and the other tiles
// stay as they are, while the floor, its tabs and the top bar show the pushed order.
TEST(FrontEndToEnd, APushRecomputesOnlyWhatShowsItsOwnTableAndArea)
{
    LoopbackHost host;
    LinkedStation a(host);
    LinkedStation b(host);
    ProviderContainer &c = b.container();
    QWidget window;
    auto *column = new QVBoxLayout(&window);
    auto *header = new FloorStatsHeader(c, &window);
    auto *floor = new FloorScreen(c, b.navigation, &window);
    column->addWidget(header);
    column->addWidget(floor, 1);
    window.resize(1100, 700);
    window.show();
    ASSERT_TRUE(waitUntil([&] {
        const std::shared_ptr<HostLinkClient> link = c.read(hostLinkProvider);
        return link && link->isConnected();
    }));
    // The listing the station asked for after its hello is answered before this one, asked on
    // the same link after it: once this one is in, no listing is on its way to redo the floor.
    runTask(refreshHostTickets(c));
    ASSERT_TRUE(waitUntil([&] { return !floor->tableView()->isAnimating(); }));
    QApplication::processEvents();
    floor->tableView()->takeRequestedRegion();

    const QString kOtherArea = QStringLiteral("2");
    const QString kT2 = QStringLiteral("102");
    const QString kOtherAreaTable = QStringLiteral("201");
    std::map<std::string, int> told;
    std::vector<Subscription> subscriptions;
    const auto count = [&](const auto &provider, const char *name) {
        subscriptions.push_back(c.listen(provider, [&told, name] { ++told[name]; }));
        told[name] = 0;
    };
    count(tableByIdProvider(kT1), "table 101");
    count(tableByIdProvider(kT2), "table 102");
    count(tableByIdProvider(kOtherAreaTable), "table 201");
    count(areaStatsProvider(QStringLiteral("1")), "area 1 figures");
    count(areaStatsProvider(kOtherArea), "area 2 figures");
    count(areaTablesProvider(kOtherArea), "area 2 tables");

    SubmitOrderRequest request;
    request.tableId = kT1;
    request.userId = kFrontUser;
    request.openTable = true;
    request.hasLines = true;
    request.guests = 3;
    request.lines = {cartLine("11", "宫保鸡丁", 1250, 2)};
    request.requestId = QStringLiteral("open-101");
    request.deviceId = QStringLiteral("dev-a");
    runTask(a.container().read(hostGatewayProvider)->submitOrder(request));
    ASSERT_TRUE(waitUntil(
        [&] { return b.floorTable(*floor) && b.floorTable(*floor)->amountCents == 2500; }));
    // The tile's colour fades to its new status and then stands still: nothing of the floor
    // repaints by itself any more (the clock of its time badges is the test's own).
    ASSERT_TRUE(waitUntil([&] { return !floor->tableView()->isAnimating(); }));
    QApplication::processEvents();

    EXPECT_EQ(told["table 101"], 1);
    EXPECT_EQ(told["area 1 figures"], 1);
    EXPECT_EQ(told["table 102"], 0);
    EXPECT_EQ(told["table 201"], 0);
    EXPECT_EQ(told["area 2 figures"], 0);
    EXPECT_EQ(told["area 2 tables"], 0);
    // Only the pushed table's tile asks to be painted again.
    std::size_t pushed = 0;
    while (floor->tableView()->tables()[pushed].id != kT1)
        ++pushed;
    EXPECT_EQ(floor->tableView()->takeRequestedRegion(),
              QRegion(floor->tableView()->tileRect(pushed)));
    ASSERT_EQ(floor->tabBar()->tabs().size(), 2u);
    EXPECT_EQ(floor->tabBar()->tabs()[0]->chipText(), QStringLiteral("1/8"));
    EXPECT_EQ(floor->tabBar()->tabs()[1]->chipText(), QStringLiteral("0/1"));
    EXPECT_EQ(header->storeText(), QStringLiteral("全店 25,00 € 3/42"));
    EXPECT_EQ(header->areaText(), QStringLiteral("大厅 25,00 € 3/32"));

    // A push for the other area: its tab and the store's figures change, the area on screen not.
    request.tableId = kOtherAreaTable;
    request.requestId = QStringLiteral("open-201");
    runTask(a.container().read(hostGatewayProvider)->submitOrder(request));
    ASSERT_TRUE(
        waitUntil([&] { return c.read(tableTicketProvider(kOtherAreaTable)).has_value(); }));
    QApplication::processEvents();
    EXPECT_EQ(told["table 201"], 1);
    EXPECT_EQ(told["area 2 figures"], 1);
    EXPECT_EQ(told["table 101"], 1);
    EXPECT_EQ(told["table 102"], 0);
    EXPECT_EQ(told["area 1 figures"], 1);
    EXPECT_TRUE(floor->tableView()->takeRequestedRegion().isEmpty());
    EXPECT_EQ(floor->tabBar()->tabs()[0]->chipText(), QStringLiteral("1/8"));
    EXPECT_EQ(floor->tabBar()->tabs()[1]->chipText(), QStringLiteral("1/1"));
    EXPECT_EQ(header->storeText(), QStringLiteral("全店 50,00 € 6/42"));
    EXPECT_EQ(header->areaText(), QStringLiteral("大厅 25,00 € 3/32"));
}

} // namespace
