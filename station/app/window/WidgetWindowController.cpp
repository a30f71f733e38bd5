/*
 * Carries out the window commands on a QWidget and reports its state changes as window events. The
 * event filter compares the new state with the last one seen to choose the event. Sizing,
 * centring, a change of screen and moves of a frameless window all lead to keepInsideScreen, which
 * shrinks or shifts the window into the screen's available area. Following the screen needs a
 * native window, so followScreen is tried when the window is shown.
 */
#include "station/app/window/WidgetWindowController.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWindow>

namespace station {

namespace {

bool normalState(Qt::WindowStates states)
{
    return !(states & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen));
}

} // namespace

// The states and minimum size the window already has are the starting point for later comparisons
// and fitting.
WidgetWindowController::WidgetWindowController(QWidget *window)
    : WindowController(window), m_window(window), m_lastStates(window->windowState()),
      m_leastSize(window->minimumSize())
{
    window->installEventFilter(this);
}

QScreen *WidgetWindowController::screen() const
{
    if (QScreen *own = m_window->screen())
        return own;
    return QGuiApplication::primaryScreen();
}

void WidgetWindowController::keepInsideScreen()
{
    QScreen *screen = this->screen();
    if (!m_window || !screen)
        return;
    const QRect area = screen->availableGeometry();
    // The wanted minimum gives way to a small screen: 1280 by 800 on an area of 1024 by 768
    // becomes 1024 by 768. m_leastSize keeps the wanted value, so a larger screen gets it back.
    const QSize least = m_leastSize.boundedTo(area.size());
    if (m_window->minimumSize() != least)
        m_window->setMinimumSize(least);
    // A minimized, maximized or full-screen window gets its geometry from that state; it is fitted
    // when it returns to normal.
    if (!normalState(m_window->windowState()))
        return;
    const QRect frame = m_window->frameGeometry();
    const QRect inner = m_window->geometry();
    // Cut to the area first, so that the shifts below can satisfy both opposite edges. In an area
    // from 0 to 1919, a frame 400 wide at 1800 ends at 2199; moving its right edge to 1919 puts
    // the left at 1520.
    QRect fitted(frame.topLeft(), frame.size().boundedTo(area.size()));
    if (fitted.right() > area.right())
        fitted.moveRight(area.right());
    if (fitted.bottom() > area.bottom())
        fitted.moveBottom(area.bottom());
    if (fitted.left() < area.left())
        fitted.moveLeft(area.left());
    if (fitted.top() < area.top())
        fitted.moveTop(area.top());
    if (fitted == frame)
        return;
    // setGeometry takes the rectangle without the frame, so the present frame widths are taken
    // off. With the frame's left at 100 and the inner left at 108, the new inner left is 8 pixels
    // right of the fitted one.
    m_window->setGeometry(fitted.adjusted(inner.left() - frame.left(), inner.top() - frame.top(),
                                          inner.right() - frame.right(),
                                          inner.bottom() - frame.bottom()));
}

void WidgetWindowController::followScreen()
{
    QWindow *handle = m_window->windowHandle();
    // Without a native window there is nothing to connect to yet, and an existing connection must
    // not be doubled, since show() and the Show event both come here.
    if (!handle || m_screenChanged)
        return;
    m_screenChanged =
        connect(handle, &QWindow::screenChanged, this, [this] { keepInsideScreen(); });
}

void WidgetWindowController::hideTitleBar()
{
    // A frameless window has no native caption; the station draws its own buttons.
    const bool visible = m_window->isVisible();
    m_window->setWindowFlag(Qt::FramelessWindowHint, true);
    m_window->setWindowFlag(Qt::WindowMinMaxButtonsHint, true);
    if (visible)
        m_window->show();
}

bool WidgetWindowController::isFullScreen() const
{
    return m_window->isFullScreen();
}

void WidgetWindowController::leaveFullScreen()
{
    // Clears one bit and leaves the others, so a window that was also maximized stays maximized.
    m_window->setWindowState(m_window->windowState() & ~Qt::WindowFullScreen);
}

bool WidgetWindowController::isMaximized() const
{
    return m_window->isMaximized();
}

void WidgetWindowController::maximize()
{
    m_window->setWindowState((m_window->windowState() & ~Qt::WindowMinimized) | Qt::WindowMaximized);
}

void WidgetWindowController::unmaximize()
{
    m_window->setWindowState(m_window->windowState() & ~Qt::WindowMaximized);
}

bool WidgetWindowController::isMinimized() const
{
    return m_window->isMinimized();
}

void WidgetWindowController::minimize()
{
    // Adds to the state instead of replacing it, so restore() brings a maximized window back
    // maximized.
    m_window->setWindowState(m_window->windowState() | Qt::WindowMinimized);
}

void WidgetWindowController::restore()
{
    m_window->setWindowState(m_window->windowState() & ~Qt::WindowMinimized);
}

void WidgetWindowController::setSize(QSize size)
{
    m_window->resize(size);
    keepInsideScreen();
}

void WidgetWindowController::center()
{
    // On the window's own screen: the one it was put on, else the primary one.
    QScreen *screen = this->screen();
    if (!screen)
        return;
    QRect frame = m_window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    m_window->move(frame.topLeft());
    keepInsideScreen();
}

void WidgetWindowController::setMinimumSize(QSize size)
{
    // Remembered as asked for; keepInsideScreen sets the part of it that fits the screen.
    m_leastSize = size;
    keepInsideScreen();
}

void WidgetWindowController::setTitle(const QString &title)
{
    m_window->setWindowTitle(title);
}

void WidgetWindowController::show()
{
    if (m_window->isMinimized())
        restore();
    m_window->show();
    // After show(), when the native window exists.
    followScreen();
    m_window->raise();
    m_window->activateWindow();
}

void WidgetWindowController::focus()
{
    m_window->activateWindow();
    m_window->setFocus(Qt::ActiveWindowFocusReason);
}

void WidgetWindowController::startDragging()
{
    // The window system carries on the move from here; without a native window the call does
    // nothing.
    if (QWindow *handle = m_window->windowHandle())
        handle->startSystemMove();
}

void WidgetWindowController::close()
{
    m_window->close();
}

bool WidgetWindowController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::WindowStateChange) {
        const Qt::WindowStates now = m_window->windowState();
        const Qt::WindowStates before = m_lastStates;
        // Stored before the signals go out, so a listener that changes the state again is compared
        // with the current one.
        m_lastStates = now;
        // At most one event goes out for a change, and minimizing comes first. A maximized window
        // that is minimized and brought back gives minimize, then restore, with no second
        // maximize.
        if ((now & Qt::WindowMinimized) && !(before & Qt::WindowMinimized))
            emit windowEventOccurred(WindowEvent::minimize);
        else if ((before & Qt::WindowMinimized) && !(now & Qt::WindowMinimized))
            emit windowEventOccurred(WindowEvent::restore);
        else if ((now & Qt::WindowMaximized) && !(before & Qt::WindowMaximized))
            emit windowEventOccurred(WindowEvent::maximize);
        else if ((before & Qt::WindowMaximized) && !(now & Qt::WindowMaximized))
            emit windowEventOccurred(WindowEvent::unmaximize);
        if (normalState(now) && !normalState(before))
            keepInsideScreen();
    } else if (watched == m_window &&
               (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
        // Whoever moved or resized it, the window manager included (its geometry for a restored
        // window comes a while after the state change), the frameless window goes back inside its
        // screen once the events of the move have run; a run of them is looked at once. A window
        // with the desktop's title bar can be dragged back by it.
        const bool frameless = m_window->windowFlags().testFlag(Qt::FramelessWindowHint);
        if (frameless && !m_fitQueued) {
            m_fitQueued = true;
            QTimer::singleShot(0, this, [this] {
                // Cleared before the fitting, so a move made by the fitting itself can queue
                // another look; that one finds the window in place and ends the run.
                m_fitQueued = false;
                keepInsideScreen();
            });
        }
    } else if (watched == m_window && event->type() == QEvent::Show) {
        followScreen();
    }
    return WindowController::eventFilter(watched, event);
}

} // namespace station
