#pragma once

// The window controller over the station's main window widget: a frameless top-level widget
// whose state changes are turned into window events. Whenever the window is in its normal state
// (started, restored, moved to another screen, and once frameless moved or resized by anyone,
// the window manager included) it lies inside its screen's available area: it has no title bar
// of the desktop's to drag it back by, and a part off the screen cannot be reached by touch. On a screen smaller
// than the station's least size it takes the whole area.

#include "station/platform/WindowController.h"

#include <QPointer>
#include <QWidget>

class QScreen;

namespace station {

class WidgetWindowController : public WindowController
{
    Q_OBJECT

public:
    explicit WidgetWindowController(QWidget *window);

    QWidget *window() const { return m_window; }

    void hideTitleBar() override;
    bool isFullScreen() const override;
    void leaveFullScreen() override;
    bool isMaximized() const override;
    void maximize() override;
    void unmaximize() override;
    bool isMinimized() const override;
    void minimize() override;
    void restore() override;
    void setSize(QSize size) override;
    void center() override;
    void setMinimumSize(QSize size) override;
    void setTitle(const QString &title) override;
    void show() override;
    void focus() override;
    void startDragging() override;
    void close() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QScreen *screen() const;
    // Moves and shrinks the window, when it is in its normal state, into its screen's available
    // area, and keeps its least size within that area.
    void keepInsideScreen();
    void followScreen();

    QPointer<QWidget> m_window;
    Qt::WindowStates m_lastStates;
    QSize m_leastSize;
    bool m_fitQueued = false;
    QMetaObject::Connection m_screenChanged;
};

} // namespace station
