#include "station/app/window/WidgetWindowController.h"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

namespace station {

WidgetWindowController::WidgetWindowController(QWidget *window)
    : WindowController(window), m_window(window), m_lastStates(window->windowState())
{
    window->installEventFilter(this);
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
    m_window->setWindowState(m_window->windowState() | Qt::WindowMinimized);
}

void WidgetWindowController::restore()
{
    m_window->setWindowState(m_window->windowState() & ~Qt::WindowMinimized);
}

void WidgetWindowController::setSize(QSize size)
{
    m_window->resize(size);
}

void WidgetWindowController::center()
{
    // The screen under the pointer, else the primary one.
    QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    QRect frame = m_window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    m_window->move(frame.topLeft());
}

void WidgetWindowController::setMinimumSize(QSize size)
{
    m_window->setMinimumSize(size);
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
        m_lastStates = now;
        if ((now & Qt::WindowMinimized) && !(before & Qt::WindowMinimized))
            emit windowEventOccurred(WindowEvent::minimize);
        else if ((before & Qt::WindowMinimized) && !(now & Qt::WindowMinimized))
            emit windowEventOccurred(WindowEvent::restore);
        else if ((now & Qt::WindowMaximized) && !(before & Qt::WindowMaximized))
            emit windowEventOccurred(WindowEvent::maximize);
        else if ((before & Qt::WindowMaximized) && !(now & Qt::WindowMaximized))
            emit windowEventOccurred(WindowEvent::unmaximize);
    }
    return WindowController::eventFilter(watched, event);
}

} // namespace station
