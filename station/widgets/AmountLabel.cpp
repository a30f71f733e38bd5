#include "station/widgets/AmountLabel.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace station {

namespace {

constexpr double kSmallestScale = 0.5;
constexpr int kSmallestPixels = 9;

} // namespace

AmountLabel::AmountLabel(const QString &objectName, QWidget *parent) : QLabel(parent)
{
    setObjectName(objectName);
    setTextFormat(Qt::PlainText);
}

QFont AmountLabel::fontAtScale(double scale) const
{
    QFont font = this->font();
    const int full = font.pixelSize() > 0 ? font.pixelSize() : QFontMetrics(font).height();
    font.setPixelSize(
        std::max(std::min(full, kSmallestPixels), static_cast<int>(std::floor(full * scale))));
    return font;
}

QSize AmountLabel::textSize(const QFont &font) const
{
    const QFontMetrics metrics(font);
    const QMargins margins = contentsMargins();
    const int frame = 2 * frameWidth();
    return {metrics.horizontalAdvance(text()) + margins.left() + margins.right() + frame +
                2 * margin(),
            metrics.height() + margins.top() + margins.bottom() + frame + 2 * margin()};
}

QSize AmountLabel::sizeHint() const
{
    ensurePolished();
    return textSize(font());
}

QSize AmountLabel::minimumSizeHint() const
{
    ensurePolished();
    // As high as at the full size, so that a row does not change its height when it shrinks.
    return {textSize(fontAtScale(kSmallestScale)).width(), textSize(font()).height()};
}

QFont AmountLabel::shownFont() const
{
    const int room = contentsRect().width() - 2 * margin();
    QFont font = this->font();
    const int full = QFontMetrics(font).horizontalAdvance(text());
    if (full <= room || full == 0)
        return font;
    // The largest whole pixel size that fits, not below the smallest.
    for (double scale = double(room) / full; scale > kSmallestScale; scale -= 0.02) {
        font = fontAtScale(scale);
        if (QFontMetrics(font).horizontalAdvance(text()) <= room)
            return font;
    }
    return fontAtScale(kSmallestScale);
}

void AmountLabel::paintEvent(QPaintEvent *event)
{
    // The frame and the style sheet's ground as a label has them; the text fitted.
    QFrame::paintEvent(event);
    QPainter painter(this);
    painter.setFont(shownFont());
    painter.setPen(palette().color(foregroundRole()));
    painter.drawText(contentsRect().adjusted(margin(), margin(), -margin(), -margin()),
                     int(alignment()) | Qt::TextSingleLine, text());
}

} // namespace station
