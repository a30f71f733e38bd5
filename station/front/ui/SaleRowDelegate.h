#pragma once

// Paints one ticket of the sales list in the columns the header shares: number and kind, time,
// table and guests, pay method, amount, status badge.

#include "station/core/SaleTicket.h"

#include <QColor>
#include <QStyledItemDelegate>

#include <array>

namespace station {

inline constexpr int kSaleRowHeight = 56;
inline constexpr int kSaleRowPadding = 16;

inline constexpr int kSaleAmountColumnWidth = 88;

// The six columns inside a row or the header: "单据" and "桌台 / 客户" share the free width,
// the others are 64, 72, 88 (the amount, wider where an amount needs it) and 72 px wide.
std::array<QRect, 6> saleColumnRects(const QRect &row, int amountWidth = kSaleAmountColumnWidth);

// The font of a row's amount, and the amount column's width that holds the widest amount.
QFont saleAmountFont(const QFont &base);
int saleAmountColumnWidth(const QFont &base, const QString &widestAmount);

// The badge's text and colour of a status.
QColor saleStatusColor(SaleDocStatus status);

class SaleRowDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void setAmountWidth(int width) { m_amountWidth = width; }
    int amountWidth() const { return m_amountWidth; }

private:
    int m_amountWidth = kSaleAmountColumnWidth;
};

} // namespace station
