/*
 * Shows the checkout of one table and settles its order. Provider changes, taps and the end of a
 * settle lead to refresh(), which reads the live values again and picks one of two stack pages: a
 * centred note, or the order summary beside the payment panel. The payment widgets are built when
 * an order with lines first appears, updated in place after that, and dropped by clearPayment()
 * when it goes, so their pointers hold only while m_paymentBuilt is true. A confirm tap settles
 * the amount last drawn. The busy flag, m_left and m_goneWhileConfirming decide whether an order
 * that vanishes sends staff back to the floor, and with what message.
 */
#include "station/front/ui/PayScreen.h"

#include "station/core/ClockProviders.h"
#include "station/core/Errors.h"
#include "station/core/FloorOverlay.h"
#include "station/core/Json.h"
#include "station/core/LiveTickets.h"
#include "station/core/SaleTicket.h"
#include "station/fiscal/FiscalSettingsNotifier.h"
#include "station/fiscal/VatSplitProviders.h"
#include "station/front/FloorTileModel.h"
#include "station/front/FrontLocations.h"
#include "station/front/FrontLogging.h"
#include "station/front/OpenSettles.h"
#include "station/front/SettleRoad.h"
#include "station/hostlink/RefreshHostTickets.h"
#include "station/widgets/AmountLabel.h"
#include "station/widgets/CardScrollArea.h"
#include "station/widgets/ElidedLabel.h"
#include "station/widgets/Looks.h"
#include "station/widgets/PageHeader.h"
#include "station/widgets/PanelCard.h"
#include "station/widgets/Palette.h"
#include "station/widgets/PlainLabel.h"
#include "station/widgets/RetireWidget.h"
#include "station/widgets/Snackbar.h"
#include "station/widgets/StationTheme.h"

#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <QLoggingCategory>

namespace station {

namespace {

QString money(const CurrencyFormat &format, std::int64_t cents)
{
    return fromStd(formatMoney(format, cents));
}

QWidget *payPanelCard(const QString &name, QWidget *parent)
{
    return makePanelCard(name, parent);
}

// Empties a layout but keeps the layout object itself, so that it can be filled again. Widgets go
// through retireWidget(), nested layouts are emptied by recursion first.
void clearLayout(QLayout *layout)
{
    // takeAt() returns null once nothing is left, so an already empty layout ends the loop at
    // once.
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *w = item->widget())
            retireWidget(w);
        else if (QLayout *inner = item->layout())
            clearLayout(inner);
        // For a nested layout the item is the layout itself, so this deletes it too. For a widget
        // it is only the wrapper, which does not own the widget.
        delete item;
    }
}

// The shapes are drawn in fractions of the icon size, so one set of numbers serves each size.
enum class TileIcon { banknote, card, backspace };

// Small line icons of our own for the pay method tiles and the keypad.
QPixmap tileIcon(TileIcon icon, const QColor &color, int size)
{
    QPixmap pixmap(size, size);
    // A new QPixmap holds undefined pixels; without this fill the strokes would lie on garbage.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // The stroke grows with the icon: at size 28 it is 28 / 12, about 2.3 pixels wide.
    p.setPen(QPen(color, size / 12.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const qreal s = size;
    switch (icon) {
    case TileIcon::banknote:
        // The note is centred in height: its top is at 0.28 and half its height is 0.22, which
        // puts the middle at 0.5, where the circle sits.
        p.drawRoundedRect(QRectF(s * 0.1, s * 0.28, s * 0.8, s * 0.44), s * 0.06, s * 0.06);
        p.drawEllipse(QPointF(s * 0.5, s * 0.5), s * 0.1, s * 0.1);
        break;
    case TileIcon::card:
        p.drawRoundedRect(QRectF(s * 0.1, s * 0.25, s * 0.8, s * 0.5), s * 0.06, s * 0.06);
        p.drawLine(QPointF(s * 0.1, s * 0.4), QPointF(s * 0.9, s * 0.4));
        p.drawLine(QPointF(s * 0.2, s * 0.6), QPointF(s * 0.4, s * 0.6));
        break;
    case TileIcon::backspace: {
        QPainterPath path;
        // The outline runs clockwise from the upper left shoulder; closing it draws the lower edge
        // of the arrow tip back from (0.1, 0.5).
        path.moveTo(s * 0.35, s * 0.25);
        path.lineTo(s * 0.9, s * 0.25);
        path.lineTo(s * 0.9, s * 0.75);
        path.lineTo(s * 0.35, s * 0.75);
        path.lineTo(s * 0.1, s * 0.5);
        path.closeSubpath();
        p.drawPath(path);
        p.drawLine(QPointF(s * 0.5, s * 0.4), QPointF(s * 0.7, s * 0.6));
        p.drawLine(QPointF(s * 0.7, s * 0.4), QPointF(s * 0.5, s * 0.6));
        break;
    }
    }
    return pixmap;
}

// Borrowed pointers: the Qt parent owns the widgets, and a copy of this struct does not keep them
// alive.
struct AmountRowParts
{
    QWidget *row;
    QLabel *label;
    QLabel *amount;
};

// Builds one label and amount pair and leaves it to the caller to put the row into a layout. The
// children are named after the row: "vatRow0" gets "vatRow0Label" and "vatRow0Amount".
AmountRowParts paymentAmountRow(const QString &label, const QString &name, QWidget *parent,
                                TextLook amountLook = TextLook::body)
{
    auto *row = new QWidget(parent);
    row->setObjectName(name);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 2, 0, 2);
    QLabel *l = plainLabel(label, name + QStringLiteral("Label"), row);
    setTextLook(l, TextLook::secondaryBody);
    // The label takes the spare width, which pushes the amount to the right edge.
    layout->addWidget(l, 1);
    QLabel *a = new AmountLabel(name + QStringLiteral("Amount"), row);
    setTextLook(a, amountLook);
    a->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(a);
    return {row, l, a};
}

QPushButton *payMethodTile(const QString &label, const QString &name, QWidget *parent)
{
    auto *tile = new QPushButton(label, parent);
    tile->setObjectName(name);
    tile->setProperty("variant", QStringLiteral("tile"));
    tile->setCheckable(true);
    tile->setFixedHeight(48);
    tile->setCursor(Qt::PointingHandCursor);
    tile->setIconSize(QSize(24, 24));
    return tile;
}

void showTile(QPushButton *tile, TileIcon icon, bool selected)
{
    tile->setChecked(selected);
    tile->setIcon(QIcon(tileIcon(icon, selected ? kAccent : kSecondary, 28)));
}

struct TenderedBoxParts
{
    QWidget *box;
    QLabel *label;
    QLabel *amount;
};

// Both cash boxes come from here; highlighted picks the teal tone and the change amount's look. As
// with the rows, the children's names derive from the box's name, a scheme nameBox() keeps when it
// renames them.
TenderedBoxParts tenderedAmountBox(const QString &label, bool highlighted, const QString &name,
                                   QWidget *parent)
{
    auto *box = new QWidget(parent);
    box->setObjectName(name);
    box->setAttribute(Qt::WA_StyledBackground);
    const QColor tone = highlighted ? kTeal : kSecondary;
    // The box alone, not its labels: its name changes with the pay method.
    setBadgeLook(box, BadgeLook::box, tone);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(12, 6, 12, 6);
    column->setSpacing(2);
    QLabel *l = plainLabel(label, name + QStringLiteral("Label"), box);
    setTextLook(l, TextLook::caption);
    column->addWidget(l);
    QLabel *a = new AmountLabel(name + QStringLiteral("Amount"), box);
    setTextLook(a, highlighted ? TextLook::changeAmount : TextLook::tenderedAmount);
    column->addWidget(a);
    // A hidden box still takes its room in the layout. showPayment() hides both for card, and
    // without this the keypad below would move and grow.
    QSizePolicy keep = box->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    box->setSizePolicy(keep);
    return {box, l, a};
}

// Renames the three together so the suffixes stay in step with the box: "changeBoxKept" goes with
// "changeBoxKeptLabel" and "changeBoxKeptAmount".
void nameBox(QWidget *box, QLabel *label, QLabel *amount, const QString &name)
{
    box->setObjectName(name);
    label->setObjectName(name + QStringLiteral("Label"));
    amount->setObjectName(name + QStringLiteral("Amount"));
}

// Dims a widget to the given opacity, or shows it at full strength without one.
void setDimmed(QWidget *w, std::optional<double> opacity)
{
    // Clearing the effect also deletes it, since a widget owns the effect set on it.
    if (!opacity) {
        if (w->graphicsEffect())
            w->setGraphicsEffect(nullptr);
        return;
    }
    // An effect already in place stays as it is, and a new opacity value is not applied to it.
    // That is enough here because each dimmed widget uses one value: 0.45 for the keypad, 0.5 for
    // the confirm button.
    if (w->graphicsEffect())
        return;
    auto *dim = new QGraphicsOpacityEffect(w);
    dim->setOpacity(*opacity);
    w->setGraphicsEffect(dim);
}

} // namespace

// Builds the frame that lasts as long as the screen, then subscribes, then draws. The payment
// widgets are left to refresh(), since they depend on there being an order.
PayScreen::PayScreen(ProviderContainer &container, FrontNavigation navigation, QString tableId, QWidget *parent)
    : QWidget(parent), m_container(container), m_navigation(std::move(navigation)), m_tableId(std::move(tableId))
{
    setObjectName(QStringLiteral("payScreen"));
    setAttribute(Qt::WA_StyledBackground);
    setPanelLook(this, PanelLook::page);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    PageHeader header = makePageHeader(this, QStringLiteral("payScreenHeader"), QStringLiteral("payTitle"),
                                       QStringLiteral("paySubtitle"), QStringLiteral("返回"));
    connect(header.back, &QToolButton::clicked, this, [this] { m_navigation.back(); });
    m_title = header.title;
    m_subtitle = header.subtitle;
    column->addWidget(header.widget);
    // Stands above the stack, so it can be seen together with the order while a settle of this
    // table is being confirmed.
    m_confirming = plainLabel(settleConfirmingNote(), QStringLiteral("settleConfirmingText"), this);
    setTextLook(m_confirming, TextLook::pendingNote);
    m_confirming->hide();
    column->addWidget(m_confirming);

    m_stack = new QStackedWidget(this);
    column->addWidget(m_stack, 1);

    m_emptyText = plainLabel(QStringLiteral("请先点菜后再收款"), QStringLiteral("payEmptyText"), m_stack);
    m_emptyText->setAlignment(Qt::AlignCenter);
    setTextLook(m_emptyText, TextLook::emptyMessage);
    // Added first, so this is page 0 and the body below is page 1; refresh() selects them by these
    // numbers.
    m_stack->addWidget(m_emptyText);

    auto *body = new QWidget(m_stack);
    body->setObjectName(QStringLiteral("payBody"));
    auto *row = new QHBoxLayout(body);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(16);
    m_stack->addWidget(body);

    // Left: the order summary.
    QWidget *left = payPanelCard(QStringLiteral("orderSummaryCard"), body);
    auto *leftColumn = new QVBoxLayout(left);
    leftColumn->setContentsMargins(16, 16, 16, 16);
    auto *headingRow = new QHBoxLayout;
    auto *headingColumn = new QVBoxLayout;
    QLabel *heading = plainLabel(QStringLiteral("订单摘要"), QStringLiteral("orderSummaryTitle"), left);
    setTextLook(heading, TextLook::sectionTitle);
    headingColumn->addWidget(heading);
    m_summaryCount = plainLabel(QString(), QStringLiteral("orderSummaryCount"), left);
    setTextLook(m_summaryCount, TextLook::caption);
    headingColumn->addWidget(m_summaryCount);
    headingRow->addLayout(headingColumn, 1);
    m_tableChip = plainLabel(QString(), QStringLiteral("tableChip"), left);
    setBadgeLook(m_tableChip, BadgeLook::chip, kAccent);
    headingRow->addWidget(m_tableChip, 0, Qt::AlignTop);
    leftColumn->addLayout(headingRow);

    auto *linesHost = new QWidget;
    linesHost->setObjectName(QStringLiteral("orderLines"));
    auto *linesColumn = new QVBoxLayout(linesHost);
    linesColumn->setContentsMargins(0, 8, 8, 8);
    m_lines = new QVBoxLayout;
    m_lines->setSpacing(8);
    // Nesting it here lets m_lines->parentWidget() answer with linesHost, which showLines() uses
    // as the parent of new rows. m_amounts relies on the same.
    linesColumn->addLayout(m_lines);
    // The subtotal, its VAT and the fiscal note scroll with the lines: the pay side keeps its
    // height for the keypad.
    m_amounts = new QVBoxLayout;
    m_amounts->setContentsMargins(0, 12, 0, 0);
    m_amounts->setSpacing(4);
    linesColumn->addLayout(m_amounts);
    linesColumn->addStretch();
    leftColumn->addWidget(makeCardScrollArea(QStringLiteral("orderLinesScroll"), linesHost, left), 1);

    // Lives outside the parts that clearPayment() empties, so a typed remark survives the payment
    // panel being dropped and built again.
    m_remark = new QLineEdit(left);
    m_remark->setObjectName(QStringLiteral("remarkField"));
    m_remark->setPlaceholderText(QStringLiteral("备注：特殊说明…"));
    leftColumn->addWidget(m_remark);
    // Stretch 5 against 4 for the payment side: of 900 spare pixels the summary gets 500 and the
    // panel 400, as far as their minimum sizes allow.
    row->addWidget(left, 5);

    // Right: the payment panel, rebuilt from the live values on each change.
    QWidget *right = payPanelCard(QStringLiteral("paymentPanelCard"), body);
    m_paymentHost = right;
    m_payment = new QVBoxLayout(right);
    m_payment->setContentsMargins(12, 12, 12, 12);
    m_payment->setSpacing(6);
    row->addWidget(right, 4);

    // Uses the member, as the constructor's parameter has been moved from. The callbacks are all
    // the same: refresh() reads everything anew, so it does not matter which value changed.
    m_subscriptions.push_back(container.listen(tableByIdProvider(m_tableId), [this] { refresh(); }));
    m_subscriptions.push_back(container.listen(tableTicketProvider(m_tableId), [this] { refresh(); }));
    m_subscriptions.push_back(container.listen(tableVatSplitProvider(m_tableId), [this] { refresh(); }));
    m_subscriptions.push_back(container.listen(fiscalPluginActiveProvider, [this] { refresh(); }));
    m_subscriptions.push_back(container.listen(fiscalSettingsProvider, [this] { refresh(); }));
    m_subscriptions.push_back(container.listen(openSettlesProvider, [this] { refresh(); }));
    // Needs the labels, the stack and the layouts above. On a table without an order it only shows
    // the empty note: m_shownOrder is still false, so the screen does not leave.
    refresh();

    // After the first frame: the typed amount starts at the payable.
    QPointer<PayScreen> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self)
            return;
        // An order that is gone by now leaves the typed amount alone.
        if (const std::optional<OpenTableOrder> order = self->m_container.read(tableTicketProvider(self->m_tableId))) {
            self->m_state.prefillTendered(order->subtotalCents());
            self->refresh();
        }
    });
}

// Hands the state the subtotal of the order on display, or no value when there is none with lines,
// and redraws.
void PayScreen::selectPayMethod(PayMethod method)
{
    std::optional<std::int64_t> payable;
    if (m_snapshot)
        payable = m_snapshot->subtotalCents();
    m_state.selectPayMethod(method, payable);
    refresh();
}

void PayScreen::keypadInput(const QString &key)
{
    // Only cash has a typed amount. For another method the key changes nothing and causes no
    // redraw.
    if (m_state.payMethod != PayMethod::cash)
        return;
    m_state.keypadInput(key);
    refresh();
}

// The redraw matters beyond the dimmed button: refresh() judges a missing order by this flag.
// Clearing it can therefore send the screen away at once, unless m_left is already set.
void PayScreen::setBusy(bool busy)
{
    m_state.busy = busy;
    refresh();
}

void PayScreen::showMixedPaymentUnavailable()
{
    showSnackbar(this, QStringLiteral("组合支付暂未开放"));
}

void PayScreen::leaveForGoneOrder()
{
    // Leaves once only: refresh() can find the order missing several times before the timer below
    // runs. The flag is also set by a successful settle, which does its own leaving.
    if (std::exchange(m_left, true))
        return;
    // Not from inside the change that took the order away.
    QTimer::singleShot(0, this, [this] {
        // A settle of its own the journal finished is told by the journal, ticket and all.
        if (!m_goneWhileConfirming)
            showSnackbar(this,
                         goneOrderText(m_container.notifier(liveTicketsProvider).endOf(m_tableId)));
        m_navigation.goTo(QStringLiteral("/tables"));
    });
}

// Rereads the values and redraws whichever page fits. It separates an order that is absent from
// one without lines: both show the note page, but only an absent one can make the screen leave.
void PayScreen::refresh()
{
    const std::optional<FloorTable> &table = m_container.read(tableByIdProvider(m_tableId));
    // Falls back to the id while the table itself is not known.
    const QString name = table ? table->name : m_tableId;
    m_title->setText(name + QStringLiteral(" · 收款"));
    // A settle of this screen's own shows its progress on the confirm button.
    const bool confirming =
        !m_state.busy && m_container.read(openSettlesProvider).count(m_tableId) > 0;
    const std::optional<OpenTableOrder> order = m_container.read(tableTicketProvider(m_tableId));
    // Keeps a copy for selectPayMethod(); an order with no lines counts as nothing to pay.
    m_snapshot = order && !order->lines.empty() ? order : std::nullopt;
    m_confirming->setVisible(confirming && m_snapshot);
    // Stays true once an order with lines has been drawn, so a later absence can be told from a
    // table that had nothing to begin with.
    m_shownOrder = m_shownOrder || m_snapshot.has_value();
    // With neither an order nor an open settle the last value is kept. Example: the order goes
    // while the settle is open, giving true; then the settle closes, this line is skipped, and
    // leaveForGoneOrder() still knows to leave without its own message.
    if (order || confirming)
        m_goneWhileConfirming = !order;
    // The order it showed has left the table, and not by a settle of this screen's.
    if (!order && m_shownOrder && !m_state.busy && !confirming)
        leaveForGoneOrder();
    if (!m_snapshot && confirming) {
        // The host's clear has taken the order off the table while its settle is being
        // confirmed: the money may be taken already.
        m_subtitle->setText(settleConfirmingTileText());
        m_emptyText->setText(settleConfirmingNote());
        m_stack->setCurrentIndex(0);
        clearPayment();
        return;
    }
    // Also reached right after leaveForGoneOrder(): its move to the floor waits for the event
    // loop, and until then this page is what shows.
    if (!m_snapshot) {
        // The host has settled and taken the order off the table while the sale's registration
        // is still on its way to the tax agency.
        const bool registering = m_state.busy && m_container.read(fiscalSettingsProvider).verifactuActive();
        m_subtitle->setText(registering ? QStringLiteral("正在向税局登记…") : QStringLiteral("暂无可结账菜品"));
        m_emptyText->setText(registering ? QStringLiteral("正在向税局登记…") : QStringLiteral("请先点菜后再收款"));
        m_stack->setCurrentIndex(0);
        // Takes the amounts of the departed order off the panel. The summary's line rows remain on
        // the hidden page and are reused or trimmed by the next showLines().
        clearPayment();
        return;
    }
    // Three items for two guests read "3 份 · 2 人".
    const QString counts = QStringLiteral("%1 份 · %2 人").arg(m_snapshot->itemCount()).arg(m_snapshot->guests);
    m_subtitle->setText(counts);
    m_summaryCount->setText(counts);
    m_tableChip->setText(name);
    m_stack->setCurrentIndex(1);
    const CurrencyFormat format = m_container.read(currencyFormatProvider);
    showLines(*m_snapshot, format);
    // Built once and then only updated. A key or tile tap gets here from inside that button's
    // clicked signal, so replacing the buttons on each redraw would pull the tapped one away.
    if (!m_paymentBuilt)
        buildPayment();
    showPayment(*m_snapshot, format);
}

// Keeps one row per order line, matched by position, and rewrites the texts. A reordered or
// changed line needs no new widgets.
void PayScreen::showLines(const OpenTableOrder &order, const CurrencyFormat &format)
{
    QWidget *host = m_lines->parentWidget();
    // Surplus rows go from the end: from five lines to three, rows 4 and 3 are retired. Layout and
    // vector must shrink together, or a later pass would write to a retired row.
    while (m_lineRows.size() > order.lines.size()) {
        retireWidget(m_lines, m_lineRows.back().row);
        m_lineRows.pop_back();
    }
    while (m_lineRows.size() < order.lines.size()) {
        auto *row = new QWidget(host);
        // Numbered by the count before this row is added, so the first is "orderSummaryLine0".
        row->setObjectName(QStringLiteral("orderSummaryLine%1").arg(m_lineRows.size()));
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(12);
        QLabel *avatar = plainLabel(QString(), QStringLiteral("dishAvatar"), row);
        avatar->setFixedSize(44, 44);
        avatar->setAlignment(Qt::AlignCenter);
        setBadgeLook(avatar, BadgeLook::avatar, kAccent);
        layout->addWidget(avatar);
        auto *text = new QVBoxLayout;
        QLabel *dish = new ElidedLabel(QString(), QStringLiteral("dishName"), row);
        setTextLook(dish, TextLook::strongBody);
        text->addWidget(dish);
        QLabel *unit = plainLabel(QString(), QStringLiteral("dishUnitPrice"), row);
        setTextLook(unit, TextLook::caption);
        text->addWidget(unit);
        layout->addLayout(text, 1);
        QLabel *quantity = plainLabel(QString(), QStringLiteral("dishQuantity"), row);
        setTextLook(quantity, TextLook::secondaryBody);
        layout->addWidget(quantity);
        QLabel *amount = plainLabel(QString(), QStringLiteral("dishAmount"), row);
        // At least as wide as a usual amount, so that the amounts line up; wider for a large one.
        amount->setMinimumWidth(88);
        amount->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        setTextLook(amount, TextLook::strongBody);
        layout->addWidget(amount);
        m_lines->addWidget(row);
        m_lineRows.push_back({row, avatar, dish, unit, quantity, amount});
    }
    // Both loops above have made the counts equal, so each index is valid in both vectors.
    for (std::size_t i = 0; i < order.lines.size(); ++i) {
        const OrderLine &line = order.lines[i];
        const LineRow &row = m_lineRows[i];
        row.avatar->setText(dishAvatarText(line.name));
        row.dish->setText(line.name);
        row.dish->setToolTip(line.name);
        row.unit->setText(money(format, line.unitPriceCents));
        row.quantity->setText(QStringLiteral("× %1").arg(line.quantity));
        row.amount->setText(money(format, line.amountCents()));
        // Shown now, not at the next turn of the event loop: the scrolling list measures its
        // content with every line in it.
        row.row->show();
    }
}

// Creates the payment widgets in two places: the subtotal goes to the scrolling summary at the
// left, the rest to the right panel. The amounts and the confirm text are still blank;
// showPayment() has to follow.
void PayScreen::buildPayment()
{
    QWidget *panel = m_paymentHost;
    QWidget *summary = m_amounts->parentWidget();
    // Shows the widget at once, for the same reason as the line rows: the scrolling area should
    // measure it now.
    const auto addAmount = [this](QWidget *w) {
        m_amounts->addWidget(w);
        w->show();
    };

    QLabel *heading = plainLabel(QStringLiteral("应收金额"), QStringLiteral("paymentHeading"), panel);
    setTextLook(heading, TextLook::sectionTitle);
    m_payment->addWidget(heading);

    auto *divider = new QWidget(summary);
    divider->setFixedHeight(1);
    setPanelLook(divider, PanelLook::divider);
    // The divider is item 0 of m_amounts and the subtotal item 1. showVatRows() inserts from item
    // 2 on, so another fixed row here means changing that number.
    addAmount(divider);
    const AmountRowParts subtotal =
        paymentAmountRow(QStringLiteral("小计"), QStringLiteral("subtotalRow"), summary);
    m_subtotal = {subtotal.row, subtotal.label, subtotal.amount};
    addAmount(subtotal.row);

    const AmountRowParts total = paymentAmountRow(
        QStringLiteral("合计"), QStringLiteral("totalRow"), panel, TextLook::payTotal);
    m_totalRow = {total.row, total.label, total.amount};
    m_payment->addWidget(total.row);

    auto *tiles = new QHBoxLayout;
    tiles->setSpacing(12);
    QLabel *methods = plainLabel(QStringLiteral("支付方式"), QStringLiteral("payMethodHeading"), panel);
    setTextLook(methods, TextLook::hint);
    tiles->addWidget(methods);
    m_cashTile = payMethodTile(QStringLiteral("现金"), QStringLiteral("cashTile"), panel);
    connect(m_cashTile, &QPushButton::clicked, this, [this] { selectPayMethod(PayMethod::cash); });
    tiles->addWidget(m_cashTile, 1);
    m_cardTile = payMethodTile(QStringLiteral("银行卡"), QStringLiteral("cardTile"), panel);
    connect(m_cardTile, &QPushButton::clicked, this, [this] { selectPayMethod(PayMethod::card); });
    tiles->addWidget(m_cardTile, 1);
    m_payment->addLayout(tiles);

    // Card keeps the room of the cash boxes: the keypad stays where it is.
    auto *boxes = new QHBoxLayout;
    boxes->setSpacing(12);
    const TenderedBoxParts tendered =
        tenderedAmountBox(QStringLiteral("实收"), false, QStringLiteral("tenderedBox"), panel);
    m_tendered = {tendered.box, tendered.label, tendered.amount};
    const TenderedBoxParts change =
        tenderedAmountBox(QStringLiteral("找零"), true, QStringLiteral("changeBox"), panel);
    m_change = {change.box, change.label, change.amount};
    boxes->addWidget(tendered.box);
    boxes->addWidget(change.box);
    m_payment->addLayout(boxes);

    m_keypad = new QWidget(panel);
    m_keypad->setObjectName(QStringLiteral("keypad"));
    auto *grid = new QGridLayout(m_keypad);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(8);
    // Listed in reading order, three to a row. The backspace sign is what keypadInput() receives,
    // though its button shows an icon and is named "keyBackspace".
    const QString keys[] = {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4"),
                            QStringLiteral("5"), QStringLiteral("6"), QStringLiteral("7"), QStringLiteral("8"),
                            QStringLiteral("9"), QStringLiteral("C"), QStringLiteral("0"), QStringLiteral("⌫")};
    for (int i = 0; i < 12; ++i) {
        const QString &key = keys[i];
        const bool backspace = key == QStringLiteral("⌫");
        auto *button = new QPushButton(backspace ? QString() : key, m_keypad);
        button->setObjectName(backspace ? QStringLiteral("keyBackspace") : QStringLiteral("key") + key);
        // At least a finger high; the keys take the height the panel has left.
        button->setMinimumHeight(44);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        if (backspace) {
            button->setIcon(QIcon(tileIcon(TileIcon::backspace, kText, 28)));
            button->setIconSize(QSize(24, 24));
        }
        button->setProperty("variant", QStringLiteral("key"));
        if (key == QLatin1String("C"))
            button->setProperty("tone", QStringLiteral("danger"));
        // The key is captured by value: the array it comes from ends with this method.
        connect(button, &QPushButton::clicked, this, [this, key] { keypadInput(key); });
        // Index 7, the "8", lands in row 2, column 1; index 9, the "C", opens row 3.
        grid->addWidget(button, i / 3, i % 3);
        m_keys.push_back(button);
    }
    // The only stretched item in the panel, so spare height goes to the keys.
    m_payment->addWidget(m_keypad, 1);

    m_confirm = new QPushButton(panel);
    m_confirm->setObjectName(QStringLiteral("confirmPayButton"));
    m_confirm->setFixedHeight(52);
    m_confirm->setCursor(Qt::PointingHandCursor);
    setButtonRole(m_confirm, ButtonRole::primary);
    connect(m_confirm, &QPushButton::clicked, this, [this] {
        // The button is only dimmed while busy, not disabled, so the second tap has to be stopped
        // here.
        if (m_state.busy)
            return;
        // Sends the amount the button displayed when tapped, not a fresh reading of the order. The
        // returned task is not kept: a QCoro task starts at once and runs on without its handle.
        onConfirmPayment(m_shownPayable, m_shownFormat);
    });
    m_payment->addWidget(m_confirm);
    // Set last, when each pointer used by showPayment() has its widget.
    m_paymentBuilt = true;
}

// Undoes buildPayment(), together with the VAT rows and the fiscal note that joined it later. A
// widget pointer added there must be reset here too. Calling it with nothing built just finds
// empty layouts.
void PayScreen::clearPayment()
{
    clearLayout(m_payment);
    clearLayout(m_amounts);
    m_paymentBuilt = false;
    m_subtotal = {};
    m_vatRows.clear();
    m_fiscalNote = nullptr;
    m_totalRow = {};
    m_cashTile = m_cardTile = nullptr;
    // Forgets which method the old tiles showed, so that showPayment() gives the new ones their
    // icons and checked state.
    m_tilesMethod.reset();
    m_tendered = {};
    m_change = {};
    m_keypad = nullptr;
    m_keys.clear();
    m_confirm = nullptr;
}

// Writes the current values into widgets that must already exist. Subtotal and total both show the
// payable amount, as the VAT rows do not add to it.
void PayScreen::showPayment(const OpenTableOrder &order, const CurrencyFormat &format)
{
    const PaymentValues values = paymentValues(m_state, order);
    m_subtotal.amount->setText(money(format, values.payableCents));
    showVatRows(format);
    showFiscalNote();
    m_totalRow.amount->setText(money(format, values.payableCents));

    if (m_tilesMethod != m_state.payMethod) {
        showTile(m_cashTile, TileIcon::banknote, m_state.payMethod == PayMethod::cash);
        showTile(m_cardTile, TileIcon::card, m_state.payMethod == PayMethod::card);
        m_tilesMethod = m_state.payMethod;
    }

    const bool cash = m_state.payMethod == PayMethod::cash;
    // With card the boxes are hidden but keep their room, and they take other names: "tenderedBox"
    // becomes "tenderedBoxKept". A lookup by the plain name therefore finds a box only while cash
    // is chosen.
    const QString kept = cash ? QString() : QStringLiteral("Kept");
    nameBox(m_tendered.box, m_tendered.label, m_tendered.amount,
            QStringLiteral("tenderedBox") + kept);
    nameBox(m_change.box, m_change.label, m_change.amount, QStringLiteral("changeBox") + kept);
    m_tendered.amount->setText(money(format, values.typedCents));
    m_change.amount->setText(money(format, values.changeCents));
    m_tendered.box->setVisible(cash);
    m_change.box->setVisible(cash);

    for (QPushButton *key : m_keys)
        key->setEnabled(values.keypadEnabled);
    setDimmed(m_keypad, values.keypadEnabled ? std::nullopt : std::optional<double>(0.45));

    m_confirm->setText(QStringLiteral("确认收款 · ") + money(format, values.payableCents));
    // Half strength while the host is asked; a tap does nothing then.
    setDimmed(m_confirm, m_state.busy ? std::optional<double>(0.5) : std::nullopt);
    // Remembered together with the text just drawn, so a tap on confirm settles the figure the
    // staff saw.
    m_shownPayable = values.payableCents;
    m_shownFormat = format;
}

// Keeps one row per VAT group with a tax other than zero, growing and shrinking the rows as
// showLines() does.
void PayScreen::showVatRows(const CurrencyFormat &format)
{
    std::vector<VatSplitLine> groups;
    for (const VatSplitLine &group :
         ticketVatBreakdown(m_container.read(tableVatSplitProvider(m_tableId))))
        if (group.taxCents != 0)
            groups.push_back(group);
    while (m_vatRows.size() > groups.size()) {
        retireWidget(m_amounts, m_vatRows.back().row);
        m_vatRows.pop_back();
    }
    QWidget *summary = m_amounts->parentWidget();
    // The first row goes in at item 2, the second at 3. With two rows and a fiscal note at item 4,
    // a third row takes item 4 and pushes the note down, so the note stays last.
    while (m_vatRows.size() < groups.size()) {
        const AmountRowParts row =
            paymentAmountRow(QString(), QStringLiteral("vatRow%1").arg(m_vatRows.size()), summary);
        // Under the divider and the subtotal, in the order of the groups.
        m_amounts->insertWidget(2 + static_cast<int>(m_vatRows.size()), row.row);
        row.row->show();
        m_vatRows.push_back({row.row, row.label, row.amount});
    }
    // The label is rewritten along with the amount, since a row may now stand for another group
    // than before.
    for (std::size_t i = 0; i < groups.size(); ++i) {
        m_vatRows[i].label->setText(vatRowLabel(groups[i]));
        m_vatRows[i].amount->setText(money(format, groups[i].taxCents));
    }
}

// A null m_fiscalNote means no note is on screen. It is called after showVatRows(), so a new note
// is appended beneath the rows.
void PayScreen::showFiscalNote()
{
    if (!m_container.read(fiscalPluginActiveProvider)) {
        if (m_fiscalNote) {
            retireWidget(m_amounts, m_fiscalNote);
            m_fiscalNote = nullptr;
        }
        return;
    }
    if (!m_fiscalNote) {
        m_fiscalNote =
            plainLabel(QString(), QStringLiteral("fiscalNote"), m_amounts->parentWidget());
        m_fiscalNote->setWordWrap(true);
        setTextLook(m_fiscalNote, TextLook::caption);
        m_amounts->addWidget(m_fiscalNote);
        m_fiscalNote->show();
    }
    // Read on each redraw, so switching the setting changes the text of a note already shown.
    const bool verifactu = m_container.read(fiscalSettingsProvider).verifactuEnabled;
    m_fiscalNote->setText(
        verifactu
            ? QStringLiteral(
                  "VERI*FACTU 已开启：结账后登记本机并尝试发送税局，未收到回执不算已受理。")
            : QStringLiteral("税务插件已开启：结账后写本机流水；未开 VERI*FACTU 时不向税局发送。"));
}

// The amount and the format are taken by value: they live in the coroutine's frame across the
// wait, while m_shownPayable and m_shownFormat may be redrawn with other values.
QCoro::Task<void> PayScreen::onConfirmPayment(std::int64_t payableCents, CurrencyFormat format)
{
    const std::int64_t received = receivedCentsOf(m_state, payableCents);
    // These cases end the attempt before busy is set and before anything is sent.
    switch (confirmStep(m_state, payableCents, received)) {
    case ConfirmStep::ignore:
        co_return;
    case ConfirmStep::mixedUnavailable:
        showMixedPaymentUnavailable();
        co_return;
    case ConfirmStep::insufficient:
        showSnackbar(this, QStringLiteral("实收金额不足"));
        co_return;
    case ConfirmStep::settle:
        break;
    }
    // Stops a second settle for a table whose earlier one is still being confirmed; the money for
    // it may already have been taken.
    if (holdSettleBeingConfirmed(m_container, m_tableId)) {
        showSnackbar(this, settleConfirmingNote());
        co_return;
    }
    // Set before the first wait, so no other tap can slip in between. It also tells refresh() that
    // the open settle, and an order vanishing now, are this screen's own doing.
    setBusy(true);
    // Copied before the wait, so the success text names the method that was sent.
    const PayMethod method = m_state.payMethod;
    const QString remarkText = m_remark->text().trimmed();
    // A remark of blanks only is trimmed to nothing and passed as no remark.
    const std::optional<QString> remark = remarkText.isEmpty() ? std::nullopt : std::optional<QString>(remarkText);
    // The screen may be deleted during the wait. After it, members are reached through this
    // pointer only, once it has been checked.
    QPointer<PayScreen> self(this);
    ProviderContainer &container = m_container;
    std::optional<SettleOutcome> outcome;
    // Exactly one of outcome and failure is set after the try block, and the code below relies on
    // it.
    std::exception_ptr failure;
    try {
        outcome = co_await settleTable(container, payMethodText(method), payableCents, received, remark, m_tableId);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (outcome) {
        showSnackbar(self, settleSuccessText(format, method, payableCents, received, outcome->fiscalWarning));
        // Must come before setBusy(false). That call refreshes with busy off, and an order already
        // gone would otherwise trigger leaveForGoneOrder() with a second message and a second move
        // to the floor.
        self->m_left = true;
        self->setBusy(false);
        // The floor replaces this screen; nothing of it is touched after.
        self->m_navigation.goTo(QStringLiteral("/tables"));
        co_return;
    }
    showSnackbar(self, QStringLiteral("收款失败：") + fromStd(screenText(failure)));
    // An exception_ptr does not reveal its type, so the failure is thrown again just to sort it.
    // Only a HostActionException counts as a refusal; other failures leave the open orders as they
    // are.
    bool refused = false;
    try {
        std::rethrow_exception(failure);
    } catch (const HostActionException &) {
        refused = true;
    } catch (...) {
    }
    // The fetch is started but not awaited, so the confirm button comes back without waiting for
    // it.
    if (refused) {
        // The host holds another order than the one drawn: show its own.
        [](ProviderContainer &c) -> QCoro::Task<void> {
            // The container arrives as a parameter, not a capture: the lambda object ends with
            // this statement while the coroutine may still be waiting, and a capture would end
            // with it. Errors are caught here because nobody awaits the task.
            try {
                co_await refreshHostTickets(c);
            } catch (...) {
                // The host's next push brings it as well.
                qCWarning(lcCheckout).noquote()
                    << "[settle] open orders not fetched after a refusal:"
                    << QString::fromStdString(errorText(std::current_exception()));
            }
        }(container);
    }
    // Makes the button usable for another try. If the order has left the table in the meantime,
    // the refresh in here starts the move to the floor instead.
    self->setBusy(false);
}

} // namespace station
