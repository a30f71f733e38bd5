#pragma once

// The window controller over the station's main window widget: a frameless top-level widget
// whose state changes are turned into window events.

#include "station/platform/WindowController.h"

#include <QPointer>
#include <QWidget>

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
    QPointer<QWidget> m_window;
    Qt::WindowStates m_lastStates;
};

} // namespace station
