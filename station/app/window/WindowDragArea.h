#pragma once

// Moves the window when dragged and maximises or restores it on a double click; clicks on
// the child's controls go to them as usual.

#include <optional>

#include <QPoint>
#include <QPointer>
#include <QWidget>

namespace station {

class WindowController;

class WindowDragArea : public QWidget
{
    Q_OBJECT

public:
    explicit WindowDragArea(WindowController *controller, QWidget *parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    QPointer<WindowController> m_controller;
    std::optional<QPoint> m_pressAt;
};

} // namespace station
