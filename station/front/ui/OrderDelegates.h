/*
 * Declares the delegates for the order screen's lists, each tied to one typed model that it reads
 * by row while painting. The screen pushes selection, currency, card width and enabled state in
 * through setters. These only store the value, so the owner has to repaint or lay out the view
 * afterwards.
 */
#pragma once

// How the order screen's views paint their rows: category chips, dish cards and cart lines
// with their minus and plus buttons.

#include "station/core/Formatting.h"
#include "station/core/OpenTableOrder.h"
#include "station/core/StoreData.h"
#include "station/front/ui/ValueListModel.h"

#include <QStyledItemDelegate>

#include <functional>
#include <optional>

namespace station {

// The selected chip is known by category id, not by the view's selection, so it survives a reset
// of the model.
class CategoryChipDelegate : public QStyledItemDelegate
{
public:
    CategoryChipDelegate(const ValueListModel<MenuCategory> &model, QObject *parent);
    void setSelectedId(std::optional<QString> id) { m_selected = std::move(id); }
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    // Held by reference: the model must outlive the delegate and be the one set on the view, or
    // row numbers would point at other values.
    const ValueListModel<MenuCategory> &m_model;
    std::optional<QString> m_selected;
};

class DishCardDelegate : public QStyledItemDelegate
{
public:
    DishCardDelegate(const ValueListModel<MenuProduct> &model, QObject *parent);
    void setCurrency(CurrencyFormat currency) { m_currency = std::move(currency); }
    // Reaches the view through sizeHint(), so set it before the view lays out again.
    void setCardWidth(int width) { m_width = width; }
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    const ValueListModel<MenuProduct> &m_model;
    CurrencyFormat m_currency;
    int m_width = 240;
};

// Besides painting, handles taps on its buttons; it changes no quantity itself but reports the
// wanted one.
class CartLineDelegate : public QStyledItemDelegate
{
public:
    CartLineDelegate(const ValueListModel<OrderLine> &model, QObject *parent);
    void setCurrency(CurrencyFormat currency) { m_currency = std::move(currency); }
    void setEnabled(bool enabled) { m_enabled = enabled; }
    // Called with the row's product and the new quantity.
    void setQuantityHandler(std::function<void(const QString &, std::int64_t)> handler)
    {
        // Without a handler, taps on the buttons are left unhandled.
        m_onQuantity = std::move(handler);
    }
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;

    // Both take the row's rectangle in the view's coordinates, the same for painting and for taps.
    static QRect minusRect(const QRect &row);
    static QRect plusRect(const QRect &row);

private:
    const ValueListModel<OrderLine> &m_model;
    CurrencyFormat m_currency;
    bool m_enabled = true;
    std::function<void(const QString &, std::int64_t)> m_onQuantity;
};

} // namespace station
