/*
 * Turns a left-button press and the moves after it into one window drag, and a left double click
 * into maximise or unmaximise. m_pressAt links the handlers: a press sets it, and the start of a
 * drag or a release clears it.
 */
#include "station/app/window/WindowDragArea.h"

#include "station/platform/WindowController.h"

#include <QApplication>
#include <QMouseEvent>

namespace station {

WindowDragArea::WindowDragArea(WindowController *controller, QWidget *parent)
    : QWidget(parent), m_controller(controller)
{
    setObjectName(QStringLiteral("windowDragArea"));
}

void WindowDragArea::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        m_pressAt = event->position().toPoint();
    QWidget::mousePressEvent(event);
}

void WindowDragArea::mouseMoveEvent(QMouseEvent *event)
{
    // A drag starts once the pointer has moved the usual distance with the button held.
    if (m_pressAt && (event->buttons() & Qt::LeftButton) &&
        (event->position().toPoint() - *m_pressAt).manhattanLength() >= QApplication::startDragDistance()) {
        // Cleared before the drag starts, so that further moves of the same press cannot start a
        // second one.
        m_pressAt.reset();
        if (m_controller && !m_controller->isFullScreen())
            m_controller->startDragging();
    }
    QWidget::mouseMoveEvent(event);
}

void WindowDragArea::mouseReleaseEvent(QMouseEvent *event)
{
    m_pressAt.reset();
    QWidget::mouseReleaseEvent(event);
}

void WindowDragArea::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && m_controller) {
        if (m_controller->isMaximized())
            m_controller->unmaximize();
        else
            m_controller->maximize();
    }
    // Qt's base handler calls mousePressEvent(), so the second press of a double click also sets
    // m_pressAt.
    QWidget::mouseDoubleClickEvent(event);
}

} // namespace station
