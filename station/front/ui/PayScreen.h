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
    // One line of the order summary, kept while its line is on the order.
    struct LineRow
    {
        QWidget *row;
        QLabel *avatar;
        QLabel *dish;
        QLabel *unit;
        QLabel *quantity;
        QLabel *amount;
    };
    // A label and its amount on one row: the subtotal, a VAT group, the total.
    struct AmountRow
    {
        QWidget *row;
        QLabel *label;
        QLabel *amount;
    };
    // A box of the cash received or the change, with its label and amount.
    struct TenderedBox
    {
        QWidget *box;
        QLabel *label;
        QLabel *amount;
    };

    void refresh();
    void showLines(const OpenTableOrder &order, const CurrencyFormat &format);
    void buildPayment();
    void clearPayment();
    void showPayment(const OpenTableOrder &order, const CurrencyFormat &format);
    void showVatRows(const CurrencyFormat &format);
    void showFiscalNote();
    void setBusy(bool busy);
    void showMixedPaymentUnavailable();
    // The table's order went elsewhere (settled or voided at another station, or a settle of
    // this station's own finished by the journal): back to the floor, saying so.
    void leaveForGoneOrder();

    ProviderContainer &m_container;
    FrontNavigation m_navigation;
    QString m_tableId;
    PayScreenState m_state;
    // The order last drawn: what confirm sends is what the cashier saw.
    std::optional<OpenTableOrder> m_snapshot;
    // The payable and the format the confirm button shows.
    std::int64_t m_shownPayable = 0;
    CurrencyFormat m_shownFormat;
    // Whether the screen has shown the table's order, and whether the order went while a
    // settle of its own was being confirmed.
    bool m_shownOrder = false;
    bool m_goneWhileConfirming = false;
    // On its way back to the floor.
    bool m_left = false;

    QLabel *m_title;
    QLabel *m_subtitle;
    QLabel *m_confirming;
    QStackedWidget *m_stack;
    QLabel *m_emptyText;
    QLabel *m_summaryCount;
    QLabel *m_tableChip;
    QVBoxLayout *m_lines;
    std::vector<LineRow> m_lineRows;
    QVBoxLayout *m_amounts;
    QLineEdit *m_remark;
    QWidget *m_paymentHost;
    QVBoxLayout *m_payment;
    // The payment panel and the amounts under the lines, made when an order is first shown and
    // changed in place after; an empty table takes them away.
    bool m_paymentBuilt = false;
    AmountRow m_subtotal{};
    std::vector<AmountRow> m_vatRows;
    QLabel *m_fiscalNote = nullptr;
    AmountRow m_totalRow{};
    QPushButton *m_cashTile = nullptr;
    QPushButton *m_cardTile = nullptr;
    std::optional<PayMethod> m_tilesMethod;
    TenderedBox m_tendered{};
    TenderedBox m_change{};
    QWidget *m_keypad = nullptr;
    std::vector<QPushButton *> m_keys;
    QPushButton *m_confirm = nullptr;
    std::vector<Subscription> m_subscriptions;
};

} // namespace station
