#pragma once

// The orange box at the top of the table page while the table has queued offline orders:
// their count, a send-now button, one summary per order and, for refused ones, the reason
// with retry and discard.

#include "station/core/Formatting.h"
#include "station/core/Providers.h"
#include "station/front/OfflineOrder.h"

#include <QWidget>

#include <vector>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace station {

// "12:30 · 3 份 · 7,50 € · 饺子×2、米饭×1".
QString offlineOrderSummary(const OfflineOrder &order, const CurrencyFormat &currency);

class OfflineOrderBanner : public QWidget
{
public:
    OfflineOrderBanner(ProviderContainer &container, QString tableId, QWidget *parent = nullptr);

    QString headerText() const;
    QPushButton *sendNowButton() const { return m_sendNow; }

private:
    // One order's block, kept while the order shows the same.
    struct Block
    {
        OfflineOrder order;
        QWidget *widget;
        std::vector<QPushButton *> buttons;
    };

    void refresh();
    Block makeBlock(const OfflineOrder &order, const CurrencyFormat &currency);

    ProviderContainer &m_container;
    QString m_tableId;
    QLabel *m_header;
    QPushButton *m_sendNow;
    QWidget *m_orders;
    QVBoxLayout *m_ordersLayout;
    std::vector<Block> m_blocks;
    CurrencyFormat m_shownCurrency;
    std::vector<Subscription> m_subscriptions;
};

} // namespace station
