/*
 * Draws a thin vertical separator for a row; the size is fixed, so the painted rectangle can use
 * constants.
 */
#include "station/app/shell/TopBarDivider.h"

#include "station/widgets/Palette.h"

#include <QPainter>

namespace station {

TopBarDivider::TopBarDivider(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("topBarDivider"));
    setFixedSize(33, 24);
}

void TopBarDivider::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(QRect(16, 0, 1, 24), kSeparator);
}

} // namespace station
