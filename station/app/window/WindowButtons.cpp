/*
 * Builds a row of three caption buttons and ties them to a window controller in both directions. A
 * click sends a command to the controller, and the controller's window events come back through
 * onWindowEvent() to storeMaximized(), which keeps the stored state, the label and the glyph in
 * step. A click on the maximise button therefore does not change its picture by itself; that waits
 * until the controller reports the new state.
 */
#include "station/app/window/WindowButtons.h"

#include "station/app/window/CaptionButton.h"
#include "station/platform/WindowController.h"
#include "station/widgets/Palette.h"

#include <QHBoxLayout>

namespace station {

WindowButtons::WindowButtons(WindowController *controller, QWidget *parent)
    : QWidget(parent), m_controller(controller)
{
    setObjectName(QStringLiteral("windowButtons"));
    const QColor dark = kText;
    m_minimize = new CaptionButton(QStringLiteral("最小化"), CaptionButton::Glyph::minus, 18,
                                   kCaptionHover, dark, this);
    m_minimize->setObjectName(QStringLiteral("minimizeButton"));
    m_maximize = new CaptionButton(QStringLiteral("最大化"), CaptionButton::Glyph::square, 17,
                                   kCaptionHover, dark, this);
    m_maximize->setObjectName(QStringLiteral("maximizeButton"));
    m_close = new CaptionButton(QStringLiteral("关闭"), CaptionButton::Glyph::cross, 18, kDarkRed,
                                kOnColour, this);
    m_close->setObjectName(QStringLiteral("closeButton"));

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(m_minimize);
    row->addWidget(m_maximize);
    row->addWidget(m_close);

    // Listen first, then ask, so that no change between the two is missed.
    if (m_controller) {
        connect(m_controller, &WindowController::windowEventOccurred, this, &WindowButtons::onWindowEvent);
        // The button was built with the maximise label and glyph and m_maximized starts false, so
        // this call changes something only when the window is already maximised.
        storeMaximized(m_controller->isMaximized());
    }

    connect(m_minimize, &QAbstractButton::clicked, this, [this] {
        if (m_controller)
            m_controller->minimize();
    });
    // The tap decides from the stored state, as the label does.
    connect(m_maximize, &QAbstractButton::clicked, this, [this] {
        // The QPointer turns null once the controller is destroyed; a tap then does nothing.
        if (!m_controller)
            return;
        if (m_maximized)
            m_controller->unmaximize();
        else
            m_controller->maximize();
    });
    connect(m_close, &QAbstractButton::clicked, this, [this] {
        if (m_controller)
            m_controller->close();
    });
}

void WindowButtons::onWindowEvent(WindowEvent event)
{
    switch (event) {
    case WindowEvent::maximize:
        storeMaximized(true);
        break;
    case WindowEvent::unmaximize:
        storeMaximized(false);
        break;
    case WindowEvent::restore:
        // The event does not say whether the window came back maximised or normal, so the
        // controller is asked.
        if (m_controller)
            storeMaximized(m_controller->isMaximized());
        break;
    case WindowEvent::minimize:
        break;
    }
}

void WindowButtons::storeMaximized(bool maximized)
{
    // A repeated report of the same state ends here, without touching the label or glyph.
    if (maximized == m_maximized)
        return;
    m_maximized = maximized;
    const QString label = maximized ? QStringLiteral("还原") : QStringLiteral("最大化");
    m_maximize->setToolTip(label);
    m_maximize->setAccessibleName(label);
    if (maximized)
        m_maximize->setGlyph(CaptionButton::Glyph::twoSquares, 15);
    else
        m_maximize->setGlyph(CaptionButton::Glyph::square, 17);
}

} // namespace station
