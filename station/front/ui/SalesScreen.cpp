/*
 * Shows the settled tickets: day figures and notices on top, a filtered list on the left, the
 * chosen ticket's detail on the right. The constructor builds the widgets, connects the controls,
 * then subscribes to the providers and fills everything once. From there the refresh methods read
 * the providers and write to the widgets, while tab, search and pay method live in m_state.
 * Changes to the book or to m_state end in refreshList(), which filters, sizes the amount column
 * and settles which ticket the detail shows.
 */
#include "station/front/ui/SalesScreen.h"

#include "station/core/Errors.h"
#include "station/core/ClockProviders.h"
#include "station/core/Json.h"
#include "station/fiscal/FiscalBacklog.h"
#include "station/fiscal/FiscalSettingsNotifier.h"
#include "station/front/FrontLogging.h"
#include "station/front/OpenSettles.h"
#include "station/front/SettleRoad.h"
#include "station/front/TicketBook.h"
#include "station/front/ui/SaleRowDelegate.h"
#include "station/front/ui/SalesListModel.h"
#include "station/front/ui/TicketDetailPanel.h"
#include "station/widgets/AmountLabel.h"
#include "station/widgets/Looks.h"
#include "station/widgets/PanelCard.h"
#include "station/widgets/Palette.h"
#include "station/widgets/PlainLabel.h"

#include <QAction>
#include <QActionGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include <QLoggingCategory>

namespace station {

namespace {

QWidget *salesCard(const QString &name, QWidget *parent)
{
    return makePanelCard(name, parent);
}

// A small label over a large bold value; returns the value label.
QLabel *statCard(QHBoxLayout *row, const QString &label, const QString &valueName, QWidget *parent)
{
    // The object names of the card and its caption grow from the value's name: todaySalesValue
    // gives todaySalesValueCard and todaySalesValueLabel. Renaming the value renames all three.
    QWidget *card = salesCard(valueName + QStringLiteral("Card"), parent);
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(16, 12, 16, 12);
    QLabel *small = plainLabel(label, valueName + QStringLiteral("Label"), card);
    setTextLook(small, TextLook::caption);
    QLabel *value = new AmountLabel(valueName, card);
    setTextLook(value, TextLook::figure);
    column->addWidget(small);
    column->addWidget(value);
    row->addWidget(card, 1);
    return value;
}

// A line of warning under the title, hidden until it has something to say.
QLabel *noticeLine(const QString &name, TextLook look, QVBoxLayout *column, QWidget *parent)
{
    QLabel *line = plainLabel(QString(), name, parent);
    setTextLook(line, look);
    line->setWordWrap(true);
    // A hidden widget takes no room in its layout, so a silent notice leaves no gap under the
    // title.
    line->hide();
    column->addWidget(line);
    return line;
}

// The lens is a circle around (7.25, 7.25) with radius 4.75, so its edge at the lower right lies
// near 10.6; the handle starts just outside it at 10.8. The pixmap is cleared first because a new
// QPixmap holds undefined pixels.
QPixmap searchIcon(const QColor &color)
{
    QPixmap pixmap(18, 18);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 1.8));
    p.drawEllipse(QRectF(2.5, 2.5, 9.5, 9.5));
    p.drawLine(QPointF(10.8, 10.8), QPointF(15.5, 15.5));
    return pixmap;
}

} // namespace

// The column heads, laid out as the rows below them.
class SaleListHeader : public QWidget
{
public:
    explicit SaleListHeader(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("saleListHeader"));
        setFixedHeight(36);
    }
    void setAmountWidth(int width)
    {
        // Each list refresh calls this, mostly with the width already in use; only a real change
        // costs a repaint.
        if (width == m_amountWidth)
            return;
        m_amountWidth = width;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), kBackground);
        QFont font = this->font();
        font.setPixelSize(12);
        p.setFont(font);
        p.setPen(kSecondary);
        // The same function and padding as in the rows' paint(), so heads and cells line up as
        // long as both are given the same amount width.
        const std::array<QRect, 6> cols = saleColumnRects(rect(), m_amountWidth);
        const char *heads[6] = {"单据", "时间", "桌台 / 客户", "方式", "金额", "状态"};
        for (std::size_t i = 0; i < cols.size(); ++i) {
            // Columns 4 and 5, amount and status, are right-aligned because the rows draw their
            // amount and badge against the right edge.
            const Qt::Alignment align = i >= 4 ? Qt::AlignRight : Qt::AlignLeft;
            p.drawText(cols[i], align | Qt::AlignVCenter, QString::fromUtf8(heads[i]));
        }
    }

private:
    int m_amountWidth = kSaleAmountColumnWidth;
};

namespace {

// Used both to measure the button and to label it, so the fixed width already includes the arrow.
QString payFaceText(const QString &label)
{
    return label + QStringLiteral("  ▾");
}

} // namespace

SalesScreen::SalesScreen(ProviderContainer &container, QWidget *parent)
    : QWidget(parent), m_container(container)
{
    setObjectName(QStringLiteral("salesScreen"));
    // A plain QWidget subclass paints no style sheet background without this attribute.
    setAttribute(Qt::WA_StyledBackground);
    setPanelLook(this, PanelLook::page);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(14);
    addTitleBlock(column);
    addFigures(column);
    auto *cards = new QHBoxLayout;
    cards->setSpacing(14);
    column->addLayout(cards, 1);
    cards->addWidget(buildListCard(), 1);
    cards->addWidget(buildDetailCard());
    // The widgets must all exist by now: connectControls() connects to them and followState()
    // writes to them at once.
    connectControls();
    followState();
}

// The three notices are created hidden, and the order here is their order on the page. Each has
// its own refresh method that sets the text and shows or hides the line.
void SalesScreen::addTitleBlock(QVBoxLayout *column)
{
    auto *titleColumn = new QVBoxLayout;
    titleColumn->setSpacing(2);
    QLabel *title = plainLabel(QStringLiteral("销售单据"), QStringLiteral("salesTitle"), this);
    setTextLook(title, TextLook::pageTitle);
    QLabel *subtitle =
        plainLabel(QStringLiteral("已结账的小票与发票"), QStringLiteral("salesSubtitle"), this);
    setTextLook(subtitle, TextLook::hint);
    titleColumn->addWidget(title);
    titleColumn->addWidget(subtitle);
    column->addLayout(titleColumn);
    m_ticketMissing =
        noticeLine(QStringLiteral("paymentNeedsTicketWarning"), TextLook::alert, column, this);
    m_fiscalBacklog =
        noticeLine(QStringLiteral("fiscalBacklogWarning"), TextLook::alert, column, this);
    m_settlesConfirming =
        noticeLine(QStringLiteral("settlesConfirmingText"), TextLook::warning, column, this);
}

void SalesScreen::addFigures(QVBoxLayout *column)
{
    auto *stats = new QHBoxLayout;
    stats->setSpacing(12);
    m_todaySales =
        statCard(stats, QStringLiteral("今日销售额"), QStringLiteral("todaySalesValue"), this);
    m_ticketCount =
        statCard(stats, QStringLiteral("已开单据"), QStringLiteral("ticketCountValue"), this);
    m_cardSales =
        statCard(stats, QStringLiteral("银行卡收款"), QStringLiteral("cardSalesValue"), this);
    column->addLayout(stats);
}

QWidget *SalesScreen::buildListCard()
{
    QWidget *listCard = salesCard(QStringLiteral("salesListCard"), this);
    auto *listColumn = new QVBoxLayout(listCard);
    // The rows end above the card's rounded bottom corners.
    listColumn->setContentsMargins(0, 12, 0, 12);
    listColumn->setSpacing(8);
    listColumn->addLayout(buildFilterBar(listCard));
    // Has to follow buildFilterBar(), which creates m_payFace: the menu takes that button as its
    // parent and sets its width.
    buildPayMethodMenu();
    listColumn->addLayout(buildTabs(listCard));
    listColumn->addLayout(buildTable(listCard), 1);
    return listCard;
}

QHBoxLayout *SalesScreen::buildFilterBar(QWidget *listCard)
{
    auto *filterBar = new QHBoxLayout;
    filterBar->setContentsMargins(16, 0, 16, 0);
    m_search = new QLineEdit(listCard);
    m_search->setObjectName(QStringLiteral("searchField"));
    m_search->setPlaceholderText(QStringLiteral("按单号、桌台或客户搜索"));
    // The magnifier only marks the field: it takes no tap.
    QIcon magnifier(searchIcon(kSecondary));
    // The action is disabled, and Qt would grey the icon for that state by itself; giving the same
    // pixmap for Disabled keeps the intended colour.
    magnifier.addPixmap(searchIcon(kSecondary), QIcon::Disabled);
    m_search->addAction(magnifier, QLineEdit::LeadingPosition)->setEnabled(false);
    filterBar->addWidget(m_search, 1);
    m_payFace = new QToolButton(listCard);
    m_payFace->setObjectName(QStringLiteral("payMethodFilterFace"));
    m_payFace->setCursor(Qt::PointingHandCursor);
    m_payFace->setProperty("variant", QStringLiteral("dropdown"));
    filterBar->addWidget(m_payFace);
    return filterBar;
}

// Fills the menu with one checkable action per choice; the group makes them exclusive.
// setPayMethodFilter() finds an action by its position, so the order of the entries here and the
// index it computes must change together.
void SalesScreen::buildPayMethodMenu()
{
    m_menu = new QMenu(m_payFace);
    m_menu->setObjectName(QStringLiteral("payMethodMenu"));
    auto *group = new QActionGroup(m_menu);
    const std::pair<const char *, std::optional<SalePayMethod>> entries[] = {
        {"全部支付方式", std::nullopt},
        {"现金", SalePayMethod::cash},
        {"银行卡", SalePayMethod::card}};
    for (const auto &[label, method] : entries) {
        QAction *action = m_menu->addAction(QString::fromUtf8(label));
        action->setCheckable(true);
        action->setChecked(!method);
        group->addAction(action);
        // The lambda outlives the local entries that method refers into, so it holds a copy of its
        // own.
        const std::optional<SalePayMethod> chosen = method;
        connect(action, &QAction::triggered, this, [this, chosen] { setPayMethodFilter(chosen); });
    }
    // As wide as its widest label, whichever is chosen: the search field beside it stays put.
    int faceWidth = 0;
    // Each label is put on the button in turn to read its size hint, which leaves the last one
    // standing. The first setPayMethodFilter() call in followState() replaces it with the label of
    // the active choice.
    for (const auto &entry : entries) {
        m_payFace->setText(payFaceText(QString::fromUtf8(entry.first)));
        faceWidth = std::max(faceWidth, m_payFace->sizeHint().width());
    }
    m_payFace->setFixedWidth(faceWidth);
}

// The tabs get no text here: refreshTabs() writes it, because the labels carry counts from the
// book.
QHBoxLayout *SalesScreen::buildTabs(QWidget *listCard)
{
    auto *tabs = new QHBoxLayout;
    tabs->setContentsMargins(16, 0, 16, 0);
    m_allTab = new QPushButton(listCard);
    m_allTab->setObjectName(QStringLiteral("allTab"));
    m_paidTab = new QPushButton(listCard);
    m_paidTab->setObjectName(QStringLiteral("paidTab"));
    for (QPushButton *tab : {m_allTab, m_paidTab}) {
        tab->setProperty("variant", QStringLiteral("chip"));
        tab->setCheckable(true);
        tab->setCursor(Qt::PointingHandCursor);
        tabs->addWidget(tab);
    }
    tabs->addStretch();
    return tabs;
}

QVBoxLayout *SalesScreen::buildTable(QWidget *listCard)
{
    // The column heads sit right on the first row.
    auto *table = new QVBoxLayout;
    table->setSpacing(0);
    m_header = new SaleListHeader(listCard);
    table->addWidget(m_header);

    m_listStack = new QStackedWidget(listCard);
    m_model = new SalesListModel(this);
    m_list = new QListView(m_listStack);
    m_list->setObjectName(QStringLiteral("salesList"));
    m_list->setModel(m_model);
    // setItemDelegate() does not take ownership; the list, passed as parent, deletes the delegate.
    m_delegate = new SaleRowDelegate(m_list);
    m_list->setItemDelegate(m_delegate);
    // Holds because the delegate gives each row the same height. Rows of differing heights would
    // need this switched off.
    m_list->setUniformItemSizes(true);
    m_list->setFrameShape(QFrame::NoFrame);
    // The view keeps no selection of its own. The highlighted row is the model's selected id,
    // which the delegate asks for while painting, so the highlight and the detail panel follow one
    // source.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Page 0 is the list and page 1 the empty text; refreshList() switches by these numbers.
    m_listStack->addWidget(m_list);
    QLabel *empty =
        plainLabel(QStringLiteral("暂无销售单据"), QStringLiteral("salesEmptyText"), m_listStack);
    empty->setAlignment(Qt::AlignCenter);
    setTextLook(empty, TextLook::secondaryBody);
    m_listStack->addWidget(empty);
    table->addWidget(m_listStack, 1);
    return table;
}

QWidget *SalesScreen::buildDetailCard()
{
    QWidget *detailCard = salesCard(QStringLiteral("salesDetailCard"), this);
    detailCard->setFixedWidth(340);
    auto *detailColumn = new QVBoxLayout(detailCard);
    detailColumn->setContentsMargins(0, 0, 0, 0);
    m_detailStack = new QStackedWidget(detailCard);
    QLabel *placeholder = plainLabel(QStringLiteral("选择左侧单据查看明细"),
                                     QStringLiteral("detailPlaceholder"), m_detailStack);
    placeholder->setAlignment(Qt::AlignCenter);
    setTextLook(placeholder, TextLook::secondaryBody);
    // Added first so that it is page 0, the one refreshSelection() returns to when there is no
    // ticket to show.
    m_detailStack->addWidget(placeholder);
    m_detail = new TicketDetailPanel(m_container, m_detailStack);
    m_detailStack->addWidget(m_detail);
    detailColumn->addWidget(m_detailStack);
    return detailCard;
}

void SalesScreen::connectControls()
{
    // popup(), not exec(): the menu's answer arrives through its actions.
    connect(m_payFace, &QToolButton::clicked, this,
            [this] { m_menu->popup(m_payFace->mapToGlobal(QPoint(0, m_payFace->height()))); });
    connect(m_allTab, &QPushButton::clicked, this, [this] { setTab(SaleTab::all); });
    connect(m_paidTab, &QPushButton::clicked, this, [this] { setTab(SaleTab::paid); });
    // A click only writes the id to the provider. Highlight and detail change when the
    // selectedTicketProvider subscription runs refreshSelection(), the same way as for a selection
    // made elsewhere.
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex &index) {
        m_container.notifier(selectedTicketIdProvider).select(m_model->ticketAt(index.row()).id);
    });
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_state.search = text;
        refreshList();
    });
}

void SalesScreen::followState()
{
    // Set before the first refreshList(), because the model formats the widest amount with it and
    // the delegate prints each total with it.
    m_model->setCurrencyFormat(m_container.read(currencyFormatProvider));
    m_subscriptions.push_back(m_container.listen(ticketBookProvider, [this] { refreshBook(); }));
    m_subscriptions.push_back(
        m_container.listen(selectedTicketProvider, [this] { refreshSelection(); }));
    // The figures count today's sales, so they depend on the time as well as on the book: past
    // midnight the same tickets give other sums.
    m_subscriptions.push_back(m_container.listen(clockProvider, [this] { refreshFigures(); }));
    m_subscriptions.push_back(
        m_container.listen(fiscalBacklogProvider, [this] { refreshFiscalBacklog(); }));
    // The backlog notice is built from the backlog and the settings together, so a change in
    // either one rebuilds it.
    m_subscriptions.push_back(
        m_container.listen(fiscalSettingsProvider, [this] { refreshFiscalBacklog(); }));
    m_subscriptions.push_back(
        m_container.listen(openSettlesProvider, [this] { refreshOpenSettles(); }));
    // The subscriptions report later changes; these calls put the current values on the screen.
    // The filter comes before the book, so the book's first listing already uses it.
    refreshOpenSettles();
    setPayMethodFilter(std::nullopt);
    refreshBook();
    refreshSelection();
    refreshFiscalBacklog();
}

void SalesScreen::setTab(SaleTab tab)
{
    m_state.tab = tab;
    refreshTabs();
    refreshList();
}

void SalesScreen::setPayMethodFilter(std::optional<SalePayMethod> method)
{
    m_state.payMethodFilter = method;
    m_payFace->setText(payFaceText(method ? salePayMethodLabel(*method) : QStringLiteral("全部支付方式")));
    const QList<QAction *> actions = m_menu->actions();
    // Positions in the menu as buildPayMethodMenu() added them: no filter is 0, cash 1, card 2. A
    // further pay method would land on 2 as well until this line knows it.
    const int current = !method ? 0 : *method == SalePayMethod::cash ? 1 : 2;
    if (current < actions.size())
        actions[current]->setChecked(true);
    // setChecked() above does not come back into this method, because the actions are connected by
    // triggered(), which only a user's choice or trigger() emits.
    refreshList();
}

// The model gets the new list first, since refreshList() filters, counts and measures what the
// model holds.
void SalesScreen::refreshBook()
{
    m_model->setTickets(m_container.read(ticketBookProvider));
    refreshFigures();
    refreshTabs();
    refreshList();
}

void SalesScreen::refreshFigures()
{
    const SaleTicketList &tickets = m_container.read(ticketBookProvider);
    const SalesDayFigures figures =
        salesDayFigures(tickets, m_container.read(clockSourceProvider)->now());
    const CurrencyFormat &format = m_container.read(currencyFormatProvider);
    m_todaySales->setText(fromStd(formatMoney(format, figures.paidCents)));
    m_ticketCount->setText(QString::number(figures.ticketCount));
    m_cardSales->setText(fromStd(formatMoney(format, figures.cardCents)));
    // The unconfirmed settles have no subscription of their own here, so they are counted again
    // whenever the figures are, on a change of the book or the clock.
    refreshTicketMissing();
}

void SalesScreen::refreshTicketMissing()
{
    std::size_t count = 0;
    try {
        // When this throws, count stays 0 and the notice is hidden; the rest of the screen carries
        // on.
        count = settlesPastHostLog(m_container).size();
    } catch (const std::exception &e) {
        // a closed database shows no warning; the journal's own roads report it
        qCWarning(lcSales).noquote()
            << "[sales] open settles not read:" << QString::fromStdString(errorText(e));
    }
    m_ticketMissing->setVisible(count > 0);
    if (count > 0)
        m_ticketMissing->setText(
            QStringLiteral("有 %1 笔已收款的结账未能确认，尚无小票：请核对后补开小票").arg(count));
}

void SalesScreen::refreshFiscalBacklog()
{
    const FiscalSettings settings = m_container.read(fiscalSettingsProvider);
    // With the plugin inactive the text stays empty, and an empty text is what hides the line.
    const QString text = settings.pluginActive()
                             ? fiscalBacklogText(m_container.read(fiscalBacklogProvider), settings)
                             : QString();
    m_fiscalBacklog->setText(text);
    m_fiscalBacklog->setVisible(!text.isEmpty());
}

void SalesScreen::refreshOpenSettles()
{
    const QString text = openSettlesSalesText(m_container.read(openSettlesProvider));
    m_settlesConfirming->setText(text);
    m_settlesConfirming->setVisible(!text.isEmpty());
}

void SalesScreen::refreshTabs()
{
    const SaleTicketList &tickets = m_container.read(ticketBookProvider);
    // The counts are taken from the whole book, so typing in the search or picking a pay method
    // does not change the numbers on the tabs.
    m_allTab->setText(saleTabLabel(SaleTab::all, saleTabCount(SaleTab::all, tickets)));
    m_paidTab->setText(saleTabLabel(SaleTab::paid, saleTabCount(SaleTab::paid, tickets)));
    // The tabs are checkable without a button group, so a click on the active one unchecks it.
    // Setting both from m_state puts that right and unchecks the other tab after a switch.
    m_allTab->setChecked(m_state.tab == SaleTab::all);
    m_paidTab->setChecked(m_state.tab == SaleTab::paid);
}

// Brings the list in line with m_state. The model must refilter first: the page shown, the amount
// width and the selection are all taken from the rows that remain.
void SalesScreen::refreshList()
{
    m_model->setState(m_state);
    m_listStack->setCurrentIndex(m_model->rowCount() == 0 ? 1 : 0);
    // The amount column as wide as the widest amount listed, the heads above it too.
    const int amountWidth = saleAmountColumnWidth(m_list->font(), m_model->widestTotalText());
    m_delegate->setAmountWidth(amountWidth);
    m_header->setAmountWidth(amountWidth);
    // The delegate's setter only stores the number and repaints nothing, so the rows have to be
    // redrawn here.
    m_list->viewport()->update();
    // The rows may have changed under the selection, so the ticket in the detail is chosen anew.
    refreshSelection();
}

void SalesScreen::refreshSelection()
{
    // The detail shows a ticket the list shows: when the tab, the search or the filter hides
    // the selected one, the first one listed, and none when the list is empty.
    std::optional<SaleTicket> selected = m_container.read(selectedTicketProvider);
    // The fallback to the first row stays local and is not written to the provider. If ticket B is
    // selected and a search hides it, the detail shows the first match; clearing the search brings
    // B back. With nothing selected in the provider there is no fallback, and the placeholder
    // shows.
    if (selected && !m_model->listsTicket(selected->id))
        selected = m_model->rowCount() > 0 ? std::optional<SaleTicket>(m_model->ticketAt(0))
                                           : std::nullopt;
    m_model->setSelectedId(selected ? std::optional<QString>(selected->id) : std::nullopt);
    if (selected) {
        m_detail->setTicket(*selected);
        m_detailStack->setCurrentWidget(m_detail);
    } else {
        m_detailStack->setCurrentIndex(0);
    }
}

} // namespace station
