/*
 * Draws the label's text cut to its present width while text() keeps the whole string. The cut is
 * worked out afresh at each paint, so a resize or a new text needs no stored copy brought up to
 * date.
 */
#include "station/widgets/ElidedLabel.h"

#include <QFontMetrics>
#include <QPainter>

namespace station {

ElidedLabel::ElidedLabel(const QString &text, const QString &objectName, QWidget *parent)
    : QLabel(parent)
{
    setObjectName(objectName);
    setTextFormat(Qt::PlainText);
    setText(text);
    setToolTip(text);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

QSize ElidedLabel::minimumSizeHint() const
{
    ensurePolished();
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(QStringLiteral("…")) * 3, QLabel::minimumSizeHint().height()};
}

QString ElidedLabel::shownText() const
{
    return QFontMetrics(font()).elidedText(text(), Qt::ElideRight, contentsRect().width());
}

void ElidedLabel::paintEvent(QPaintEvent *event)
{
    // Calls the frame's painting and passes over QLabel's own, which would draw the uncut text as
    // well.
    QFrame::paintEvent(event);
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    painter.drawText(contentsRect(), int(alignment()) | Qt::TextSingleLine, shownText());
}

} // namespace station
