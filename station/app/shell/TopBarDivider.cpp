#include "station/app/shell/TopBarDivider.h"

#include "vavare_ui_tokens/UiTokens.h"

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
    p.fillRect(QRect(16, 0, 1, 24), QColor(QLatin1String(tokens::kSeparator)));
}

} // namespace station
