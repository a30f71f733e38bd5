/*
 * These tests run the floor, order and table screens in one process against a station fixture
 * whose host is a fake. A test puts floor snapshots, menus and tickets into the container's
 * notifiers, the screens react to those changes, and synthetic mouse clicks stand for the cashier.
 * Results are read back from label texts, from the cart, from the routes recorded in the fixture
 * and from the submits the fake received. Some updates arrive only through the event loop, so
 * tests wait for a condition or drain pending events before they read. Several tests also save a
 * picture of the screen to the test output directory.
 */
#include "FrontTestSupport.h"
#include "ScreenLookSupport.h"
#include "tests/support/TapSupport.h"

#include "station/session/StaffList.h"
#include "station/core/Catalog.h"
#include "station/front/CartLines.h"
#include "station/front/ui/AreaTabBar.h"
#include "station/front/ui/FloorScreen.h"
#include "station/front/ui/FloorStatsHeader.h"
#include "station/front/ui/FloorTableView.h"
#include "station/front/ui/OrderDelegates.h"
#include "station/front/ui/OrderScreen.h"
#include "station/front/ui/TablePage.h"
#include "station/front/ui/TableStatusLegend.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <map>

using namespace station;
using namespace station::test;

namespace {

// Every time shown in these tests counts from this noon. It is built as local time because the
// screens print local clock times: a batch made 600 seconds later must read 12:10 in whatever zone
// the tests run.
const DateTime kOpened = DateTime::local(2025, 3, 1, 12, 0);

// Screens are locals of the test bodies, so they are destroyed before the fixture's members; the
// container and the navigation callbacks they use outlive them.
class Screens : public ::testing::Test
{
protected:
    Screens()
    {
        // The callbacks only record, so no page is really opened. Kind and route go into one
        // string, which lets a test check both, and their order, with a single comparison.
        navigation.push = [this](const QString &l) { visited.push_back(QStringLiteral("push ") + l); };
        navigation.pop = [this] { visited.push_back(QStringLiteral("pop")); };
        navigation.replace = [this](const QString &l) { visited.push_back(QStringLiteral("replace ") + l); };
    }
    ProviderContainer &c() { return *station.container; }
    // Returns a marker text when no such label exists, so a renamed or absent label shows up as a
    // readable mismatch instead of a null dereference. With several labels of the same name only
    // the one findChild meets first is read.
    QString label(QWidget &w, const char *name)
    {
        auto *l = w.findChild<QLabel *>(QString::fromLatin1(name));
        return l ? l->text() : QStringLiteral("<missing>");
    }
    // The 30 extra tables all go to area a1, behind the tables already there. They add 30 * 4 =
    // 120 seats, which is where most of the 126 seats expected for that area come from.
    FloorSnapshot bigFloor()
    {
        FloorSnapshot floor = twoAreaFloor();
        for (int i = 0; i < 30; ++i)
            floor.tables.push_back({QStringLiteral("x%1").arg(i), QStringLiteral("a1"), QStringLiteral("X%1").arg(i), 4});
        return floor;
    }

    // Declared first and so destroyed last among the members.
    StationFixture station;
    FrontNavigation navigation;
    std::vector<QString> visited;
};

TEST_F(Screens, FloorShowsItsEmptyStatesAndOpensTheRightPageOnATap)
{
    // Built before any floor snapshot is set, so the first message is the one for a floor without
    // areas and tables.
    FloorScreen floor(c(), navigation);
    floor.resize(1000, 640);
    floor.show();
    EXPECT_EQ(floor.messageText(), QStringLiteral("还没有设置区域和桌台"));

    // Areas without tables are a different case from no areas: the message goes away, the grid is
    // empty and the legend counts zero.
    FloorSnapshot onlyAreas = twoAreaFloor();
    onlyAreas.tables.clear();
    c().notifier(floorOverlayProvider).setFloorSnapshot(onlyAreas);
    EXPECT_EQ(floor.messageText(), QString());
    EXPECT_TRUE(floor.tableView()->tables().empty());
    EXPECT_EQ(floor.legend()->entryText(0), QStringLiteral("空闲 0"));

    c().notifier(floorOverlayProvider).setFloorSnapshot(twoAreaFloor());
    // A ticket without lines already makes its table occupied: the legend moves to one free and
    // one occupied, and the tab chip reads 1/2, one of the area's two tables.
    station.tickets().setTicket(ticketOf(QStringLiteral("t2"), {}, kOpened));
    EXPECT_EQ(floor.legend()->entryText(0), QStringLiteral("空闲 1"));
    EXPECT_EQ(floor.legend()->entryText(1), QStringLiteral("用餐中 1"));
    ASSERT_EQ(floor.tabBar()->tabs().size(), 2u);
    EXPECT_EQ(floor.tabBar()->tabs()[0]->chipText(), QStringLiteral("1/2"));

    QWidget *viewport = floor.tableView()->viewport();
    QTest::mouseClick(viewport, Qt::LeftButton, {}, floor.tableView()->tileRect(0).center());
    // This table is occupied but its ticket has no lines, so the tap leads to ordering, as on a
    // free table. Once the ticket has a line, the same tile leads to the dish list.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, floor.tableView()->tileRect(1).center());
    // A corner of the cell lies outside the circle: no tap.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, floor.tableView()->tileRect(0).topLeft() + QPoint(2, 2));
    station.tickets().setTicket(ticketOf(QStringLiteral("t2"), {cartLine("1", "饺子", 250, 1)}, kOpened));
    QTest::mouseClick(viewport, Qt::LeftButton, {}, floor.tableView()->tileRect(1).center());
    // The exact list also proves the corner click: four clicks were made and only three routes may
    // be recorded.
    EXPECT_EQ(visited, (std::vector<QString>{QStringLiteral("push /tables/t1/order"), QStringLiteral("push /tables/t2/order"),
                                             QStringLiteral("push /tables/t2/dishes")}));
}

TEST_F(Screens, FloorRepaintsOnlyChangedTilesAndOnlyBadgesOnATick)
{
    // The floor is filled before the screen exists, so the first paint already covers all tiles
    // and the later regions come from the ticket and clock changes alone.
    c().notifier(floorOverlayProvider).setFloorSnapshot(bigFloor());
    FloorScreen floor(c(), navigation);
    floor.resize(1366, 768);
    floor.show();
    FloorTableView *view = floor.tableView();
    ASSERT_TRUE(waitUntil([&] { return view->isVisible(); }));
    runPendingEvents();
    // Taking the region also empties it. This call throws away what showing the window asked for;
    // without it the next comparison would contain the whole view.
    view->takeRequestedRegion();

    // The table goes from free to occupied, a change of status, and that is what starts the colour
    // fade. Later the same ticket with one more line changes only the amount.
    station.tickets().setTicket(ticketOf(QStringLiteral("x3"), {cartLine("1", "饺子", 250, 2)}, kOpened));
    const QRect tile = view->tileRect(5); // t1, t2, then x0 … : x3 is the sixth table
    EXPECT_EQ(view->takeRequestedRegion(), QRegion(tile));
    EXPECT_TRUE(view->isAnimating());
    // The fade repaints the same tile until it ends, 200 ms later.
    ASSERT_TRUE(waitUntil([&] { return !view->isAnimating(); }));
    // Everything requested during the fade adds up in this region, so it also proves that no frame
    // of the animation touched a neighbouring tile.
    EXPECT_EQ(view->takeRequestedRegion(), QRegion(tile));

    // A second ticket line changes the amount, not the status: a repaint without a fade.
    station.tickets().setTicket(
        ticketOf(QStringLiteral("x3"), {cartLine("1", "饺子", 250, 2), cartLine("2", "米饭", 200, 1)}, kOpened));
    EXPECT_EQ(view->takeRequestedRegion(), QRegion(tile));
    EXPECT_FALSE(view->isAnimating());

    // The clock moves first and the tick then makes the screen look at it. 3 * 3600 + 7 * 60 =
    // 11220 seconds put the time at 15:07, so the elapsed time on the badge really changes.
    station.clock->set(kOpened.addSeconds(3 * 3600 + 7 * 60));
    c().notifier(clockProvider).tick();
    const QRegion ticked = view->takeRequestedRegion();
    // Only one table has a ticket, so one badge is the entire region expected. The checks below
    // keep the badge itself small; a badge rectangle as large as the tile would make the equality
    // meaningless.
    EXPECT_EQ(ticked, QRegion(view->badgeRect(5)));
    EXPECT_TRUE(tile.contains(ticked.boundingRect()));
    EXPECT_LT(ticked.boundingRect().height(), tile.height() / 3);
    floor.grab().save(testOutputDir() + QStringLiteral("/front-floor-big.png"));
}

TEST_F(Screens, AnotherAreaStartsAFreshGridAtTheTopAndMovesTheTotals)
{
    c().notifier(floorOverlayProvider).setFloorSnapshot(bigFloor());
    // This ticket belongs to the area that is not on screen: 4 portions at 250 cents make 10,00 €,
    // with 5 guests. The header's area figures must therefore start at zero and change only with
    // the selected tab.
    station.tickets().setTicket(ticketOf(QStringLiteral("t3"), {cartLine("1", "饺子", 250, 4)}, kOpened, 5));
    FloorScreen floor(c(), navigation);
    // The header is not connected to the floor screen; the two share only the container, so a tab
    // click reaches the header through the providers.
    FloorStatsHeader header(c());
    floor.resize(800, 500);
    floor.show();
    FloorTableView *view = floor.tableView();
    // The grid has to be taller than the window here. Otherwise setValue(200) would be clamped to
    // 0 and the later check for a scroll position of 0 would prove nothing.
    ASSERT_GT(view->verticalScrollBar()->maximum(), 0);
    view->verticalScrollBar()->setValue(200);
    EXPECT_EQ(header.areaText(), QStringLiteral("大厅 0,00 € 0/126"));
    // The guests are counted beside a person icon, not a character.
    for (const char *icon : {"storeStatsPersonIcon", "areaStatsPersonIcon"}) {
        auto *person = header.findChild<QLabel *>(QString::fromLatin1(icon));
        ASSERT_NE(person, nullptr) << icon;
        EXPECT_FALSE(person->pixmap().isNull()) << icon;
    }

    QTest::mouseClick(floor.tabBar()->tabs()[1], Qt::LeftButton);
    EXPECT_EQ(view->areaId(), QStringLiteral("a2"));
    EXPECT_EQ(view->verticalScrollBar()->value(), 0);
    EXPECT_EQ(floor.legend()->entryText(1), QStringLiteral("用餐中 1"));
    EXPECT_TRUE(floor.tabBar()->tabs()[1]->isSelected());
    EXPECT_EQ(header.areaText(), QStringLiteral("包间 10,00 € 5/10"));
    // The store's seats are those of both areas, 126 + 10 = 136. Its amount and guests equal the
    // second area's, because that area has the only ticket.
    EXPECT_EQ(header.storeText(), QStringLiteral("全店 10,00 € 5/136"));
    // The header is never shown in this test, so it is given its preferred size by hand before the
    // picture is taken.
    header.resize(header.sizeHint());
    header.grab().save(testOutputDir() + QStringLiteral("/front-floor-stats-header.png"));
}

TEST_F(Screens, OrderScreenRefusesAnEmptyCartEditsItAndKeepsItOnFailure)
{
    c().notifier(floorOverlayProvider).setFloorSnapshot(twoAreaFloor());
    OrderScreen screen(c(), navigation, QStringLiteral("t1"), false);
    screen.resize(1100, 700);
    screen.show();
    EXPECT_EQ(label(screen, "orderTitle"), QStringLiteral("A1 · 点菜开台"));
    EXPECT_EQ(label(screen, "orderSubtitle"), QStringLiteral("空台，落单时自动开台"));
    EXPECT_EQ(screen.findChild<QToolButton *>(QStringLiteral("backButton"))->toolTip(), QStringLiteral("返回桌台"));
    EXPECT_EQ(label(screen, "noCategoryText"), QStringLiteral("暂无分类"));

    auto *send = screen.findChild<QPushButton *>(QStringLiteral("sendButton"));
    EXPECT_EQ(send->text(), QStringLiteral("开台并落单"));
    // The refusal for an empty cart is made by the screen: the message appears at once, without
    // waiting, and the fake has received no submit.
    QTest::mouseClick(send, Qt::LeftButton);
    EXPECT_EQ(screen.errorText(), QStringLiteral("请先点选菜品"));
    EXPECT_TRUE(station.fake().submits.empty());

    CartLines &cart = c().notifier(cartLinesProvider);
    MenuProduct dumpling{QStringLiteral("1"), QStringLiteral("饺子"), QStringLiteral("c1"), 250};
    MenuProduct rice{QStringLiteral("2"), QStringLiteral("米饭"), QStringLiteral("c1"), 200};
    // The cart is changed through its notifier, not through the dish grid, which has no categories
    // here. The error text must follow the cart whichever way the cart changes.
    cart.addDishToCart(QStringLiteral("t1"), dumpling);
    EXPECT_EQ(screen.errorText(), QString()) << "the empty cart's message outlived it";
    cart.addDishToCart(QStringLiteral("t1"), rice);
    EXPECT_EQ(label(screen, "cartTotal"), QStringLiteral("4,50 €"));
    // Minus on the rice line at 1 removes it.
    QListView *list = screen.cartList();
    // Row 1 is the rice, because it was added second. Its quantity is 1, so minus would give 0,
    // and the line disappears instead; the total falls from 4,50 € to 2,50 €.
    const QRect row = list->visualRect(list->model()->index(1, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, CartLineDelegate::minusRect(row).center());
    ASSERT_TRUE(waitUntil([&] { return cart.cartLinesOfTable(QStringLiteral("t1")).size() == 1; }));
    EXPECT_EQ(label(screen, "cartTotal"), QStringLiteral("2,50 €"));

    // The fake refuses as a host would. The text of the exception must reach the cashier
    // unchanged, the cart must stay for another try, the button must be usable again and no route
    // may be recorded.
    station.fake().onSubmit = [](const SubmitOrderRequest &) { throw HostActionException("桌台已被占用"); };
    QTest::mouseClick(send, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !screen.isSubmitting(); }));
    EXPECT_EQ(screen.errorText(), QStringLiteral("桌台已被占用"));
    EXPECT_EQ(cart.cartLinesOfTable(QStringLiteral("t1")).size(), 1u);
    EXPECT_TRUE(send->isEnabled());
    EXPECT_TRUE(visited.empty());
    // Another table's cart leaves the refusal alone; a change of this cart takes it away.
    cart.addDishToCart(QStringLiteral("t2"), rice);
    EXPECT_EQ(screen.errorText(), QStringLiteral("桌台已被占用"));
    // The dumplings now stand at two portions, so the retry below sends a changed cart.
    cart.addDishToCart(QStringLiteral("t1"), dumpling);
    EXPECT_EQ(screen.errorText(), QString());

    // An empty handler removes the refusal, and the next submit goes through.
    station.fake().onSubmit = {};
    QTest::mouseClick(send, Qt::LeftButton);
    // Nothing was recorded up to this point, so a non-empty list is proof enough that this send
    // ended. The order page is replaced, not covered, by the dish list.
    ASSERT_TRUE(waitUntil([&] { return !visited.empty(); }));
    EXPECT_EQ(visited.back(), QStringLiteral("replace /tables/t1/dishes"));
    // The cart is emptied only after a successful send. The screen was built for opening the
    // table, yet its title now says that dishes are being added.
    EXPECT_TRUE(cart.cartLinesOfTable(QStringLiteral("t1")).empty());
    EXPECT_EQ(label(screen, "orderTitle"), QStringLiteral("A1 · 加菜"));
}

// A cashier cannot build a line or a cart beyond what the host accepts: the screen refuses the
// tap and says why, and a send that would take the table beyond its bounds goes nowhere.
TEST_F(Screens, OrderScreenKeepsTheCartWithinTheOrderBounds)
{
    c().notifier(floorOverlayProvider).setFloorSnapshot(twoAreaFloor());
    c().notifier(categoriesProvider)
        .setMenuCategories({{QStringLiteral("c1"), QStringLiteral("热菜")}});
    // One character more than the 200 that the screen allows.
    const QString longName(201, QChar(0x6C64));
    // The rows of the grid follow this order: 0 has a price of 100,000,000 cents, one cent above
    // the 999999,99 € limit, 1 is within all bounds, and 2 has the overlong name.
    c().notifier(productsProvider)
        .setMenuProducts(
            {{QStringLiteral("1"), QStringLiteral("龙虾"), QStringLiteral("c1"), 100'000'000},
             {QStringLiteral("2"), QStringLiteral("汤"), QStringLiteral("c1"), 250},
             {QStringLiteral("3"), longName, QStringLiteral("c1"), 100}});
    OrderScreen screen(c(), navigation, QStringLiteral("t1"), false);
    screen.resize(1100, 700);
    screen.show();
    ASSERT_TRUE(waitUntil([&] { return screen.dishGrid()->model()->rowCount() == 3; }));
    CartLines &cart = c().notifier(cartLinesProvider);
    auto tapDish = [&](int row) {
        QListView *grid = screen.dishGrid();
        const QRect rect = grid->visualRect(grid->model()->index(row, 0));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, rect.center());
        // A refused tap changes nothing in the cart that a test could wait for, so pending events
        // are drained before the caller reads the cart and the message.
        runPendingEvents();
    };

    tapDish(0);
    EXPECT_EQ(screen.errorText(), QStringLiteral("菜品单价超过上限 999999,99 €：龙虾"));
    tapDish(2);
    EXPECT_EQ(screen.errorText(), QStringLiteral("菜品名称超过 200 个字符"));
    EXPECT_TRUE(cart.cartLinesOfTable(QStringLiteral("t1")).empty());

    // Plus on a line at the largest quantity leaves it there.
    tapDish(1);
    ASSERT_EQ(cart.cartLinesOfTable(QStringLiteral("t1")).size(), 1u);
    // An accepted tap also removes the message that the refused one before it left behind.
    EXPECT_EQ(screen.errorText(), QString());
    // The quantity is set directly to the largest one allowed. Plus and another tap on the dish
    // are then two separate ways to go beyond it, and both must leave 99,999.
    cart.setCartLineQuantity(QStringLiteral("t1"), QStringLiteral("2"), 99'999);
    QListView *list = screen.cartList();
    QTest::mouseClick(
        list->viewport(), Qt::LeftButton, {},
        CartLineDelegate::plusRect(list->visualRect(list->model()->index(0, 0))).center());
    runPendingEvents();
    EXPECT_EQ(cart.cartLinesOfTable(QStringLiteral("t1"))[0].quantity, 99'999);
    EXPECT_EQ(screen.errorText(), QStringLiteral("菜品数量超过上限 99999 份：汤"));
    tapDish(1);
    EXPECT_EQ(cart.cartLinesOfTable(QStringLiteral("t1"))[0].quantity, 99'999);

    // At most 500 lines go in one order.
    cart.clearTableCart(QStringLiteral("t1"));
    for (int i = 0; i < 500; ++i)
        cart.addDishToCart(QStringLiteral("t1"), {QStringLiteral("p%1").arg(i),
                                                  QStringLiteral("菜"), QStringLiteral("c1"), 100});
    tapDish(1);
    EXPECT_EQ(cart.cartLinesOfTable(QStringLiteral("t1")).size(), 500u);
    EXPECT_EQ(screen.errorText(), QStringLiteral("一次最多落单 500 行菜品"));

    // A table that holds 999 lines already takes no more.
    OpenTableOrder held;
    held.tableId = QStringLiteral("t1");
    held.openedAt = kOpened;
    // Lines of the ticket count one by one even when they name the same product, so 999 equal
    // lines fill the table.
    held.lines.assign(999, OrderLine{QStringLiteral("2"), QStringLiteral("汤"), 250, 1});
    c().notifier(liveTicketsProvider).setTicket(held);
    cart.clearTableCart(QStringLiteral("t1"));
    tapDish(1);
    // The bound on the table is not checked when a dish goes into the cart. It is the send that is
    // refused, since 999 + 1 = 1000 lines would be too many; the cart keeps its line and the fake
    // sees no submit.
    ASSERT_EQ(cart.cartLinesOfTable(QStringLiteral("t1")).size(), 1u);
    auto *send = screen.findChild<QPushButton *>(QStringLiteral("sendButton"));
    QTest::mouseClick(send, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !screen.isSubmitting(); }));
    EXPECT_EQ(screen.errorText(), QStringLiteral("每桌最多 999 行菜品"));
    EXPECT_TRUE(station.fake().submits.empty());
    EXPECT_EQ(cart.cartLinesOfTable(QStringLiteral("t1")).size(), 1u);
}

TEST_F(Screens, EveryTapOnADishAddsAPortionAndAnotherCategoryStartsAtTheTop)
{
    std::vector<MenuProduct> products;
    // The two categories alternate in the product list, so a row of the grid matches the list only
    // after filtering: row 1 under c1 is a1, not b0.
    for (int i = 0; i < 40; ++i) {
        products.push_back({QStringLiteral("a%1").arg(i), QStringLiteral("甲%1").arg(i), QStringLiteral("c1"), 100 + i});
        products.push_back({QStringLiteral("b%1").arg(i), QStringLiteral("乙%1").arg(i), QStringLiteral("c2"), 200 + i});
    }
    c().notifier(categoriesProvider)
        .setMenuCategories({{QStringLiteral("c1"), QStringLiteral("甲类"), std::nullopt, 1},
                            {QStringLiteral("c2"), QStringLiteral("乙类"), std::nullopt, 2}});
    c().notifier(productsProvider).setMenuProducts(products);
    c().notifier(selectedCategoryIdProvider).select(QStringLiteral("c1"));
    OrderScreen screen(c(), navigation, QStringLiteral("t1"), false);
    screen.resize(1100, 700);
    screen.show();
    QListView *grid = screen.dishGrid();
    ASSERT_TRUE(waitUntil([&] { return grid->visualRect(grid->model()->index(0, 0)).isValid(); }));
    const auto tapDish = [&](int row, bool second) {
        const QRect rect = grid->visualRect(grid->model()->index(row, 0));
        // The position is converted from the grid's viewport to the screen, the widget that
        // receives the tap. The flag marks the second tap of a quick pair, which Qt reports as a
        // double-click in place of a press; a grid that listens to presses alone would lose that
        // portion.
        tapAt(&screen, grid->viewport()->mapTo(&screen, rect.center()), second);
    };
    CartLines &cart = c().notifier(cartLinesProvider);
    const auto quantityOf = [&](const char *productId) -> std::int64_t {
        for (const OrderLine &line : cart.cartLinesOfTable(QStringLiteral("t1")))
            if (line.productId == QLatin1String(productId))
                return line.quantity;
        return 0;
    };
    // A double-click is two taps; three fast taps on one card are three, the third after a
    // double-click as well.
    tapDish(0, false);
    tapDish(0, true);
    ASSERT_TRUE(waitUntil([&] { return quantityOf("a0") == 2; })) << quantityOf("a0");
    tapDish(1, false);
    tapDish(1, true);
    tapDish(1, false);
    ASSERT_TRUE(waitUntil([&] { return quantityOf("a1") == 3; })) << quantityOf("a1");
    // The waits above stop as soon as the number is right. Draining the events and counting again
    // catches a portion that is added late, for example by a tap handled twice.
    runPendingEvents();
    EXPECT_EQ(quantityOf("a0"), 2);
    EXPECT_EQ(quantityOf("a1"), 3);

    // Scrolled down in one category, the next one's first row is at the top.
    grid->verticalScrollBar()->setValue(grid->verticalScrollBar()->maximum());
    // Without a grid that was really scrolled down, the position 0 expected after the change of
    // category would hold trivially.
    ASSERT_GT(grid->verticalScrollBar()->value(), 0);
    c().notifier(selectedCategoryIdProvider).select(QStringLiteral("c2"));
    QCoreApplication::processEvents();
    EXPECT_EQ(grid->verticalScrollBar()->value(), 0);
    // A scroll value of 0 alone could come from a layout that has not been redone. The first row
    // must also be found where it is drawn, and must not begin above the viewport.
    EXPECT_EQ(grid->indexAt(grid->visualRect(grid->model()->index(0, 0)).center()).row(), 0);
    EXPECT_GE(grid->visualRect(grid->model()->index(0, 0)).top(), 0);
}

TEST_F(Screens, OrderScreenCategoryBarIsAsHighAsItsRowsUpToTwoAndAGlimpse)
{
    const auto categories = [](int n) {
        std::vector<MenuCategory> out;
        for (int i = 0; i < n; ++i)
            out.push_back({QStringLiteral("c%1").arg(i), QStringLiteral("分类%1").arg(i), std::nullopt, i});
        return out;
    };
    c().notifier(categoriesProvider).setMenuCategories(categories(3));
    OrderScreen screen(c(), navigation, QStringLiteral("t1"), false);
    screen.resize(1100, 700);
    screen.show();
    QWidget *bar = screen.categoryList()->parentWidget();
    QListView *list = screen.categoryList();
    const QRect chip = list->visualRect(list->model()->index(0, 0));
    // A chip is a finger high.
    ASSERT_GE(chip.height(), 44);
    // One row of chips: no room kept for rows that are not there.
    EXPECT_LT(bar->height(), 2 * chip.height());
    // QRect::bottom() is the last row of pixels inside the rectangle, so one is added to get the
    // height needed to show the chip in full.
    EXPECT_GE(bar->height(), chip.bottom() + 1);
    // Counts the free pixels between the bar and the panel below it. With the bar's last pixel at
    // 55 and the panel's top at 68 the gap is 68 - 55 - 1 = 12.
    const auto gapBelowBar = [&] { return screen.dishGrid()->parentWidget()->geometry().top() - bar->geometry().bottom() - 1; };
    EXPECT_TRUE(waitUntil([&] { return gapBelowBar() == 12; })) << gapBelowBar();
    screen.grab().save(testOutputDir() + QStringLiteral("/front-order-one-category-row.png"));

    // The height is read directly after the change, so the bar must adapt at once and not at some
    // later layout.
    c().notifier(categoriesProvider).setMenuCategories(categories(40));
    // Two rows and a glimpse of the third, which scrolls inside the bar with the rest.
    EXPECT_EQ(bar->height(), 112);
    EXPECT_GT(list->verticalScrollBar()->maximum(), 0);
    // Without categories the bar keeps a height of 56 and does not collapse.
    c().notifier(categoriesProvider).setMenuCategories({});
    EXPECT_EQ(bar->height(), 56);
}

TEST_F(Screens, TablePageShowsTheEmptyTableAndFiltersTheBatches)
{
    // The panels' white is the theme's.
    useStationTheme();
    c().notifier(floorOverlayProvider).setFloorSnapshot(twoAreaFloor());
    int voids = 0;
    // The callback leaves the page in its voiding state and nothing in the test ends it. That is
    // why the second of the two clicks on the void button further down must not arrive here.
    TablePage page(c(), navigation, QStringLiteral("t1"), [&voids](TablePage &p) {
        ++voids;
        p.setVoiding(true);
    });
    page.resize(1100, 700);
    page.show();
    EXPECT_EQ(label(page, "tableTitle"), QStringLiteral("A1 · 菜品列表"));
    EXPECT_EQ(label(page, "tableSubtitle"), QStringLiteral("空台"));
    EXPECT_EQ(label(page, "summaryCount"), QStringLiteral("0 份"));
    EXPECT_EQ(label(page, "summaryGuests"), QStringLiteral("0"));
    EXPECT_EQ(label(page, "summaryOpenedAt"), QStringLiteral("--"));
    EXPECT_FALSE(page.findChild<QWidget *>(QStringLiteral("emptyOrderedDishes"))->isHidden());
    EXPECT_EQ(page.findChild<QPushButton *>(QStringLiteral("goOrderButton"))->text(), QStringLiteral("去点菜"));
    QTest::mouseClick(page.findChild<QPushButton *>(QStringLiteral("payButton")), Qt::LeftButton);
    EXPECT_EQ(visited.back(), QStringLiteral("push /tables/t1/checkout"));

    OrderLine printed = cartLine("1", "饺子", 250, 3);
    printed.batchId = QStringLiteral("b1");
    printed.batchCreatedAt = kOpened;
    // Status 1 puts a batch under the printed filter; the second line keeps the default status and
    // counts as waiting for the kitchen.
    printed.kitchenStatus = 1;
    OrderLine waiting = cartLine("2", "米饭", 200, 1);
    waiting.batchId = QStringLiteral("b2");
    waiting.batchCreatedAt = kOpened.addSeconds(600);
    waiting.batchCashierUid = 12;
    // The batch carries the cashier as the number 12 while the staff list uses the text "12" as
    // id. The card has to match the two to show the name with the staff number.
    c().notifier(staffListProvider).setStaffList({{QStringLiteral("12"), {}, QStringLiteral("007"), QStringLiteral("王")}});
    station.tickets().setTicket(ticketOf(QStringLiteral("t1"), {printed, waiting}, kOpened, 3));
    EXPECT_EQ(label(page, "tableSubtitle"), QStringLiteral("已开台 · 3人 · 12:00 开台"));
    // Portions are counted, not lines: 3 + 1 = 4. The latest addition is the later batch time,
    // 12:10.
    EXPECT_EQ(label(page, "summaryCount"), QStringLiteral("4 份"));
    EXPECT_EQ(label(page, "latestAddText"), QStringLiteral("进行中 · 最近加单 12:10"));
    EXPECT_EQ(page.findChild<QPushButton *>(QStringLiteral("filterPendingChip"))->text(), QStringLiteral("待厨打 · 1"));
    // Collects only titles whose label and direct parent are not hidden, so a card that was hidden
    // and still awaits deletion does not count.
    const auto titles = [&page] {
        QStringList out;
        for (QLabel *l : page.findChildren<QLabel *>(QStringLiteral("batchTitle"))) {
            if (!l->isHidden() && l->parent() && !l->parentWidget()->isHidden())
                out << l->text();
        }
        return out;
    };
    // Widgets given to deleteLater() remain children of the page, and findChildren still finds
    // them, until their deferred delete event runs. It is sent explicitly here so that only
    // current cards are listed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Batches are numbered from the oldest but listed from the newest.
    EXPECT_EQ(titles(), (QStringList{QStringLiteral("第 2 批 · 12:10"), QStringLiteral("第 1 批 · 12:00")}));
    EXPECT_EQ(label(page, "batchCashier"), QStringLiteral("王（007）"));

    QTest::mouseClick(page.findChild<QPushButton *>(QStringLiteral("filterPrintedChip")), Qt::LeftButton);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(titles(), (QStringList{QStringLiteral("第 1 批 · 12:00")}));
    EXPECT_EQ(page.filter(), DishFilter::printed);
    const QImage picture = page.grab().toImage();
    picture.save(testOutputDir() + QStringLiteral("/front-table-page-filtered.png"));
    // Under the one batch left, the white of the panel, not a grey block.
    QWidget *batches = page.findChild<QWidget *>(QStringLiteral("batchList"));
    ASSERT_NE(batches, nullptr);
    // A point in the middle of the list, four pixels above its lower edge, where the single
    // remaining card no longer reaches.
    const QPoint below = batches->mapTo(&page, QPoint(batches->width() / 2, batches->height() - 4));
    // The picture is in device pixels and the point in logical ones. At a ratio of 2 the point
    // (300, 500) is the pixel (600, 1000), so the point is scaled before it is looked up.
    EXPECT_EQ(picture.pixelColor(below * picture.devicePixelRatio()), QColor(Qt::white)) << "at " << below.x() << ","
                                                                                          << below.y();

    auto *voidButton = page.findChild<QPushButton *>(QStringLiteral("voidButton"));
    QTest::mouseClick(voidButton, Qt::LeftButton);
    QTest::mouseClick(voidButton, Qt::LeftButton);
    EXPECT_EQ(voids, 1);

    // Settled elsewhere: the page turns back to the empty table by itself, filter kept.
    station.tickets().removeTicket(QStringLiteral("t1"));
    EXPECT_EQ(label(page, "tableSubtitle"), QStringLiteral("空台"));
    EXPECT_EQ(page.filter(), DishFilter::printed);
}

// A new batch from the host adds its card; the cards of the batches there were stay the widgets
// they were, and a filter takes away the cards it hides and keeps the others.
TEST_F(Screens, TablePageChangesOnlyTheBatchesThatChanged)
{
    c().notifier(floorOverlayProvider).setFloorSnapshot(twoAreaFloor());
    TablePage page(c(), navigation, QStringLiteral("t1"));
    page.resize(1100, 700);
    page.show();
    // Kitchen status 1 means printed and 0 waiting; the minutes count from the opening and become
    // the time in the card's title.
    const auto batchLine = [](const char *productId, const char *name, std::int64_t cents,
                              std::int64_t quantity, const char *batch, int minutes, int kitchen) {
        OrderLine line = cartLine(productId, name, cents, quantity);
        line.batchId = QString::fromLatin1(batch);
        line.batchCreatedAt = kOpened.addSeconds(minutes * 60);
        line.kitchenStatus = kitchen;
        return line;
    };
    std::vector<OrderLine> lines = {batchLine("1", "饺子", 250, 3, "b1", 0, 1),
                                    batchLine("2", "米饭", 200, 1, "b2", 10, 0)};
    station.tickets().setTicket(ticketOf(QStringLiteral("t1"), lines, kOpened, 3));
    // Maps each batch title to its card, which is two parents above the label. QPointer turns null
    // when its widget is deleted, so the maps taken earlier can tell a kept card from a destroyed
    // one without touching freed memory.
    const auto cards = [&page] {
        std::map<QString, QPointer<QWidget>> out;
        for (QLabel *title : page.findChildren<QLabel *>(QStringLiteral("batchTitle")))
            out[title->text()] = title->parentWidget()->parentWidget();
        return out;
    };
    const auto first = cards();
    ASSERT_EQ(first.size(), 2u);

    // The whole ticket is set again with the two old lines in it, so the page has to find out by
    // itself that only b3 is new. Its amount, 99,999,999 * 99,999 = 9,999,899,900,001 cents, does
    // not fit into 32 bits.
    lines.push_back(batchLine("3", "汤", 99'999'999, 99'999, "b3", 20, 0));
    station.tickets().setTicket(ticketOf(QStringLiteral("t1"), lines, kOpened, 3));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const auto second = cards();
    ASSERT_EQ(second.size(), 3u);
    for (const auto &[title, card] : first) {
        EXPECT_FALSE(card.isNull()) << title.toStdString();
        // Same address, not merely same content: a card rebuilt with identical text would fail
        // here.
        EXPECT_EQ(second.at(title).data(), card.data()) << title.toStdString();
    }
    // The new line's amount is the order's own.
    QWidget *third = second.at(QStringLiteral("第 3 批 · 12:20"));
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->findChild<QLabel *>(QStringLiteral("dishLineTotal"))->text(),
              fromStd(formatMoney(CurrencyFormat{}, lines[2].amountCents())));

    QTest::mouseClick(page.findChild<QPushButton *>(QStringLiteral("filterPendingChip")),
                      Qt::LeftButton);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const auto pending = cards();
    EXPECT_EQ(pending.size(), 2u);
    // The old map still holds the printed batch's card, and its pointer is null only because the
    // deferred deletes were sent after the click.
    EXPECT_TRUE(first.at(QStringLiteral("第 1 批 · 12:00")).isNull())
        << "the printed batch's card is gone";
    EXPECT_EQ(pending.at(QStringLiteral("第 2 批 · 12:10")).data(),
              first.at(QStringLiteral("第 2 批 · 12:10")).data());
    EXPECT_EQ(pending.at(QStringLiteral("第 3 批 · 12:20")).data(),
              second.at(QStringLiteral("第 3 批 · 12:20")).data());
}

// The note "没有符合条件的菜品" stands exactly when the chosen filter has no dishes: on each
// filter, and after each change of the order while a filter is chosen (the page changes in place).
TEST_F(Screens, TablePageSaysNoDishMatchesExactlyWhenTheFilterIsEmpty)
{
    c().notifier(floorOverlayProvider).setFloorSnapshot(twoAreaFloor());
    TablePage page(c(), navigation, QStringLiteral("t1"));
    page.resize(1100, 700);
    page.show();
    // Every line is one portion, so the expected numbers in the steps are the same whether lines
    // or portions are counted.
    const auto line = [](const char *productId, const char *batch, int minutes, int kitchen) {
        OrderLine l = cartLine(productId, "饺子", 250, 1);
        l.batchId = QString::fromLatin1(batch);
        l.batchCreatedAt = kOpened.addSeconds(minutes * 60);
        l.kitchenStatus = kitchen;
        return l;
    };
    // One state of the order: the full set of lines that replaces the previous ticket, and how
    // many of them fall under each of the two narrower filters.
    struct Step
    {
        const char *what;
        std::vector<OrderLine> lines;
        int pending;
        int printed;
    };
    const std::vector<Step> steps = {
        {"one batch waits for the kitchen", {line("1", "b1", 0, 0), line("2", "b1", 0, 0)}, 2, 0},
        {"the kitchen printed it", {line("1", "b1", 0, 1), line("2", "b1", 0, 1)}, 0, 2},
        {"a second batch waits",
         {line("1", "b1", 0, 1), line("2", "b1", 0, 1), line("3", "b2", 5, 0)},
         1,
         2},
        {"only the waiting batch is left", {line("3", "b2", 5, 0)}, 1, 0},
        {"that one printed too", {line("3", "b2", 5, 1)}, 0, 1},
    };
    const std::pair<DishFilter, const char *> chips[] = {
        {DishFilter::all, "filterAllChip"},
        {DishFilter::pending, "filterPendingChip"},
        {DishFilter::printed, "filterPrintedChip"}};
    const auto check = [&](const Step &step) {
        // What the change posted: the new widgets shown, the old ones deleted.
        runPendingEvents();
        const int all = step.pending + step.printed;
        // The expected number is worked out from the step alone, so the page is never compared
        // with its own counts.
        const int shown = page.filter() == DishFilter::all       ? all
                          : page.filter() == DishFilter::pending ? step.pending
                                                                 : step.printed;
        int notes = 0;
        // Requires both visibility and the exact text. The notes are counted, so a second note
        // left over from an earlier change fails just as a missing one does.
        for (QLabel *note : page.findChildren<QLabel *>(QStringLiteral("noMatchingDishes")))
            notes += note->isVisible() && note->text() == QStringLiteral("没有符合条件的菜品");
        int cards = 0;
        for (QWidget *card : page.findChildren<QWidget *>(QStringLiteral("orderBatchCard")))
            cards += card->isVisible();
        EXPECT_EQ(notes, shown == 0 ? 1 : 0) << "filter " << static_cast<int>(page.filter());
        EXPECT_EQ(cards > 0, shown > 0) << "filter " << static_cast<int>(page.filter());
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        // Replaces the ticket while the filter picked at the end of the previous step is active,
        // which makes the page change in place.
        station.tickets().setTicket(ticketOf(QStringLiteral("t1"), step.lines, kOpened, 2));
        // The filter chosen before the change, then each one in turn.
        check(step);
        for (const auto &[filter, name] : chips) {
            QTest::mouseClick(page.findChild<QPushButton *>(QString::fromLatin1(name)),
                              Qt::LeftButton);
            ASSERT_EQ(page.filter(), filter);
            check(step);
        }
        // Next step under the printed filter, then under the pending one.
        const char *next =
            (&step - steps.data()) % 2 == 0 ? "filterPrintedChip" : "filterPendingChip";
        // The filter left here makes each later change cross the border between dishes and none.
        // Printed goes from 0 to 2 in the second step and from 2 to 0 in the fourth; pending goes
        // from 0 to 1 in the third and from 1 to 0 in the last. The note therefore has to appear
        // twice and vanish twice without a click.
        QTest::mouseClick(page.findChild<QPushButton *>(QString::fromLatin1(next)), Qt::LeftButton);
    }
}

} // namespace
