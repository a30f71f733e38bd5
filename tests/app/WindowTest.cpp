// The main window's preparation, the caption buttons and the drag area.

#include "station/app/StationMain.h"
#include "station/app/window/CaptionButton.h"
#include "station/app/window/WidgetWindowController.h"
#include "station/app/window/WindowButtons.h"
#include "station/app/window/WindowDragArea.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

using namespace station;

namespace {

// Records the calls in order, over a window whose state the test sets.
class RecordingWindow : public WindowController
{
public:
    // Actions append here and the state queries do not, so a test compares just what was done to
    // the window. The whole list is compared, so an extra, missing or misplaced call fails.
    QStringList calls;
    // Tests set these three flags directly. The action methods update them too, so code that asks
    // again after an action sees its effect, as with a real window.
    bool fullScreen = false;
    bool maximized = false;
    bool minimized = false;

    void hideTitleBar() override { calls << "hideTitleBar"; }
    bool isFullScreen() const override { return fullScreen; }
    void leaveFullScreen() override { calls << "leaveFullScreen"; fullScreen = false; }
    bool isMaximized() const override { return maximized; }
    void maximize() override { calls << "maximize"; maximized = true; }
    void unmaximize() override { calls << "unmaximize"; maximized = false; }
    bool isMinimized() const override { return minimized; }
    void minimize() override { calls << "minimize"; minimized = true; }
    void restore() override { calls << "restore"; minimized = false; }
    // The size goes into the recorded text, so a wrong width or height fails the same list
    // comparison as a wrong order.
    void setSize(QSize s) override { calls << QStringLiteral("setSize %1x%2").arg(s.width()).arg(s.height()); }
    void center() override { calls << "center"; }
    void setMinimumSize(QSize s) override { calls << QStringLiteral("setMinimumSize %1x%2").arg(s.width()).arg(s.height()); }
    void setTitle(const QString &t) override { calls << "setTitle " + t; }
    void show() override { calls << "show"; }
    void focus() override { calls << "focus"; }
    void startDragging() override { calls << "startDragging"; }
    void close() override { calls << "close"; }
};

} // namespace

TEST(MainWindow, StartOptionsRunInOrderFromAnyState)
{
    // With the three flags false there is nothing to undo: leaveFullScreen, unmaximize and restore
    // must be absent, which leaves eight calls.
    RecordingWindow fresh;
    configureMainWindow(fresh);
    EXPECT_EQ(fresh.calls, (QStringList{"hideTitleBar", "setSize 1366x768", "center", "setMinimumSize 1024x640",
                                        "setTitle 卡沃 Pos 0.1.8", "maximize", "show", "focus"}));

    // Each state set here must add its own undoing call, after hideTitleBar and before setSize, so
    // eight calls become eleven. Sizing and centring are thus expected to act on a normal window.
    RecordingWindow odd;
    odd.fullScreen = true;
    odd.maximized = true;
    odd.minimized = true;
    configureMainWindow(odd);
    EXPECT_EQ(odd.calls, (QStringList{"hideTitleBar", "leaveFullScreen", "unmaximize", "restore", "setSize 1366x768",
                                      "center", "setMinimumSize 1024x640", "setTitle 卡沃 Pos 0.1.8", "maximize",
                                      "show", "focus"}));
}

TEST(MainWindow, RealWindowIsFramelessMaximisedAndRestoresCentred)
{
    QWidget window;
    auto *controller = new WidgetWindowController(&window);
    // The spy has to exist before the preparation. The test itself never maximizes, so the
    // maximize event looked for at the end comes from configureMainWindow.
    QSignalSpy events(controller, &WindowController::windowEventOccurred);
    configureMainWindow(*controller);
    ASSERT_TRUE(test::waitUntil([&] { return window.isVisible(); }));

    EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("卡沃 Pos 0.1.8"));
    // The title bar of the desktop shows the title with the application's display name after
    // it whenever one is set, unless the title already ends with it.
    nameStationApplication();
    // Qt returns the application name when no display name was set, so equal names count as not
    // set. A display name that differs and does not end the title would be appended after a dash,
    // and the check on the shown title would fail.
    const QString displayName = QGuiApplication::applicationDisplayName();
    const bool displayNameSet = displayName != QCoreApplication::applicationName();
    const QString shown = !displayNameSet || window.windowTitle().endsWith(displayName)
                              ? window.windowTitle()
                              : window.windowTitle() + QStringLiteral(" — ") + displayName;
    EXPECT_EQ(shown, QStringLiteral("卡沃 Pos 0.1.8"));
    EXPECT_TRUE(controller->isMaximized());

    // Restored, it lies inside the screen's available area, however small the screen.
    controller->unmaximize();
    ASSERT_TRUE(test::waitUntil([&] { return !window.isMaximized(); }));
    const QRect area = window.screen()->availableGeometry();
    EXPECT_TRUE(area.contains(window.frameGeometry())) << area.width() << "x" << area.height();
    // boundedTo takes the smaller width and the smaller height separately. An available area of
    // 1280 by 1024 gives a size of 1280 by 768 and leaves the least size at 1024 by 640; one of
    // 800 by 600 shrinks both to 800 by 600.
    EXPECT_EQ(window.size(), QSize(1366, 768).boundedTo(area.size()));
    const QSize least = QSize(1024, 640).boundedTo(area.size());
    EXPECT_EQ(window.minimumSize(), least);
    // Asking for less than the minimum shows that the limit is enforced and not just stored: Qt
    // raises the request to the minimum size.
    window.resize(400, 300);
    EXPECT_EQ(window.size(), least);

    // Membership is checked, not order or number, so repeated or additional window events do not
    // disturb the test.
    QList<WindowEvent> seen;
    for (const auto &e : events)
        seen << e.at(0).value<WindowEvent>();
    EXPECT_TRUE(seen.contains(WindowEvent::maximize));
    EXPECT_TRUE(seen.contains(WindowEvent::unmaximize));
}

// Run by test_app_screens, on a 1024 × 640 screen with a 1920 × 1080 one to its right.
class WindowOnScreens : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running, so the bodies can rely on there
        // being two screens.
        if (QGuiApplication::screens().size() != 2)
            GTEST_SKIP() << "needs the two offscreen screens of test_app_screens";
    }
    // 0: the small screen, 1: the large one.
    static QScreen *screen(int i)
    {
        // Screens are told apart by width and not by their place in Qt's list: index 0 takes one
        // 1024 wide, index 1 the first of another width. The tests use the result without a null
        // check, so these widths are a precondition.
        for (QScreen *s : QGuiApplication::screens())
            if ((s->geometry().width() == 1024) == (i == 0))
                return s;
        return nullptr;
    }
};

TEST_F(WindowOnScreens, ARestoredWindowLiesInsideTheScreensAvailableArea)
{
    struct Case
    {
        int screen;
        // The expected frame in desktop coordinates, where the large screen starts at x = 1024.
        // Centring gives x = 1024 + 277 = 1301 and y = 156. The figures take the available area to
        // be the whole screen.
        QRect restored;
    } cases[] = {
        // The start size does not fit: the window takes the whole area, and the least size is
        // still the station's.
        {0, QRect(0, 0, 1024, 640)},
        // It fits: centred.
        {1, QRect(1024 + (1920 - 1366) / 2, (1080 - 768) / 2, 1366, 768)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.screen);
        QWidget window;
        // Chosen before the preparation, so that sizing and centring are measured against this
        // screen and not the default one.
        window.setScreen(screen(c.screen));
        auto *controller = new WidgetWindowController(&window);
        configureMainWindow(*controller);
        ASSERT_TRUE(test::waitUntil([&] { return window.isVisible() && window.isMaximized(); }));
        EXPECT_EQ(window.minimumSize(), QSize(1024, 640));

        // The restore button, and a restore after minimising.
        controller->unmaximize();
        ASSERT_TRUE(test::waitUntil([&] { return !window.isMaximized(); }));
        // The exact rectangle is compared, here and after minimising, so a restore that shifts the
        // frame by one pixel fails.
        EXPECT_EQ(window.frameGeometry(), c.restored);
        controller->minimize();
        controller->restore();
        ASSERT_TRUE(test::waitUntil([&] { return !window.isMinimized(); }));
        EXPECT_EQ(window.frameGeometry(), c.restored);
        // Maximised and restored again by the window's own double tap on its caption.
        controller->maximize();
        ASSERT_TRUE(test::waitUntil([&] { return window.isMaximized(); }));
        controller->unmaximize();
        ASSERT_TRUE(test::waitUntil([&] { return !window.isMaximized(); }));
        EXPECT_TRUE(screen(c.screen)->availableGeometry().contains(window.frameGeometry()));
    }
}

// A restored window that is moved or resized by whoever does it (the window manager, a drag)
// comes back inside its screen's available area, never larger than it; one moved within it
// stays where it was put.
TEST_F(WindowOnScreens, AMovedOrResizedWindowStaysOnItsScreenAndWithinIt)
{
    // The steps are called one by one instead of through configureMainWindow, which would maximize
    // the window; the moves below need it in its normal state.
    QWidget window;
    window.setScreen(screen(1));
    auto *controller = new WidgetWindowController(&window);
    controller->hideTitleBar();
    controller->setMinimumSize(QSize(1024, 640));
    controller->setSize(QSize(1366, 768));
    controller->center();
    controller->show();
    ASSERT_TRUE(test::waitUntil([&] { return window.isVisible(); }));
    const QRect area = screen(1)->availableGeometry();
    struct Case
    {
        const char *name;
        QRect asked;    // the frame the move or resize gave
        // QRect's right() is left + width - 1, hence 1365 and 767 for a frame of 1366 by 768. With
        // an area of 1920 by 1080 at x = 1024, right() is 2943 and the pushed-back frame starts at
        // x = 1578, y = 312.
        QRect expected; // where the window then lies
    } cases[] = {
        {"within", QRect(area.left() + 100, 50, 1366, 768),
         QRect(area.left() + 100, 50, 1366, 768)},
        {"off the top left", QRect(area.left() - 300, -200, 1366, 768),
         QRect(area.left(), area.top(), 1366, 768)},
        {"off the bottom right", QRect(area.right() - 200, area.bottom() - 100, 1366, 768),
         QRect(area.right() - 1365, area.bottom() - 767, 1366, 768)},
        {"larger than the screen", QRect(area.left() - 50, -40, 2600, 1500), area},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Goes to the native window and past QWidget's own setters, as a move from outside would.
        // The handle exists because the window has been shown. The cases share one window, so each
        // starts where the previous one ended.
        window.windowHandle()->setGeometry(c.asked);
        ASSERT_TRUE(test::waitUntil([&] { return window.frameGeometry() == c.expected; }))
            << window.frameGeometry().x() << "," << window.frameGeometry().y() << " "
            << window.frameGeometry().width() << "x" << window.frameGeometry().height();
        // Handling what is still queued and comparing again proves that the frame has settled and
        // is not moved once more by a late event.
        test::runPendingEvents();
        EXPECT_EQ(window.frameGeometry(), c.expected);
    }
}

TEST(CaptionButtons, MiddleButtonFollowsTheWindowState)
{
    QWidget window;
    auto *controller = new WidgetWindowController(&window);
    window.resize(1200, 700);
    window.show();
    auto *buttons = new WindowButtons(controller, &window);
    // A child created after its parent was shown stays hidden until it is shown itself.
    buttons->show();
    // The button is found by its object name, which stays maximizeButton even while the button
    // offers to restore. Its tooltip tells the state: 最大化 when a click would maximize, 还原 when it
    // would restore.
    auto *middle = buttons->findChild<CaptionButton *>(QStringLiteral("maximizeButton"));
    ASSERT_NE(middle, nullptr);
    EXPECT_EQ(middle->toolTip(), QStringLiteral("最大化"));

    // Maximised by any means: the middle button, then the window itself.
    QTest::mouseClick(middle, Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return middle->toolTip() == QStringLiteral("还原"); }));
    EXPECT_TRUE(window.isMaximized());
    QTest::mouseClick(middle, Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return middle->toolTip() == QStringLiteral("最大化"); }));
    EXPECT_FALSE(window.isMaximized());
    // Bypasses both the button and the controller, so the tooltip has to follow the window's state
    // and not the clicks.
    window.showMaximized();
    ASSERT_TRUE(test::waitUntil([&] { return middle->toolTip() == QStringLiteral("还原"); }));

    // Minimised and restored: asked again, still maximised.
    controller->minimize();
    controller->restore();
    ASSERT_TRUE(test::waitUntil([&] { return !window.isMinimized(); }));
    EXPECT_EQ(middle->toolTip(), QStringLiteral("还原"));
}

TEST(CaptionButtons, CloseButtonTurnsRedWhileHovered)
{
    QWidget window;
    auto *controller = new WidgetWindowController(&window);
    auto *buttons = new WindowButtons(controller, &window);
    window.show();
    auto *close = buttons->findChild<CaptionButton *>(QStringLiteral("closeButton"));
    auto *minimize = buttons->findChild<CaptionButton *>(QStringLiteral("minimizeButton"));
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->toolTip(), QStringLiteral("关闭"));
    EXPECT_EQ(minimize->toolTip(), QStringLiteral("最小化"));

    // Events are sent straight to the button and handled before sendEvent returns, so the colours
    // can be read at once and no real pointer is needed.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(close, &enter);
    EXPECT_EQ(close->currentBackground(), QColor(QStringLiteral("#C62828")));
    EXPECT_EQ(close->currentIconColor(), QColor(Qt::white));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(close, &leave);
    EXPECT_EQ(close->currentBackground().alpha(), 0);
    EXPECT_EQ(close->currentIconColor(), QColor(QStringLiteral("#6B7280")));

    QApplication::sendEvent(minimize, &enter);
    // The other button darkens under the pointer with black at alpha 20 of 255, so red stays the
    // mark of closing.
    EXPECT_EQ(minimize->currentBackground(), QColor(0, 0, 0, 20));

    QTest::mouseClick(close, Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return !window.isVisible(); }));
}

TEST(DragArea, DoubleClickTogglesAndDraggingSkipsFullScreen)
{
    RecordingWindow window;
    // Declared after the window it points to, so it is destroyed first.
    WindowDragArea area(&window);
    area.resize(300, 40);
    area.show();

    // A double click also contains ordinary presses and releases. The list compared below has no
    // startDragging, so these must not begin a drag.
    QTest::mouseDClick(&area, Qt::LeftButton, {}, QPoint(50, 20));
    window.maximized = true;
    QTest::mouseDClick(&area, Qt::LeftButton, {}, QPoint(50, 20));
    EXPECT_EQ(window.calls, (QStringList{"maximize", "unmaximize"}));

    window.calls.clear();
    // The pointer moves 50 to the right and 10 down with the button held. One startDragging is
    // expected for the whole gesture, and the release adds nothing.
    QTest::mousePress(&area, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseMove(&area, QPoint(60, 20));
    QTest::mouseRelease(&area, Qt::LeftButton, {}, QPoint(60, 20));
    EXPECT_EQ(window.calls, QStringList{"startDragging"});

    window.calls.clear();
    // The same gesture as before with just this flag changed, so the empty list is due to full
    // screen alone.
    window.fullScreen = true;
    QTest::mousePress(&area, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseMove(&area, QPoint(60, 20));
    QTest::mouseRelease(&area, Qt::LeftButton, {}, QPoint(60, 20));
    EXPECT_TRUE(window.calls.isEmpty());
}
