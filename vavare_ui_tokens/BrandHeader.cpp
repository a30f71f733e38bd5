/*
 * Draws the brand mark, with the wordmark beside it unless mark-only is set, in a widget of fixed
 * size. sizeHint and paintEvent both get their widths from fittedWidth, so the size matches what
 * is painted; setMarkOnly has to refresh both.
 */
#include "vavare_ui_tokens/BrandHeader.h"

#include "vavare_ui_tokens/BrandAssets.h"

#include <QPainter>
#include <QSvgRenderer>

#include <cmath>

namespace station {

namespace {

constexpr int kGap = 10;

// The width a vector image takes when fitted to the given height.
int fittedWidth(const QSvgRenderer &renderer, int height)
{
    const QSizeF size = renderer.viewBoxF().size();
    // An image without a usable view box is given a square, which also avoids dividing by zero.
    // Otherwise a 200 by 50 box at height 40 gives a width of 160.
    if (size.height() <= 0)
        return height;
    return static_cast<int>(std::lround(size.width() * height / size.height()));
}

} // namespace

BrandHeader::BrandHeader(int height, QWidget *parent)
    : QWidget(parent), m_height(height), m_mark(new QSvgRenderer(brandMarkPath(), this)),
      m_wordmark(new QSvgRenderer(brandWordmarkPath(), this))
{
    setObjectName(QStringLiteral("brandHeader"));
    setAccessibleName(QStringLiteral("卡沃 Pos"));
    setFixedSize(sizeHint());
}

QSize BrandHeader::fullSize() const
{
    const int wordHeight = static_cast<int>(std::lround(m_height * 1.1));
    return {fittedWidth(*m_mark, m_height) + kGap + fittedWidth(*m_wordmark, wordHeight), wordHeight};
}

QSize BrandHeader::sizeHint() const
{
    const QSize full = fullSize();
    // Mark-only keeps the full height, so switching changes just the width.
    return m_markOnly ? QSize(fittedWidth(*m_mark, m_height), full.height()) : full;
}

void BrandHeader::setMarkOnly(bool markOnly)
{
    if (markOnly == m_markOnly)
        return;
    m_markOnly = markOnly;
    setFixedSize(sizeHint());
    update();
}

void BrandHeader::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int wordHeight = static_cast<int>(std::lround(m_height * 1.1));
    const int markWidth = fittedWidth(*m_mark, m_height);
    // Centred vertically: with m_height 40 the widget is 44 high and the mark starts at y = 2.
    m_mark->render(&painter, QRectF(0, (height() - m_height) / 2.0, markWidth, m_height));
    if (m_markOnly)
        return;
    m_wordmark->render(&painter, QRectF(markWidth + kGap, (height() - wordHeight) / 2.0,
                                        fittedWidth(*m_wordmark, wordHeight), wordHeight));
}

} // namespace station
