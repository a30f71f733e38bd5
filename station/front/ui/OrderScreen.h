#pragma once

// Where staff pick dishes for one table: categories over the dish grid at the left, the
// table's cart with its total and the send button at the right.

#include "station/core/Formatting.h"
#include "station/core/OpenTableOrder.h"
#include "station/core/Providers.h"
#include "station/core/StoreData.h"
#include "station/front/FrontNavigation.h"
#include "station/front/ui/ValueListModel.h"

#include <QWidget>

#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

class QLabel;
class QListView;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace station {

class CategoryChipDelegate;
class DishCardDelegate;
class CartLineDelegate;

class OrderScreen : public QWidget
{
public:
    OrderScreen(ProviderContainer &container, FrontNavigation navigation, QString tableId, bool fromDishes,
                QWidget *parent = nullptr);

    const QString &tableId() const { return m_tableId; }
    bool fromDishes() const { return m_fromDishes; }
    bool isSubmitting() const { return m_submitting; }
    QString errorText() const;
    QListView *dishGrid() const { return m_dishes; }
    QListView *cartList() const { return m_cart; }
    QListView *categoryList() const { return m_categories; }

    // The send button's action.
    QCoro::Task<void> onSendOrderPressed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The steps of the constructor, in the order the screen is built.
    QWidget *buildHeader();
    // The category chips over the dish grid, each over its empty note.
    QWidget *buildCategoryBar();
    QWidget *buildDishGrid(const CurrencyFormat &currency);
    // The cart's title, its lines, the error line, the total and the send button.
    QWidget *buildCartPanel(const CurrencyFormat &currency);
    QWidget *buildCartList(QWidget *panel, const CurrencyFormat &currency);
    void subscribeToProviders();

    void refreshHeader();
    void refreshCatalog();
    void refreshCart();
    void setSubmitting(bool submitting);
    void setError(const QString &text);
    void updateDishGridSize();
    void updateCategoryBarHeight();

    ProviderContainer &m_container;
    FrontNavigation m_navigation;
    QString m_tableId;
    bool m_fromDishes;
    bool m_submitting = false;
    // The category whose dishes the grid shows.
    std::optional<QString> m_shownCategory;

    QToolButton *m_back;
    QLabel *m_title;
    QLabel *m_subtitle;
    QStackedWidget *m_categoryStack;
    QListView *m_categories = nullptr;
    QStackedWidget *m_dishStack;
    QListView *m_dishes = nullptr;
    QLabel *m_cartTitle;
    QStackedWidget *m_cartStack;
    QListView *m_cart;
    QLabel *m_error;
    QLabel *m_total;
    QPushButton *m_send;

    ValueListModel<MenuCategory> m_categoryModel;
    ValueListModel<MenuProduct> m_dishModel;
    ValueListModel<OrderLine> m_cartModel;
    CategoryChipDelegate *m_categoryDelegate;
    DishCardDelegate *m_dishDelegate;
    CartLineDelegate *m_cartDelegate;
    std::vector<Subscription> m_subscriptions;
};

} // namespace station
