#pragma once

// The checkout of one table: the open order on the left, the amount due with its VAT, the pay
// method, the keypad for the cash received and the confirm button on the right. Everything is
// drawn from the table's live ticket; the screen keeps only the cashier's choices.

#include "station/core/Formatting.h"
#include "station/core/OpenTableOrder.h"
#include "station/core/Providers.h"
#include "station/front/FrontNavigation.h"
#include "station/front/PayScreenModel.h"

#include <QWidget>

#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace station {

class PayScreen : public QWidget
{
public:
    PayScreen(ProviderContainer &container, FrontNavigation navigation, QString tableId, QWidget *parent = nullptr);

    const QString &tableId() const { return m_tableId; }
    const PayScreenState &state() const { return m_state; }
    void selectPayMethod(PayMethod method);
    void keypadInput(const QString &key);
    // The confirm button's road; completes when its outcome is shown.
    QCoro::Task<void> onConfirmPayment(std::int64_t payableCents, CurrencyFormat format);

private:
    void refresh();
    void rebuildLines(const OpenTableOrder &order, const CurrencyFormat &format);
    void rebuildPayment(const OpenTableOrder &order, const CurrencyFormat &format);
    void setBusy(bool busy);
    void showMixedPaymentUnavailable();

    ProviderContainer &m_container;
    FrontNavigation m_navigation;
    QString m_tableId;
    PayScreenState m_state;
    // The order last drawn: what confirm sends is what the cashier saw.
    std::optional<OpenTableOrder> m_snapshot;

    QLabel *m_title;
    QLabel *m_subtitle;
    QLabel *m_confirming;
    QStackedWidget *m_stack;
    QLabel *m_emptyText;
    QLabel *m_summaryCount;
    QLabel *m_tableChip;
    QVBoxLayout *m_lines;
    QVBoxLayout *m_amounts;
    QLineEdit *m_remark;
    QWidget *m_paymentHost;
    QVBoxLayout *m_payment;
    std::vector<Subscription> m_subscriptions;
};

} // namespace station
