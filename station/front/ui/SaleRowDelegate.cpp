/*
 * Draws the rows of the sales list and holds the geometry, font and colours behind them. paint()
 * takes a ticket from the list model, splits the row with saleColumnRects() and draws column by
 * column, ending with the status badge. The width of the amount column is not worked out while
 * painting: saleAmountColumnWidth() gives it from the widest amount, and the delegate and the
 * column heads must be handed the same result, or heads and rows stop lining up.
 */
#include "station/front/ui/SaleRowDelegate.h"

#include "station/core/Json.h"
#include "station/front/ui/SalesListModel.h"
#include "station/widgets/Palette.h"

#include <QPainter>
#include <QPainterPath>

namespace station {

namespace {

QFont sized(QFont font, int pixels, int weight = QFont::Normal)
{
    font.setPixelSize(pixels);
    font.setWeight(static_cast<QFont::Weight>(weight));
    return font;
}

} // namespace

// With the default 88 the fixed columns take 296 px. A row 701 px wide keeps 669 inside its
// padding, so 373 are free: 186 for the first column and 187 for the third, which takes the odd
// pixel so that the widths add up exactly. In a row too narrow for the fixed columns the two free
// ones shrink to nothing and the others run past the right edge.
std::array<QRect, 6> saleColumnRects(const QRect &row, int amountWidth)
{
    const int fixed = 64 + 72 + amountWidth + 72;
    const QRect inner = row.adjusted(kSaleRowPadding, 0, -kSaleRowPadding, 0);
    const int free = std::max(0, inner.width() - fixed);
    const int first = free / 2;
    const int third = free - first;
    const int widths[6] = {first, 64, third, 72, amountWidth, 72};
    std::array<QRect, 6> rects;
    int x = inner.left();
    for (int i = 0; i < 6; ++i) {
        rects[static_cast<std::size_t>(i)] = QRect(x, inner.top(), widths[i], inner.height());
        x += widths[i];
    }
    return rects;
}

QFont saleAmountFont(const QFont &base)
{
    return sized(base, 14, QFont::Bold);
}

// Measured in the font paint() draws the amount with; a change to one must reach the other, so
// both go through saleAmountFont().
int saleAmountColumnWidth(const QFont &base, const QString &widestAmount)
{
    // A little room before the status badge.
    return std::max(kSaleAmountColumnWidth,
                    QFontMetrics(saleAmountFont(base)).horizontalAdvance(widestAmount) + 8);
}

QColor saleStatusColor(SaleDocStatus status)
{
    switch (status) {
    case SaleDocStatus::paid:
        return kTeal;
    case SaleDocStatus::pending:
        return kAccent;
    case SaleDocStatus::refunded:
        return kOrange;
    case SaleDocStatus::voided:
        return kSecondary;
    }
    return kSecondary;
}

void SaleRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                            const QModelIndex &index) const
{
    // The cast is unchecked: the view must show a SalesListModel directly, not through a proxy
    // model.
    const auto *model = static_cast<const SalesListModel *>(index.model());
    const SaleTicket &ticket = model->ticketAt(index.row());
    const QRect row = option.rect;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillRect(row,
                      model->isSelected(index.row()) ? withAlphaChannel(kAccent, 20) : kSurface);
    painter->fillRect(QRect(row.left(), row.bottom(), row.width(), 1), kSeparator);

    const std::array<QRect, 6> cols = saleColumnRects(row, m_amountWidth);
    const QFont base = option.font;
    const int mid = row.top() + row.height() / 2;
    // In a 56 px row mid lies 28 px down: the upper text sits on the bottom of a 20 px box ending
    // there, the lower one starts 2 px below. The font is set before eliding because fontMetrics()
    // measures the painter's current font.
    const auto twoLines = [&](const QRect &col, const QString &top, const QFont &topFont,
                              const QString &bottom) {
        painter->setFont(topFont);
        painter->setPen(kText);
        const QRect upper(col.left(), row.top() + 8, col.width() - 8, mid - row.top() - 8);
        painter->drawText(upper, Qt::AlignLeft | Qt::AlignBottom,
                          painter->fontMetrics().elidedText(top, Qt::ElideRight, upper.width()));
        painter->setFont(sized(base, 12));
        painter->setPen(kSecondary);
        const QRect lower(col.left(), mid + 2, col.width() - 8, row.bottom() - mid - 8);
        painter->drawText(lower, Qt::AlignLeft | Qt::AlignTop,
                          painter->fontMetrics().elidedText(bottom, Qt::ElideRight, lower.width()));
    };
    twoLines(cols[0], QStringLiteral("#") + QString::number(ticket.number),
             sized(base, 14, QFont::Bold), saleDocTypeLabel(ticket.docType));
    painter->setFont(sized(base, 13));
    painter->setPen(kText);
    painter->drawText(cols[1], Qt::AlignLeft | Qt::AlignVCenter,
                      fromStd(formatHourMinute(ticket.time)));
    twoLines(cols[2], ticket.tableLabel, sized(base, 14),
             QString::number(ticket.guests) + QStringLiteral(" 人"));
    painter->setFont(sized(base, 13));
    painter->setPen(kText);
    painter->drawText(cols[3], Qt::AlignLeft | Qt::AlignVCenter,
                      salePayMethodLabel(ticket.payMethod));
    painter->setFont(saleAmountFont(base));
    painter->drawText(cols[4], Qt::AlignRight | Qt::AlignVCenter,
                      fromStd(formatMoney(model->currencyFormat(), ticket.totalCents)));

    // The badge sits at the right edge of its column.
    const QColor color = saleStatusColor(ticket.status);
    const QString label = saleDocStatusLabel(ticket.status);
    painter->setFont(sized(base, 12, QFont::DemiBold));
    const int textWidth = painter->fontMetrics().horizontalAdvance(label);
    // QRect::right() is the last pixel inside the rectangle, hence the + 1 that makes both right
    // edges meet.
    const QRect badge(cols[5].right() - textWidth - 16 + 1, mid - 11, textWidth + 16, 22);
    QColor fill = color;
    fill.setAlphaF(0.12f);
    QPainterPath path;
    path.addRoundedRect(badge, 11, 11);
    painter->fillPath(path, fill);
    painter->setPen(color);
    painter->drawText(badge, Qt::AlignCenter, label);
    painter->restore();
}

QSize SaleRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    return QSize(option.rect.width(), kSaleRowHeight);
}

} // namespace station
