/*
 * Builds the screen of one table and keeps it in step with the providers it listens to. The
 * constructor lays the widgets out once, then subscribes and runs the first refresh; from then on
 * the labels are rewritten in place and just the batch cards are made and retired. A full refresh
 * reads the table and its ticket, fills the header and summary, and either shows the empty card or
 * hands the ticket to showBatches, which reconciles the cards on screen with the filtered view.
 * Journal changes take a shorter path that touches the confirming note alone. Button clicks leave
 * through the navigation object or the void handler, except the filter chips, which set the page's
 * own filter.
 */
#include "station/front/ui/TablePage.h"

#include "station/core/Errors.h"
#include "station/front/FrontLogging.h"
#include "station/session/StaffList.h"
#include "station/core/ClockProviders.h"
#include "station/core/Json.h"
#include "station/core/LiveTickets.h"
#include "station/front/FrontLocations.h"
#include "station/front/OpenSettles.h"
#include "station/front/SettleRoad.h"
#include "station/front/VoidRoad.h"
#include "station/widgets/CardScrollArea.h"
#include "station/widgets/Looks.h"
#include "station/widgets/Palette.h"
#include "station/widgets/PageHeader.h"
#include "station/widgets/PanelCard.h"
#include "station/widgets/PlainLabel.h"
#include "station/widgets/RetireWidget.h"
#include "station/widgets/StationTheme.h"
#include "station/front/ui/OfflineOrderBanner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <QLoggingCategory>
#include <algorithm>
#include <utility>

namespace station {

namespace {

QWidget *panelCard(const QString &name, QWidget *parent)
{
    return makePanelCard(name, parent);
}

// The time is converted to local before formatting; an absent time gives two dashes, so callers
// can pass an optional without checking it.
QString timeOrDashes(const std::optional<DateTime> &time)
{
    return time ? fromStd(formatHourMinute(time->toLocal())) : QStringLiteral("--");
}

// Gives the page's large buttons one height and cursor; the role decides the look. The object name
// is set apart from the visible text, so the text can change without changing the name. Placing
// and connecting the button is left to the caller.
QPushButton *actionButton(const QString &text, const QString &name, ButtonRole role, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setFixedHeight(48);
    button->setCursor(Qt::PointingHandCursor);
    setButtonRole(button, role);
    return button;
}

} // namespace

// The id and the callbacks are moved into members, so the body must use m_tableId: the tableId
// parameter has been moved from by then. An empty onVoid is allowed and makes the void button do
// nothing.
TablePage::TablePage(ProviderContainer &container, FrontNavigation navigation, QString tableId, VoidHandler onVoid,
                     QWidget *parent)
    : QWidget(parent), m_container(container), m_navigation(std::move(navigation)), m_tableId(std::move(tableId)),
      m_onVoid(std::move(onVoid))
{
    setObjectName(QStringLiteral("tablePage"));
    // A plain QWidget subclass needs this attribute for a style sheet background to be painted.
    setAttribute(Qt::WA_StyledBackground);
    setPanelLook(this, PanelLook::page);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    buildHeader(column);

    auto *body = new QHBoxLayout;
    body->setContentsMargins(16, 16, 16, 16);
    body->setSpacing(16);
    column->addLayout(body, 1);

    // Left column: banner over the ordered dishes.
    auto *left = new QVBoxLayout;
    left->setSpacing(12);
    m_banner = new OfflineOrderBanner(container, m_tableId, this);
    left->addWidget(m_banner);
    // The stretch factors give the dishes card the height the banner leaves, and the left column
    // the width beside the summary, which is fixed at 300.
    left->addWidget(buildOrderedDishesCard(), 1);
    body->addLayout(left, 1);
    body->addWidget(buildSummary());

    // This must stay after the builders: the label pointers have no initial value, and both the
    // listeners and the first refresh write through them.
    subscribeToProviders();
    refresh();
}

void TablePage::buildHeader(QVBoxLayout *column)
{
    PageHeader header =
        makePageHeader(this, QStringLiteral("tablePageHeader"), QStringLiteral("tableTitle"),
                       QStringLiteral("tableSubtitle"), QStringLiteral("返回桌台"));
    connect(header.back, &QToolButton::clicked, this, [this] { m_navigation.back(); });
    m_title = header.title;
    m_subtitle = header.subtitle;
    column->addWidget(header.widget);
    // Starts empty and hidden, and a hidden widget takes no room in the column, so the body sits
    // directly under the header until refreshConfirming has a note to show.
    m_confirming = plainLabel(QString(), QStringLiteral("journalConfirmingText"), this);
    setTextLook(m_confirming, TextLook::pendingNote);
    m_confirming->hide();
    column->addWidget(m_confirming);
}

QWidget *TablePage::buildOrderedDishesCard()
{
    QWidget *card = panelCard(QStringLiteral("orderedDishesCard"), this);
    auto *cardColumn = new QVBoxLayout(card);
    m_cardStack = new QStackedWidget(card);
    cardColumn->addWidget(m_cardStack);
    // The order of these two calls fixes the stack indexes that refresh switches between: 0 is the
    // empty note, 1 is the panel. Swapping them would show the wrong page.
    m_cardStack->addWidget(buildNoDishesYet(card));
    m_cardStack->addWidget(buildOrderedDishesPanel(card));
    return card;
}

QWidget *TablePage::buildNoDishesYet(QWidget *card)
{
    auto *empty = new QWidget(card);
    empty->setObjectName(QStringLiteral("emptyOrderedDishes"));
    auto *emptyColumn = new QVBoxLayout(empty);
    emptyColumn->addStretch();
    QLabel *emptyIcon = plainLabel(QStringLiteral("☰"), QStringLiteral("emptyIcon"), empty);
    emptyIcon->setAlignment(Qt::AlignCenter);
    setTextLook(emptyIcon, TextLook::emptyIcon);
    emptyColumn->addWidget(emptyIcon);
    QLabel *emptyText = plainLabel(QStringLiteral("还没有点菜"), QStringLiteral("emptyText"), empty);
    emptyText->setAlignment(Qt::AlignCenter);
    setTextLook(emptyText, TextLook::emptyMessage);
    emptyColumn->addWidget(emptyText);
    QPushButton *goOrder =
        actionButton(QStringLiteral("去点菜"), QStringLiteral("goOrderButton"), ButtonRole::primary, empty);
    // The table id is read from the member at click time, and the target is the same location the
    // add-dishes button of the summary opens.
    connect(goOrder, &QPushButton::clicked, this, [this] { m_navigation.pushTo(tableOrderLocation(m_tableId, true)); });
    emptyColumn->addWidget(goOrder, 0, Qt::AlignCenter);
    emptyColumn->addStretch();
    return empty;
}

QWidget *TablePage::buildOrderedDishesPanel(QWidget *card)
{
    auto *panel = new QWidget(card);
    panel->setObjectName(QStringLiteral("orderedDishesPanel"));
    auto *panelColumn = new QVBoxLayout(panel);
    panelColumn->addLayout(buildOrderedHeading(panel));
    panelColumn->addLayout(buildFilterChips(panel));

    m_batchList = new QWidget;
    m_batchLayout = new QVBoxLayout(m_batchList);
    m_batchLayout->setContentsMargins(0, 0, 4, 0);
    // The stretch goes in first and has to remain the last item. Cards and the no-match note are
    // inserted above it, so a short list stays at the top instead of spreading over the height.
    m_batchLayout->addStretch();
    m_batchScroll = makeCardScrollArea(QStringLiteral("batchList"), m_batchList, panel);
    panelColumn->addWidget(m_batchScroll, 1);
    return panel;
}

QHBoxLayout *TablePage::buildOrderedHeading(QWidget *panel)
{
    auto *headingRow = new QHBoxLayout;
    auto *headingColumn = new QVBoxLayout;
    QLabel *heading = plainLabel(QStringLiteral("已点菜品"), QStringLiteral("orderedHeading"), panel);
    setTextLook(heading, TextLook::sectionTitle);
    headingColumn->addWidget(heading);
    m_latest = plainLabel(QString(), QStringLiteral("latestAddText"), panel);
    setTextLook(m_latest, TextLook::caption);
    headingColumn->addWidget(m_latest);
    headingRow->addLayout(headingColumn, 1);
    auto *totalColumn = new QVBoxLayout;
    // The label marks this sum as provisional; refresh writes the same ticket subtotal here as
    // into the summary's subtotal and total.
    QLabel *provisional = plainLabel(QStringLiteral("合计（暂）"), QStringLiteral("panelTotalLabel"), panel);
    provisional->setAlignment(Qt::AlignRight);
    setTextLook(provisional, TextLook::caption);
    totalColumn->addWidget(provisional);
    m_panelTotal = plainLabel(QString(), QStringLiteral("panelTotal"), panel);
    m_panelTotal->setAlignment(Qt::AlignRight);
    setTextLook(m_panelTotal, TextLook::total);
    totalColumn->addWidget(m_panelTotal);
    headingRow->addLayout(totalColumn);
    return headingRow;
}

QHBoxLayout *TablePage::buildFilterChips(QWidget *panel)
{
    auto *chipRow = new QHBoxLayout;
    // The order here is a contract with showBatches, which matches m_chips by position to its own
    // lists of texts and filters. A chip added or moved here needs the same change in both lists
    // there.
    const std::pair<DishFilter, const char *> chips[] = {
        {DishFilter::all, "filterAllChip"}, {DishFilter::pending, "filterPendingChip"}, {DishFilter::printed, "filterPrintedChip"}};
    for (const auto &[filter, name] : chips) {
        auto *chip = new QPushButton(panel);
        chip->setObjectName(QString::fromLatin1(name));
        chip->setProperty("variant", QStringLiteral("chip"));
        chip->setCheckable(true);
        chip->setCursor(Qt::PointingHandCursor);
        // The init capture copies the filter value into the handler, since the structured binding
        // ends with this loop pass.
        connect(chip, &QPushButton::clicked, this, [this, f = filter] { setFilter(f); });
        chipRow->addWidget(chip);
        m_chips.push_back(chip);
    }
    chipRow->addStretch();
    return chipRow;
}

// Creates the value labels empty; refresh fills them. The stretch before the actions pushes the
// buttons to the bottom of the panel.
QWidget *TablePage::buildSummary()
{
    QWidget *summary = panelCard(QStringLiteral("tableSummaryPanel"), this);
    summary->setFixedWidth(300);
    auto *summaryColumn = new QVBoxLayout(summary);
    summaryColumn->setContentsMargins(16, 16, 16, 16);
    m_summaryTitle = plainLabel(QString(), QStringLiteral("summaryTitle"), summary);
    setTextLook(m_summaryTitle, TextLook::sectionTitle);
    summaryColumn->addWidget(m_summaryTitle);
    m_subtotal = summaryRow(summaryColumn, QStringLiteral("小计"), QStringLiteral("summarySubtotal"), summary);
    m_count = summaryRow(summaryColumn, QStringLiteral("已点"), QStringLiteral("summaryCount"), summary);
    m_guests = summaryRow(summaryColumn, QStringLiteral("人数"), QStringLiteral("summaryGuests"), summary);
    m_openedAt = summaryRow(summaryColumn, QStringLiteral("开台时间"), QStringLiteral("summaryOpenedAt"), summary);
    auto *totalRow = new QHBoxLayout;
    totalRow->addWidget(plainLabel(QStringLiteral("合计"), QStringLiteral("summaryTotalLabel"), summary));
    totalRow->addStretch();
    m_total = plainLabel(QString(), QStringLiteral("summaryTotal"), summary);
    setTextLook(m_total, TextLook::totalLarge);
    totalRow->addWidget(m_total);
    summaryColumn->addLayout(totalRow);
    summaryColumn->addStretch();
    addTableActions(summaryColumn, summary);
    return summary;
}

void TablePage::addTableActions(QVBoxLayout *column, QWidget *summary)
{
    QPushButton *add =
        actionButton(QStringLiteral("+ 加菜"), QStringLiteral("addDishesButton"), ButtonRole::secondary, summary);
    connect(add, &QPushButton::clicked, this, [this] { m_navigation.pushTo(tableOrderLocation(m_tableId, true)); });
    QPushButton *pay = actionButton(QStringLiteral("收款"), QStringLiteral("payButton"), ButtonRole::primary, summary);
    connect(pay, &QPushButton::clicked, this, [this] { m_navigation.pushTo(tableCheckoutLocation(m_tableId)); });
    QPushButton *voidButton =
        actionButton(QStringLiteral("撤单"), QStringLiteral("voidButton"), ButtonRole::destructive, summary);
    // The click is dropped while a void is running, so a second press cannot start the handler
    // again. The second test covers a page built without a handler, as calling an empty
    // std::function throws.
    connect(voidButton, &QPushButton::clicked, this, [this] {
        if (!m_voiding && m_onVoid)
            m_onVoid(*this);
    });
    for (QPushButton *b : {add, pay, voidButton})
        column->addWidget(b);
}

// Splits the listeners by cost. The table, the ticket and the staff list feed the texts and cards,
// so they run a full refresh; the two journal resolvers and the open settles affect just the
// confirming note. The callbacks capture this, and m_subscriptions is the last member declared, so
// it is destroyed before the page's other members.
void TablePage::subscribeToProviders()
{
    m_subscriptions.push_back(
        m_container.listen(tableByIdProvider(m_tableId), [this] { refresh(); }));
    m_subscriptions.push_back(
        m_container.listen(tableTicketProvider(m_tableId), [this] { refresh(); }));
    m_subscriptions.push_back(m_container.listen(staffListProvider, [this] { refresh(); }));
    m_subscriptions.push_back(
        m_container.listen(settleJournalResolverProvider, [this] { refreshConfirming(); }));
    m_subscriptions.push_back(
        m_container.listen(voidJournalResolverProvider, [this] { refreshConfirming(); }));
    m_subscriptions.push_back(
        m_container.listen(openSettlesProvider, [this] { refreshConfirming(); }));
}

// Adds a caption on the left, a value on the right and a one pixel divider below, and returns the
// value label for refresh to fill. The caption's object name is derived from the value's:
// summaryGuests gives summaryGuestsLabel.
QLabel *TablePage::summaryRow(QVBoxLayout *column, const QString &label, const QString &name, QWidget *parent)
{
    auto *row = new QHBoxLayout;
    QLabel *left = plainLabel(label, name + QStringLiteral("Label"), parent);
    setTextLook(left, TextLook::secondary);
    row->addWidget(left);
    row->addStretch();
    QLabel *value = plainLabel(QString(), name, parent);
    setTextLook(value, TextLook::strong);
    row->addWidget(value);
    column->addLayout(row);
    auto *divider = new QWidget(parent);
    divider->setFixedHeight(1);
    setPanelLook(divider, PanelLook::divider);
    column->addWidget(divider);
    return value;
}

// Refreshes even when the filter is unchanged, and that matters: the chips are checkable, so a
// click on the selected one unchecks it, and the refresh checks it again through showBatches.
void TablePage::setFilter(DishFilter filter)
{
    m_filter = filter;
    refresh();
}

// The flag itself gates the void button's click. The journal is read again on each change, so the
// note is brought up to date both when a void begins and when it ends.
void TablePage::setVoiding(bool voiding)
{
    m_voiding = voiding;
    refreshConfirming();
}

// Looks for a waiting void first and for a settle only if there is none, so a table with both
// shows the void note. If the journal cannot be read, the error is logged and text stays empty,
// which hides the note and lets the rest of the page go on.
void TablePage::refreshConfirming()
{
    std::optional<QString> text;
    try {
        if (awaitsHostConfirmation(m_container, journalKinds::kVoid, m_tableId))
            text = voidConfirmingNote();
        else if (awaitsHostConfirmation(m_container, journalKinds::kSettle, m_tableId))
            text = settleConfirmingNote();
    } catch (const std::exception &e) {
        // without the client database there is no journal to wait for
        qCWarning(lcTable).noquote()
            << "[table] journal not read:" << QString::fromStdString(errorText(e));
    }
    m_confirming->setVisible(text.has_value());
    m_confirming->setText(text.value_or(QString()));
}

// Rewrites the texts from the current provider values and keeps no state of its own, so it can run
// at any time after the page is built. It calls refreshConfirming itself, so its callers need not.
void TablePage::refresh()
{
    const std::optional<FloorTable> &table = m_container.read(tableByIdProvider(m_tableId));
    const std::optional<OpenTableOrder> ticket = m_container.read(tableTicketProvider(m_tableId));
    const CurrencyFormat &currency = m_container.read(currencyFormatProvider);
    // A table that is not found is titled by its id, so the page still says which table it is for.
    const QString name = table ? table->name : m_tableId;
    m_title->setText(name + QStringLiteral(" · 菜品列表"));
    m_summaryTitle->setText(name + QStringLiteral(" 桌台摘要"));
    refreshConfirming();
    m_subtitle->setText(ticket ? QStringLiteral("已开台 · %1人 · %2 开台")
                                     .arg(ticket->guests)
                                     .arg(fromStd(formatHourMinute(ticket->openedAt.toLocal())))
                               : QStringLiteral("空台"));

    // Amounts are whole cents until formatMoney. Without a ticket the sums, count and guests show
    // zero and the opening time shows dashes.
    const std::int64_t subtotal = ticket ? ticket->subtotalCents() : 0;
    const QString money = fromStd(formatMoney(currency, subtotal));
    m_subtotal->setText(money);
    m_total->setText(money);
    m_panelTotal->setText(money);
    m_count->setText(QStringLiteral("%1 份").arg(ticket ? ticket->itemCount() : 0));
    m_guests->setText(QString::number(ticket ? ticket->guests : 0));
    m_openedAt->setText(ticket ? timeOrDashes(ticket->openedAt) : QStringLiteral("--"));

    // An open ticket without lines gets the empty card too, though the header and summary still
    // show its guests and opening time. The early return leaves the old batch cards in their
    // hidden panel; the next showBatches compares them with the new view.
    if (!ticket || ticket->lines.empty()) {
        m_cardStack->setCurrentIndex(0);
        return;
    }
    m_cardStack->setCurrentIndex(1);
    showBatches(*ticket);
}

// Reconciles the list in four steps: chips and note, then reuse or creation of cards, then removal
// of leftovers, then ordering. Cards that stay the same are kept as widgets rather than rebuilt on
// each provider change.
void TablePage::showBatches(const OpenTableOrder &order)
{
    const OrderedDishesView view = orderedDishesView(order, m_filter, m_container.read(staffListProvider));
    const CurrencyFormat &currency = m_container.read(currencyFormatProvider);
    m_latest->setText(QStringLiteral("进行中 · 最近加单 ") + timeOrDashes(view.latestAddAt));

    const QString chipTexts[] = {QStringLiteral("全部 · %1").arg(view.counts.all),
                                 QStringLiteral("待厨打 · %1").arg(view.counts.pending),
                                 QStringLiteral("已厨打 · %1").arg(view.counts.printed)};
    const DishFilter filters[] = {DishFilter::all, DishFilter::pending, DishFilter::printed};
    for (std::size_t i = 0; i < m_chips.size(); ++i) {
        // Setting the checked state on each chip makes them exclusive, so m_filter decides which
        // one is lit and not the button's own toggling.
        const bool selected = filters[i] == m_filter;
        m_chips[i]->setText(chipTexts[i]);
        m_chips[i]->setChecked(selected);
    }

    // The note stands exactly while the filter leaves no card; it changes only when that does.
    const bool noteWanted = view.cards.empty();
    // Acts only when the wish and the presence of the note differ. The pointer doubles as the
    // flag, so it must be cleared when the note is retired. The note can take index 0 because it
    // is wanted only when there are no cards to place.
    if (noteWanted != (m_noMatch != nullptr)) {
        if (m_noMatch) {
            retireWidget(m_batchLayout, m_noMatch);
            m_noMatch = nullptr;
        } else {
            m_noMatch = plainLabel(QStringLiteral("没有符合条件的菜品"),
                                   QStringLiteral("noMatchingDishes"), m_batchList);
            m_noMatch->setAlignment(Qt::AlignCenter);
            setTextLook(m_noMatch, TextLook::emptyListNote);
            m_batchLayout->insertWidget(0, m_noMatch);
        }
    }
    // Compared before the stored value is overwritten. Cards hold formatted prices and the
    // currency is not part of the batch, so a change of currency has to rebuild each card even if
    // its batch is equal.
    const bool sameCurrency = currency == m_shownCurrency;
    m_shownCurrency = currency;
    std::vector<ShownBatch> next;
    for (const BatchCard &batch : view.cards) {
        const auto shown =
            std::find_if(m_shownBatches.begin(), m_shownBatches.end(), [&](const ShownBatch &s) {
                // Cards already taken over have a null pointer and are skipped, so one widget can
                // never be claimed by two entries.
                return s.card && s.batch.number == batch.number;
            });
        // The exchange moves the card to the new list and leaves null behind, which marks it as
        // kept. With batches 1, 2 and 3 shown and a view of 1 and a changed 3, card 1 moves over,
        // 3 gets a new card, and the old cards 2 and 3 keep their pointers.
        if (shown != m_shownBatches.end() && sameCurrency && shown->batch == batch)
            next.push_back({batch, std::exchange(shown->card, nullptr)});
        else
            next.push_back({batch, makeBatchCard(batch, currency)});
    }
    // Whatever still has a pointer is either gone from the view or replaced by a new card. This
    // has to come after the loop above, which decides what is kept.
    for (ShownBatch &gone : m_shownBatches)
        if (gone.card)
            retireWidget(m_batchLayout, gone.card);
    // In the order of the view, above the stretch.
    for (std::size_t i = 0; i < next.size(); ++i) {
        // A new card is not in the layout yet, so indexOf gives -1 and it is inserted. For a list
        // of cards 1, 2 turned into 2, 1, the first pass moves card 2 to index 0; card 1 is then
        // at index 1 already and is left alone.
        if (m_batchLayout->indexOf(next[i].card) == static_cast<int>(i))
            continue;
        m_batchLayout->removeWidget(next[i].card);
        m_batchLayout->insertWidget(static_cast<int>(i), next[i].card);
    }
    m_shownBatches = std::move(next);
}

// Builds a complete card as a child of the batch list but does not add it to the list's layout;
// showBatches does that. The card is never updated later, so anything it displays must come from
// the batch or the currency, the two things compared before reuse.
QWidget *TablePage::makeBatchCard(const BatchCard &batch, const CurrencyFormat &currency)
{
    QWidget *card = panelCard(QStringLiteral("orderBatchCard"), m_batchList);
    auto *cardColumn = new QVBoxLayout(card);
    cardColumn->setContentsMargins(0, 0, 0, 4);
    cardColumn->setSpacing(0);
    auto *band = new QWidget(card);
    band->setObjectName(QStringLiteral("batchBand"));
    setPanelLook(band, PanelLook::cardBand);
    auto *bandRow = new QHBoxLayout(band);
    bandRow->setContentsMargins(12, 6, 12, 6);
    bandRow->addWidget(plainLabel(
        QStringLiteral("第 %1 批 · %2").arg(batch.number).arg(timeOrDashes(batch.createdAt)),
        QStringLiteral("batchTitle"), band));
    bandRow->addStretch();
    bandRow->addWidget(plainLabel(batch.cashierLabel, QStringLiteral("batchCashier"), band));
    cardColumn->addWidget(band);
    bool first = true;
    for (const OrderLine &line : batch.lines) {
        // The divider goes before each line but the first, so three lines get two dividers and
        // none hangs at the end.
        if (!first) {
            auto *divider = new QWidget(card);
            divider->setFixedHeight(1);
            setPanelLook(divider, PanelLook::divider);
            cardColumn->addWidget(divider);
        }
        first = false;
        auto *row = new QWidget(card);
        row->setObjectName(QStringLiteral("orderBatchLine"));
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(12, 8, 12, 8);
        // The accent is chosen from the product id, not from the name or the position in the
        // batch.
        const QColor accent = dishAccentColor(dishAccentIndex(line.productId));
        QLabel *icon = plainLabel(QStringLiteral("菜"), QStringLiteral("dishIcon"), row);
        icon->setFixedSize(32, 32);
        icon->setAlignment(Qt::AlignCenter);
        setBadgeLook(icon, BadgeLook::icon, accent);
        rowLayout->addWidget(icon);
        auto *nameColumn = new QVBoxLayout;
        nameColumn->setSpacing(0);
        QLabel *dishName = plainLabel(line.name, QStringLiteral("dishName"), row);
        setTextLook(dishName, TextLook::strong);
        dishName->setMinimumWidth(40);
        // With the Ignored policy the layout disregards the width the name asks for, so a long
        // dish name cannot widen the row and push the quantity and the total aside. The minimum of
        // 40 keeps some of it in view.
        dishName->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        nameColumn->addWidget(dishName);
        QLabel *unit = plainLabel(QStringLiteral("单价 ") +
                                      fromStd(formatMoney(currency, line.unitPriceCents)),
                                  QStringLiteral("dishUnitPrice"), row);
        setTextLook(unit, TextLook::caption);
        nameColumn->addWidget(unit);
        rowLayout->addLayout(nameColumn, 1);
        rowLayout->addWidget(plainLabel(QStringLiteral("×%1").arg(line.quantity),
                                        QStringLiteral("dishQuantity"), row));
        auto *totalColumn = new QVBoxLayout;
        QLabel *lineTotal = plainLabel(fromStd(formatMoney(currency, line.amountCents())),
                                       QStringLiteral("dishLineTotal"), row);
        lineTotal->setAlignment(Qt::AlignRight);
        setTextLook(lineTotal, TextLook::bold);
        totalColumn->addWidget(lineTotal);
        // Only status 1 counts as printed here; any other value shows the pending chip.
        const bool printed = line.kitchenStatus == 1;
        const QColor chipColor = printed ? kTeal : kOrange;
        QLabel *chip = plainLabel(printed ? QStringLiteral("已厨打") : QStringLiteral("待厨打"),
                                  QStringLiteral("kitchenStatusChip"), row);
        setBadgeLook(chip, BadgeLook::status, chipColor);
        totalColumn->addWidget(chip, 0, Qt::AlignRight);
        rowLayout->addLayout(totalColumn);
        cardColumn->addWidget(row);
    }
    return card;
}

} // namespace station
