/*
 * Shows the queued offline orders of one table and lets a person send, retry or discard them.
 * Changes to the table's orders or to the sender's state both end in refresh(), which reads
 * everything afresh and matches the result against the blocks on screen by request id. A block is
 * reused while its order and the currency are unchanged, otherwise makeBlock() builds a new one
 * and the old one is deleted later. The buttons don't touch the blocks themselves: they call the
 * offline sender, and the screen follows through the providers.
 */
#include "station/front/ui/OfflineOrderBanner.h"

#include "station/core/Errors.h"
#include "station/core/ClockProviders.h"
#include "station/core/Json.h"
#include "station/front/FrontLogging.h"
#include "station/front/OfflineOrderList.h"
#include "station/front/OfflineOrderSender.h"
#include "station/widgets/Looks.h"
#include "station/widgets/PanelCard.h"
#include "station/widgets/Palette.h"
#include "station/widgets/PlainLabel.h"
#include "station/widgets/Snackbar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <QLoggingCategory>
#include <algorithm>
#include <utility>

namespace station {

// The count adds up portions, not lines: 饺子×2 and 米饭×1 give 3 份. Cents are summed as integers and
// formatted once at the end, so nothing is rounded per line.
QString offlineOrderSummary(const OfflineOrder &order, const CurrencyFormat &currency)
{
    std::int64_t count = 0;
    std::int64_t cents = 0;
    QStringList labels;
    for (const OrderLine &line : order.lines) {
        count += line.quantity;
        cents += line.amountCents();
        labels << line.name + QStringLiteral("×") + QString::number(line.quantity);
    }
    return fromStd(formatHourMinute(order.createdAt.toLocal())) + QStringLiteral(" · ") + QString::number(count) +
           QStringLiteral(" 份 · ") + fromStd(formatMoney(currency, cents)) + QStringLiteral(" · ") +
           labels.join(QStringLiteral("、"));
}

namespace {

// A text button of the banner; its tone says what it does.
QPushButton *textButton(const QString &text, const QString &name, const char *tone, QWidget *parent)
{
    // The tone must not be null, as its first character is read below; an empty one leaves the
    // property unset and the button in its plain look.
    auto *button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setCursor(Qt::PointingHandCursor);
    button->setProperty("variant", QStringLiteral("text"));
    if (*tone)
        button->setProperty("tone", QString::fromLatin1(tone));
    return button;
}

// A word-wrapped label cut to at most maxLines lines.
QLabel *clampedLabel(const QString &text, const QString &name, int maxLines, QWidget *parent)
{
    QLabel *label = plainLabel(text, name, parent);
    label->setWordWrap(true);
    // The height limit does the cutting: a line spacing of 17 and two lines give 36 pixels. The
    // tooltip keeps the whole text within reach.
    label->setMaximumHeight(label->fontMetrics().lineSpacing() * maxLines + 2);
    label->setToolTip(text);
    return label;
}

} // namespace

// The widgets are made first because refresh() writes to the header, the send button and the
// orders' layout without checking them.
OfflineOrderBanner::OfflineOrderBanner(ProviderContainer &container, QString tableId, QWidget *parent)
    : QWidget(parent), m_container(container), m_tableId(std::move(tableId))
{
    setObjectName(QStringLiteral("offlineOrderBanner"));
    makeWarningCard(this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 8, 12, 8);
    auto *headerRow = new QHBoxLayout;
    QLabel *icon = plainLabel(QStringLiteral("☁̸"), QStringLiteral("bannerIcon"), this);
    setTextLook(icon, TextLook::warningIcon);
    headerRow->addWidget(icon);
    m_header = plainLabel(QString(), QStringLiteral("bannerHeader"), this);
    setTextLook(m_header, TextLook::bold);
    headerRow->addWidget(m_header, 1);
    m_sendNow =
        textButton(QStringLiteral("立即发送"), QStringLiteral("sendNowButton"), "warning", this);
    // This call needs no deferral, unlike those of the blocks' buttons: refresh() only relabels
    // and disables this button and never deletes it.
    connect(m_sendNow, &QPushButton::clicked, this,
            [this] { m_container.notifier(offlineSenderProvider).startReplay(); });
    headerRow->addWidget(m_sendNow);
    column->addLayout(headerRow);
    m_orders = new QWidget(this);
    m_ordersLayout = new QVBoxLayout(m_orders);
    m_ordersLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_orders);

    // Both listeners run the same full refresh, so it does not matter which of the two fires
    // first.
    m_subscriptions.push_back(container.listen(tableOfflineOrdersProvider(m_tableId), [this] { refresh(); }));
    m_subscriptions.push_back(container.listen(offlineSenderProvider, [this] { refresh(); }));
    refresh();
}

// The text is set even while the banner is hidden, when it counts 0 orders, so it does not tell
// whether the banner shows.
QString OfflineOrderBanner::headerText() const
{
    return m_header->text();
}

// Works in three passes: pick or build a block for each order, drop the blocks no order claimed,
// then bring the layout into the orders' sequence.
void OfflineOrderBanner::refresh()
{
    const std::vector<OfflineOrder> orders = m_container.read(tableOfflineOrdersProvider(m_tableId));
    const bool sending = m_container.read(offlineSenderProvider);
    setVisible(!orders.empty());
    m_header->setText(QString::number(orders.size()) + QStringLiteral(" 笔离线加菜未发送到主机，厨房尚未出单"));
    m_sendNow->setText(sending ? QStringLiteral("发送中…") : QStringLiteral("立即发送"));
    m_sendNow->setEnabled(!sending);
    // The summaries hold formatted amounts, so another currency makes every block out of date even
    // where its order is the same.
    const CurrencyFormat &currency = m_container.read(currencyFormatProvider);
    const bool sameCurrency = currency == m_shownCurrency;
    m_shownCurrency = currency;
    // A block whose order shows the same stays; the others go after the current event, as a
    // button of theirs may be the one being handled.
    std::vector<Block> next;
    for (const OfflineOrder &order : orders) {
        // A block already claimed in this pass has a null widget and is skipped, so two orders
        // can't end up sharing one widget.
        const auto shown = std::find_if(m_blocks.begin(), m_blocks.end(), [&](const Block &b) {
            return b.widget && b.order.requestId == order.requestId;
        });
        // Taking the widget out of the old block marks it as kept; the clean-up loop below deletes
        // only what still has a widget.
        if (shown != m_blocks.end() && sameCurrency && shown->order == order)
            next.push_back({order, std::exchange(shown->widget, nullptr), shown->buttons});
        else
            next.push_back(makeBlock(order, currency));
    }
    // Deletion waits for the event loop, so the widget is taken out of the layout and hidden at
    // once; otherwise the old block would still be seen beside its replacement.
    for (Block &gone : m_blocks) {
        if (!gone.widget)
            continue;
        m_ordersLayout->removeWidget(gone.widget);
        gone.widget->hide();
        gone.widget->deleteLater();
    }
    // After step i the first i + 1 places of the layout match the orders. If A goes from A, B, C,
    // then B and C already sit at 0 and 1 and are not moved. A new block has index -1 and is
    // inserted.
    for (std::size_t i = 0; i < next.size(); ++i) {
        // Kept blocks need this too, as the sending state can change while their orders do not.
        for (QPushButton *button : next[i].buttons)
            button->setEnabled(!sending);
        if (m_ordersLayout->indexOf(next[i].widget) == static_cast<int>(i))
            continue;
        m_ordersLayout->removeWidget(next[i].widget);
        m_ordersLayout->insertWidget(static_cast<int>(i), next[i].widget);
    }
    // Replaced last, because the passes above still needed the old blocks.
    m_blocks = std::move(next);
}

// Builds the block as a child of the orders' widget but leaves it out of the layout; refresh()
// gives it its place. Only a failed order gets an error text and buttons, so for other states the
// list of buttons stays empty.
OfflineOrderBanner::Block OfflineOrderBanner::makeBlock(const OfflineOrder &order,
                                                        const CurrencyFormat &currency)
{
    Block result{order, nullptr, {}};
    auto *block = new QWidget(m_orders);
    block->setObjectName(QStringLiteral("offlineOrderBlock"));
    auto *blockColumn = new QVBoxLayout(block);
    blockColumn->setContentsMargins(0, 4, 0, 4);
    blockColumn->setSpacing(2);
    QLabel *summary = clampedLabel(offlineOrderSummary(order, currency),
                                   QStringLiteral("offlineOrderSummary"), 2, block);
    setTextLook(summary, TextLook::text);
    blockColumn->addWidget(summary);
    if (order.status == OfflineOrderStatus::failed) {
        QLabel *error =
            clampedLabel(QStringLiteral("发送失败：") +
                             fromStd(screenText(toStd(order.lastError.value_or(QString())))),
                         QStringLiteral("offlineOrderError"), 4, block);
        setTextLook(error, TextLook::error);
        blockColumn->addWidget(error);
        auto *buttons = new QHBoxLayout;
        buttons->addStretch();
        QPushButton *retry =
            textButton(QStringLiteral("重试"), QStringLiteral("retryButton"), "", block);
        QPushButton *discard =
            textButton(QStringLiteral("丢弃"), QStringLiteral("discardButton"), "danger", block);
        result.buttons = {retry, discard};
        // The handlers outlive this call and the order passed in, so they hold their own copy of
        // the id.
        const QString requestId = order.requestId;
        connect(retry, &QPushButton::clicked, this, [this, requestId] {
            // Runs after the click is done, since the retry can change the order and make
            // refresh() drop the block with this button. With the banner as context, the call
            // lapses if the banner goes first.
            QTimer::singleShot(0, this, [this, requestId] {
                // The lambda object is gone once the timer's call returns, while the coroutine may
                // still be waiting. It therefore captures nothing and takes the sender and id by
                // value, which keeps both in the coroutine's frame.
                auto run = [](std::shared_ptr<OfflineOrderSender> sender,
                              QString id) -> QCoro::Task<void> {
                    try {
                        co_await sender->retryOfflineOrder(id);
                    } catch (...) {
                        // The row shows the outcome; the log has the cause.
                        qCWarning(lcOffline).noquote()
                            << "[offline] retry failed:"
                            << QString::fromStdString(errorText(std::current_exception()));
                    }
                };
                // The returned task is dropped on purpose: a QCoro task starts at once and runs on
                // without its handle. The shared pointer keeps the sender alive until the retry
                // ends.
                run(m_container.notifier(offlineSenderProvider).shared_from_this(), requestId);
            });
        });
        connect(discard, &QPushButton::clicked, this, [this, requestId] {
            // Deferred for the same reason as the retry: a discarded order loses its block, and
            // with it the button being handled.
            QTimer::singleShot(0, this, [this, requestId] {
                try {
                    m_container.notifier(offlineSenderProvider).discardOfflineOrder(requestId);
                } catch (const std::exception &e) {
                    // The row stays, and the person is told why it did not go.
                    qCWarning(lcOffline).noquote()
                        << "[offline] discard failed:" << QString::fromStdString(errorText(e));
                    showSnackbar(this, QStringLiteral("丢弃失败：") + fromStd(screenText(e)));
                }
            });
        });
        buttons->addWidget(retry);
        buttons->addWidget(discard);
        blockColumn->addLayout(buttons);
    }
    result.widget = block;
    return result;
}

} // namespace station
