/*
 * Draws a two-state switch that never flips itself. A click only emits the opposite of the current
 * value, and the drawing stays as it is until setValue stores a new one and schedules a repaint.
 * setValue emits nothing, so calling it from a changeRequested handler starts no loop.
 */
#include "station/widgets/SettingSwitch.h"

#include <QPainter>

namespace station {

SettingSwitch::SettingSwitch(bool value, QWidget *parent) : QAbstractButton(parent), m_value(value)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    connect(this, &QAbstractButton::clicked, this, [this] { Q_EMIT changeRequested(!m_value); });
}

void SettingSwitch::setValue(bool value)
{
    if (m_value == value)
        return;
    m_value = value;
    update();
}

QSize SettingSwitch::sizeHint() const
{
    // A finger's height to tap; the track is drawn 26 high in the middle of it.
    return {46, 44};
}

void SettingSwitch::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(0, (height() - 26) / 2.0, width(), 26).adjusted(1, 1, -1, -1);
    QColor trackColor = m_value ? QColor(0x10, 0x57, 0xC8) : QColor(0xD1, 0xD5, 0xDB);
    if (!isEnabled())
        trackColor.setAlphaF(0.45);
    painter.setPen(Qt::NoPen);
    painter.setBrush(trackColor);
    painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    const qreal d = track.height() - 4;
    // At 46 by 44 the track runs from x 1 to 45 and d is 20, so the knob starts at 3 when off and
    // 23 when on.
    const qreal x = m_value ? track.right() - 2 - d : track.left() + 2;
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(x, track.top() + 2, d, d));
}

} // namespace station
