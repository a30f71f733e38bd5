#pragma once

// Taps as a hand makes them: each press and release goes to the widget under the point at that
// moment, as the window would send it, so a tap that replaces the screen sends the next one to
// whatever replaced it. A second tap within the double-click interval comes as a press followed
// by a double-click event, as the platform sends it.

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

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

// The centre of a widget in its window's coordinates.
inline QPoint centreInWindow(const QWidget *widget)
{
    return widget->mapTo(widget->window(), widget->rect().center());
}

} // namespace station::test
