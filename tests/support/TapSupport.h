#pragma once

// Taps as a hand makes them: each press and release goes to the widget under the point at that
// moment, as the window would send it, so a tap that replaces the screen sends the next one to
// whatever replaced it. A second tap within the double-click interval comes as a press followed
// by a double-click event, as the platform sends it.

#include "station/core/Clock.h"
#include "station/widgets/FreshPageGuard.h"
#include "tests/support/TestSupport.h"

#include <memory>

#include <QApplication>
#include <QMouseEvent>
#include <QStyleHints>
#include <QTest>
#include <QWidget>
#include <QWindow>

namespace station::test {

inline void sendMouse(QWidget *window, QPoint pos, QEvent::Type type)
{
    QWidget *target = window->childAt(pos);
    if (!target)
        target = window;
    const QPoint local = target->mapFrom(window, pos);
    const Qt::MouseButtons buttons =
        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, local, target->mapToGlobal(local), Qt::LeftButton, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// One tap at the window's point; second makes it the second tap of a double-click.
inline void tapAt(QWidget *window, QPoint pos, bool second = false)
{
    sendMouse(window, pos, QEvent::MouseButtonPress);
    if (second)
        sendMouse(window, pos, QEvent::MouseButtonDblClick);
    sendMouse(window, pos, QEvent::MouseButtonRelease);
}

inline void doubleTapAt(QWidget *window, QPoint pos)
{
    tapAt(window, pos);
    tapAt(window, pos, true);
}

// A page or dialog that has just appeared takes no press for the double-click interval: waits
// until the page's guard has ended, once its interval is over.
inline bool waitPastFreshPage(QWidget *page)
{
    return waitUntil([page] {
        return !page->findChild<FreshPageGuard *>(QString(), Qt::FindDirectChildrenOnly);
    });
}

// The fresh-page guard's time, driven by the test while this lives: the pages and dialogs shown
// meanwhile stay fresh, however long the test takes, until the test lets their interval pass.
class FreshPageTime
{
public:
    FreshPageTime() { FreshPageGuard::useClock(m_clock); }
    ~FreshPageTime() { FreshPageGuard::useClock(nullptr); }
    FreshPageTime(const FreshPageTime &) = delete;
    FreshPageTime &operator=(const FreshPageTime &) = delete;

    // The interval of every page shown so far is over.
    void pass()
    {
        m_clock->advanceMicroseconds(
            (QGuiApplication::styleHints()->mouseDoubleClickInterval() + 1) * 1000LL);
    }

private:
    std::shared_ptr<ManualClock> m_clock =
        std::make_shared<ManualClock>(DateTime::local(2025, 3, 1, 12, 0));
};

// The centre of a widget in its window's coordinates.
inline QPoint centreInWindow(const QWidget *widget)
{
    return widget->mapTo(widget->window(), widget->rect().center());
}

// Input as the window system gives it, through the window's handle: the application finds the
// widget under the point, tells a double-click by the events' times and moves the focus as it
// does for a hand. Times are the window system's own, after those of any earlier test.
class SystemInput
{
public:
    explicit SystemInput(QWidget *window)
        : m_window(window), m_time(int(QTest::lastMouseTimestamp) + 10000)
    {
    }
    ~SystemInput() { QTest::lastMouseTimestamp = ulong(m_time) + 10000; }

    void press(QPoint at) { mouse(at, Qt::LeftButton, QEvent::MouseButtonPress); }
    void release(QPoint at) { mouse(at, Qt::NoButton, QEvent::MouseButtonRelease); }
    // A tap `after` milliseconds after the last event, held for 40 ms.
    void tap(QPoint at, int after = 1000)
    {
        m_time += after;
        press(at);
        m_time += 40;
        release(at);
    }
    void tap(const QWidget *widget, int after = 1000) { tap(centreInWindow(widget), after); }
    void key(Qt::Key key) { QTest::keyClick(m_window->windowHandle(), key); }

private:
    void mouse(QPoint at, Qt::MouseButtons held, QEvent::Type type)
    {
        QWindow *handle = m_window->windowHandle();
        qt_handleMouseEvent(handle, QPointF(at), QPointF(m_window->mapToGlobal(at)), held,
                            Qt::LeftButton, type, Qt::NoModifier, m_time);
        QApplication::processEvents();
    }

    QWidget *m_window;
    int m_time;
};

} // namespace station::test
