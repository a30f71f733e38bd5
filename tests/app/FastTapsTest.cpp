// A fast hand on the station's real pages: taps through the window system, on a station signed
// in against the local back office and serving as the store's host on 127.0.0.1. A tap that
// replaced the page lands nothing on the next one, also on a panel the page builds once shown,
// moves no focus there, and an overlay that a tap opened stays.

#include "ReadyStation.h"

#include "station/core/LiveTickets.h"
#include "station/front/CartLines.h"
#include "station/front/FrontLocations.h"
#include "station/front/ui/OrderScreen.h"
#include "station/front/ui/PayScreen.h"
#include "tests/front/ScreenLookSupport.h"
#include "tests/support/TapSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QStyleHints>
#include <QVBoxLayout>

using namespace station;
using namespace station::test;

namespace {

const QString kTable = QStringLiteral("4001");

// The pages' intervals run on the test's time (ReadyStation::freshPages): the second tap of each
// double tap lands within its page's interval however busy the machine is, and the interval is
// over when the test lets it pass. The taps' own times are the window system's, 60 ms apart for
// a double tap.
class FastHands : public ReadyStation
{
protected:
    // The table opened with one dish, on its page.
    void openTable(SystemInput &input)
    {
        router->push(tableOrderLocation(kTable));
        auto *order = static_cast<OrderScreen *>(settledPage("orderScreen"));
        ASSERT_NE(order, nullptr);
        QListView *grid = order->dishGrid();
        ASSERT_TRUE(waitUntil([&] { return grid->model()->rowCount() > 0; }));
        const QRect first = grid->visualRect(grid->model()->index(0, 0));
        input.tap(grid->viewport()->mapTo(window.get(), first.center()));
        ASSERT_TRUE(waitUntil([&] { return !c().read(tableCartLinesProvider(kTable)).empty(); }));
        input.tap(shown(window.get(), QStringLiteral("sendButton")));
        ASSERT_TRUE(waitUntil([&] { return router->location() == tableDishesLocation(kTable); }));
        ASSERT_NE(settledPage("tablePage"), nullptr);
    }
};

TEST_F(FastHands, ADoubleTapThatOpenedATableMovesNoFocusOnItsPage)
{
    SystemInput input(window.get());
    router->push(tableOrderLocation(kTable));
    auto *order = static_cast<OrderScreen *>(settledPage("orderScreen"));
    ASSERT_NE(order, nullptr);
    QListView *grid = order->dishGrid();
    ASSERT_TRUE(waitUntil([&] { return grid->model()->rowCount() > 0; }));
    input.tap(grid->viewport()->mapTo(window.get(),
                                      grid->visualRect(grid->model()->index(0, 0)).center()));
    ASSERT_TRUE(waitUntil([&] { return !c().read(tableCartLinesProvider(kTable)).empty(); }));

    // 开台并落单 tapped twice: the first tap opens the table and brings its page, the second
    // lands on that page.
    const QPoint send = centreInWindow(shown(window.get(), QStringLiteral("sendButton")));
    input.tap(send);
    ASSERT_TRUE(waitUntil([&] { return router->location() == tableDishesLocation(kTable); }));
    QWidget *page = shown(window.get(), QStringLiteral("tablePage"));
    ASSERT_NE(page, nullptr);
    input.tap(send, 60);
    QWidget *focus = QApplication::focusWidget();
    EXPECT_FALSE(focus && page->isAncestorOf(focus) && qobject_cast<QAbstractButton *>(focus))
        << focus->objectName().toStdString();

    // A key pressed now acts on no control of the page.
    input.key(Qt::Key_Space);
    input.key(Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_EQ(shown(window.get(), QStringLiteral("voidConfirmDialog")), nullptr);
    EXPECT_EQ(router->location(), tableDishesLocation(kTable));
    EXPECT_TRUE(c().read(tableTicketProvider(kTable)).has_value());
}

TEST_F(FastHands, ADoubleTapOnPayChangesNothingOnThePayPage)
{
    SystemInput input(window.get());
    ASSERT_NO_FATAL_FAILURE(openTable(input));
    const QPoint pay = centreInWindow(shown(window.get(), QStringLiteral("payButton")));

    // The pay page builds its payment panel once shown; the second tap of a double tap on 收款
    // lands on it, on its ⌫ key once the panel is laid out, as on a screen that has drawn it.
    input.tap(pay);
    ASSERT_TRUE(waitUntil([&] { return shown(window.get(), QStringLiteral("payScreen")); }));
    QPointer<PayScreen> screen =
        static_cast<PayScreen *>(shown(window.get(), QStringLiteral("payScreen")));
    ASSERT_TRUE(waitUntil([&] {
        QWidget *under = window->childAt(pay);
        return !screen->state().tendered.isEmpty() && under &&
               under->objectName() == QStringLiteral("keyBackspace");
    }));
    const QString typed = screen->state().tendered;
    input.press(pay);
    input.release(pay);
    QApplication::processEvents();
    EXPECT_EQ(screen->state().tendered, typed);
    EXPECT_FALSE(screen->state().busy);

    // Any control of the panel, tapped within the interval: the confirm button sends nothing.
    QPushButton *confirm = shown<QPushButton>(window.get(), QStringLiteral("confirmPayButton"));
    ASSERT_NE(confirm, nullptr);
    input.tap(confirm, 60);
    QApplication::processEvents();
    ASSERT_TRUE(c().read(tableTicketProvider(kTable)).has_value());
    ASSERT_FALSE(screen.isNull());
    EXPECT_FALSE(screen->state().busy);

    // Once the interval is over the keypad takes taps.
    freshPages.pass();
    input.tap(shown(window.get(), QStringLiteral("keyBackspace")));
    EXPECT_EQ(screen->state().tendered, typed.left(typed.size() - 1));
}

TEST_F(FastHands, ADoubleTapOnVoidShowsTheQuestionAndNoKeyVoids)
{
    SystemInput input(window.get());
    ASSERT_NO_FATAL_FAILURE(openTable(input));
    const QPoint voidAt = centreInWindow(shown(window.get(), QStringLiteral("voidButton")));
    input.tap(voidAt);
    ASSERT_NE(shown(window.get(), QStringLiteral("voidConfirmDialog")), nullptr);
    // The second tap of the double tap lands on the question: it stays.
    input.tap(voidAt, 60);
    QApplication::processEvents();
    ASSERT_NE(shown(window.get(), QStringLiteral("voidConfirmDialog")), nullptr);
    savePicture(window.get(), QStringLiteral("table-page-void-question-1366x768.png"));

    // The confirm button does not hold the focus: Space and Enter void nothing.
    QWidget *focus = QApplication::focusWidget();
    EXPECT_NE(focus, shown(window.get(), QStringLiteral("voidConfirmButton")));
    input.key(Qt::Key_Space);
    input.key(Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_TRUE(c().read(tableTicketProvider(kTable)).has_value());

    // Space pressed 取消, the button with the focus. Asked again, Escape closes the question,
    // as it closes every dialog.
    if (!shown(window.get(), QStringLiteral("voidConfirmDialog"))) {
        input.tap(voidAt);
        ASSERT_NE(shown(window.get(), QStringLiteral("voidConfirmDialog")), nullptr);
    }
    input.key(Qt::Key_Escape);
    EXPECT_TRUE(waitUntil(
        [&] { return shown(window.get(), QStringLiteral("voidConfirmDialog")) == nullptr; }));
    EXPECT_TRUE(c().read(tableTicketProvider(kTable)).has_value());
}

TEST_F(FastHands, ADoubleTapOnTheStaffChipShowsTheSwitchAndItsButtonsWaitForTheInterval)
{
    SystemInput input(window.get());
    settledPage("floorScreen");
    const QPoint chip = centreInWindow(shown(window.get(), QStringLiteral("staffChip")));
    input.tap(chip);
    ASSERT_NE(shown(window.get(), QStringLiteral("switchStaffDialog")), nullptr);
    // The second tap lands on the dimmed window beside the card: the question stays.
    input.tap(chip, 60);
    QApplication::processEvents();
    ASSERT_NE(shown(window.get(), QStringLiteral("switchStaffDialog")), nullptr);
    // 退出登录 tapped within the interval signs no one out and takes no focus.
    QWidget *confirm = shown(window.get(), QStringLiteral("switchStaffConfirmButton"));
    ASSERT_NE(confirm, nullptr);
    input.tap(confirm, 60);
    QApplication::processEvents();
    EXPECT_NE(QApplication::focusWidget(), confirm);
    EXPECT_NE(shown(window.get(), QStringLiteral("switchStaffDialog")), nullptr);
    EXPECT_EQ(router->location(), QStringLiteral("/tables"));

    // Once the interval is over its buttons answer.
    freshPages.pass();
    input.tap(shown(window.get(), QStringLiteral("switchStaffCancelButton")));
    EXPECT_TRUE(waitUntil(
        [&] { return shown(window.get(), QStringLiteral("switchStaffDialog")) == nullptr; }));
    EXPECT_EQ(router->location(), QStringLiteral("/tables"));
}

} // namespace
