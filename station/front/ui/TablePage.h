#pragma once

// The page of one table: its ordered dishes by batch with their kitchen state under a filter,
// the ticket's summary, and the actions of an open table (add dishes, take payment, void).

#include "station/core/Formatting.h"
#include "station/core/Providers.h"
#include "station/front/FrontNavigation.h"
#include "station/front/TablePageModel.h"

#include <QWidget>

#include <functional>
#include <vector>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

namespace station {

class OfflineOrderBanner;

class TablePage : public QWidget
{
public:
    // The void button's road; it sets the page's voiding flag while it runs.
    using VoidHandler = std::function<void(TablePage &)>;

    TablePage(ProviderContainer &container, FrontNavigation navigation, QString tableId, VoidHandler onVoid = {},
              QWidget *parent = nullptr);

    const QString &tableId() const { return m_tableId; }
    DishFilter filter() const { return m_filter; }
    void setFilter(DishFilter filter);
    bool isVoiding() const { return m_voiding; }
    void setVoiding(bool voiding);
    OfflineOrderBanner *banner() const { return m_banner; }

private:
    // The steps of the constructor, in the order the page is built.
    void buildHeader(QVBoxLayout *column);
    // The card of the ordered dishes: a note and a button while there are none, else the panel.
    QWidget *buildOrderedDishesCard();
    QWidget *buildNoDishesYet(QWidget *card);
    // The heading with the provisional total, the filter chips and the batch list.
    QWidget *buildOrderedDishesPanel(QWidget *card);
    QHBoxLayout *buildOrderedHeading(QWidget *panel);
    QHBoxLayout *buildFilterChips(QWidget *panel);
    // The summary's rows and total over the table's actions.
    QWidget *buildSummary();
    void addTableActions(QVBoxLayout *column, QWidget *summary);
    void subscribeToProviders();

    void refresh();
    // The batch cards under the filter: a card whose batch shows the same stays, a changed one
    // is made anew, and the chips and the latest time change their texts.
    void showBatches(const OpenTableOrder &order);
    QWidget *makeBatchCard(const BatchCard &batch, const CurrencyFormat &currency);
    // The note that a journalled void or settle of the table waits for the host.
    void refreshConfirming();
    QLabel *summaryRow(QVBoxLayout *column, const QString &label, const QString &name,
                       QWidget *parent);

    ProviderContainer &m_container;
    FrontNavigation m_navigation;
    QString m_tableId;
    VoidHandler m_onVoid;
    DishFilter m_filter = DishFilter::all;
    bool m_voiding = false;

    QLabel *m_title;
    QLabel *m_subtitle;
    QLabel *m_confirming;
    OfflineOrderBanner *m_banner;
    QStackedWidget *m_cardStack;
    QLabel *m_latest;
    QLabel *m_panelTotal;
    std::vector<QPushButton *> m_chips;
    QScrollArea *m_batchScroll;
    QWidget *m_batchList;
    QVBoxLayout *m_batchLayout;
    struct ShownBatch
    {
        BatchCard batch;
        QWidget *card;
    };
    std::vector<ShownBatch> m_shownBatches;
    CurrencyFormat m_shownCurrency;
    QLabel *m_noMatch = nullptr;
    QLabel *m_summaryTitle;
    QLabel *m_subtotal;
    QLabel *m_count;
    QLabel *m_guests;
    QLabel *m_openedAt;
    QLabel *m_total;
    std::vector<Subscription> m_subscriptions;
};

} // namespace station
