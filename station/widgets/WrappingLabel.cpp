/*
 * Breaks a label's plain text into lines and paints them, with one routine serving both measuring
 * and drawing. heightForWidth and paintEvent each build a new QTextLayout from the current text
 * and font and pass it through layOut, so the height promised to a parent layout matches the lines
 * drawn as long as both work with the same inner width. No line breaks are kept between calls.
 */
#include "station/widgets/WrappingLabel.h"

#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>

#include <cmath>

namespace station {

namespace {

// Lays the text out in lines of the width; gives the height they take.
qreal layOut(QTextLayout &layout, qreal width, Qt::Alignment alignment)
{
    QTextOption option(alignment);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal height = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // Each line starts where the heights above it end: three lines of 18 sit at 0, 18 and 36,
        // and the height returned is 54.
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();
    return height;
}

} // namespace

WrappingLabel::WrappingLabel(const QString &text, const QString &objectName, QWidget *parent)
    : QLabel(parent)
{
    setObjectName(objectName);
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setText(text);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int WrappingLabel::heightForWidth(int width) const
{
    ensurePolished();
    const QMargins margins = contentsMargins();
    // The text gets what the margins leave, but at least 1: a width of 10 with side margins of 8
    // each would otherwise lay out at -6.
    const int inner = std::max(1, width - margins.left() - margins.right() - 2 * margin());
    QTextLayout layout(text(), font());
    return static_cast<int>(std::ceil(layOut(layout, inner, alignment()))) + margins.top() +
           margins.bottom() + 2 * margin();
}

QSize WrappingLabel::sizeHint() const
{
    ensurePolished();
    const QFontMetrics metrics(font());
    const QMargins margins = contentsMargins();
    // As a word-wrapped label asks: its text on one line, up to a width that reads well.
    const int inner = std::min(metrics.horizontalAdvance(text()), metrics.averageCharWidth() * 20);
    const int width = inner + margins.left() + margins.right() + 2 * margin();
    return {width, heightForWidth(width)};
}

QSize WrappingLabel::minimumSizeHint() const
{
    ensurePolished();
    const QFontMetrics metrics(font());
    const QMargins margins = contentsMargins();
    return {metrics.horizontalAdvance(QStringLiteral("MM")) + margins.left() + margins.right() +
                2 * margin(),
            metrics.height() + margins.top() + margins.bottom() + 2 * margin()};
}

void WrappingLabel::paintEvent(QPaintEvent *event)
{
    // The frame's painting is called instead of QLabel's, which would draw the text a second time
    // with its own line breaks.
    QFrame::paintEvent(event);
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    QTextLayout layout(text(), font());
    const qreal height = layOut(layout, area.width(), alignment());
    // Text stays at the top unless aligned otherwise: 40 high in an area of 60, it moves down 10
    // when centred and 20 at the bottom.
    qreal top = area.top();
    if (alignment() & Qt::AlignVCenter)
        top += (area.height() - height) / 2;
    else if (alignment() & Qt::AlignBottom)
        top += area.height() - height;
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    layout.draw(&painter, QPointF(area.left(), top));
}

} // namespace station
