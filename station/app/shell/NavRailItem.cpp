/*
 * Paints a rail button by hand: a rounded tint, an icon and a label under it. setSelected switches
 * the icon form and ink at once, while the tint fades over 200 milliseconds through m_tint. The
 * animation writes m_tint and asks for a repaint at each step, and paintEvent reads it together
 * with m_selected.
 */
#include "station/app/shell/NavRailItem.h"

#include "station/app/shell/DestinationIcon.h"
#include "station/widgets/Palette.h"

#include <QPainter>
#include <QVariantAnimation>

namespace station {

// m_tint starts at its final value, so an item created as selected appears tinted without a fade.
NavRailItem::NavRailItem(StationDestination destination, bool selected, QWidget *parent)
    : QAbstractButton(parent), m_destination(destination), m_selected(selected), m_tint(selected ? 1.0 : 0.0),
      m_animation(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("navRailItem_") + destinationInfo(destination).name);
    setText(destinationInfo(destination).label);
    setAccessibleName(destinationInfo(destination).label);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(72); // 64 and 4 above and below
    m_animation->setDuration(200);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_tint = v.toReal();
        update();
    });
}

void NavRailItem::setSelected(bool selected)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    // The new fade starts from the tint now on screen, so a change midway does not jump: an item
    // deselected at 0.6 goes from 0.6 down to 0.
    m_animation->stop();
    m_animation->setStartValue(m_tint);
    m_animation->setEndValue(selected ? 1.0 : 0.0);
    m_animation->start();
    update();
}

void NavRailItem::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF area = QRectF(rect()).adjusted(8, 4, -8, -4);
    const QColor primary = kPrimary;
    QColor background = primary;
    // Full selection gives 10 percent opacity, and halfway through the fade 5 percent.
    background.setAlphaF(0.10 * m_tint);
    p.setPen(Qt::NoPen);
    p.setBrush(background);
    p.drawRoundedRect(area, 10, 10);

    const QColor ink = m_selected ? primary : kSecondary;
    const QPixmap icon = destinationIcon(m_destination, m_selected, ink, 26, devicePixelRatioF());
    QFont f = font();
    f.setPixelSize(12);
    f.setWeight(m_selected ? QFont::DemiBold : QFont::Normal);
    const QFontMetrics fm(f);
    const qreal contentHeight = 26 + 4 + fm.height();
    // Centres icon, gap and text as one block. With a text height of 15 the block is 45, so in the
    // 64 pixel area starting at 4 it begins at 4 + 9.5 = 13.5.
    const qreal top = area.top() + (area.height() - contentHeight) / 2;
    p.drawPixmap(QPointF(area.center().x() - 13, top), icon);
    p.setFont(f);
    p.setPen(ink);
    // The text starts 30 below the block's top: 26 for the icon and 4 for the gap.
    p.drawText(QRectF(area.left(), top + 30, area.width(), fm.height()), Qt::AlignHCenter | Qt::AlignTop, text());
}

} // namespace station
