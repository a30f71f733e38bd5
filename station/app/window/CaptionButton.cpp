/*
 * Draws a window caption button from lines instead of an icon font. The pointer entering or
 * leaving flips one flag and asks for a repaint, and paintEvent takes both colours from that flag.
 * The owner can swap the glyph at run time through setGlyph.
 */
#include "station/app/window/CaptionButton.h"

#include "station/widgets/Palette.h"

#include <QPainter>
#include <QPainterPath>

namespace station {

CaptionButton::CaptionButton(const QString &label, Glyph glyph, int glyphSize, QColor hoverBackground,
                             QColor hoverIcon, QWidget *parent)
    : QAbstractButton(parent), m_glyph(glyph), m_glyphSize(glyphSize), m_hoverBackground(hoverBackground),
      m_hoverIcon(hoverIcon)
{
    setToolTip(label);
    setAccessibleName(label);
    setFixedWidth(52);
    // The width is fixed but the height follows the row, so the hover background fills the caption
    // from top to bottom.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    setCursor(Qt::ArrowCursor);
    // A click on the caption leaves the keyboard focus where it was in the page.
    setFocusPolicy(Qt::NoFocus);
}

void CaptionButton::setGlyph(Glyph glyph, int glyphSize)
{
    m_glyph = glyph;
    m_glyphSize = glyphSize;
    update();
}

QColor CaptionButton::currentBackground() const
{
    return m_hovered ? m_hoverBackground : kClear;
}

QColor CaptionButton::currentIconColor() const
{
    return m_hovered ? m_hoverIcon : kSecondary;
}

void CaptionButton::enterEvent(QEnterEvent *event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void CaptionButton::leaveEvent(QEvent *event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void CaptionButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), currentBackground());
    QPen pen(currentIconColor(), 1.4);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const QPointF c = QRectF(rect()).center();
    // The glyph box; lines are drawn a little inside it, as an icon font would.
    const qreal s = m_glyphSize * 0.55;
    const QRectF box(c.x() - s / 2, c.y() - s / 2, s, s);
    switch (m_glyph) {
    case Glyph::minus:
        p.drawLine(QPointF(box.left(), c.y()), QPointF(box.right(), c.y()));
        break;
    case Glyph::square:
        p.drawRoundedRect(box, 1.5, 1.5);
        break;
    // The front square sits at the lower left, and the back one is an open path along the part
    // that shows behind it. With s at 11, d is 2.75 and the front is 8.25 wide; the path starts
    // and ends on the front's edges, so no line crosses it.
    case Glyph::twoSquares: {
        const qreal d = s * 0.25;
        QRectF front = box.adjusted(0, d, -d, 0);
        p.drawRoundedRect(front, 1.2, 1.2);
        QPainterPath back;
        back.moveTo(box.left() + d, box.top() + d);
        back.lineTo(box.left() + d, box.top());
        back.lineTo(box.right(), box.top());
        back.lineTo(box.right(), box.bottom() - d);
        back.lineTo(box.right() - d, box.bottom() - d);
        p.drawPath(back);
        break;
    }
    case Glyph::cross:
        p.drawLine(box.topLeft(), box.bottomRight());
        p.drawLine(box.topRight(), box.bottomLeft());
        break;
    }
}

} // namespace station
