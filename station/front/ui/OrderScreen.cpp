/*
 * Lets a person pick dishes by category into a table's cart and send the cart as an order. The
 * cart, catalog and ticket live in providers: a tap calls a notifier, the change comes back
 * through a subscription, and a refresh method copies the new state into the models and labels.
 * Taps in the lists act only after the view's event, because those refreshes reset the very models
 * the views are using. Sending is a coroutine that can outlast the screen, so it works on its own
 * copies and checks that the screen still exists before touching it.
 */
#include "station/front/ui/OrderScreen.h"

#include "station/core/Catalog.h"
#include "station/core/ClockProviders.h"
#include "station/core/Errors.h"
#include "station/core/Json.h"
#include "station/core/LiveTickets.h"
#include "station/front/CartLines.h"
#include "station/front/FrontLocations.h"
#include "station/front/OrderSubmission.h"
#include "station/widgets/FingerSize.h"
#include "station/widgets/Looks.h"
#include "station/widgets/Snackbar.h"
#include "station/widgets/PageHeader.h"
#include "station/widgets/PlainLabel.h"
#include "station/widgets/StationTheme.h"
#include "station/front/ui/OrderDelegates.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace station {

namespace {

QListView *makeListView(const QString &name, QWidget *parent)
{
    auto *view = new QListView(parent);
    view->setObjectName(name);
    view->setFrameShape(QFrame::NoFrame);
    // The chosen category is kept in a provider and painted by the delegate, so the view needs no
    // selection of its own.
    view->setSelectionMode(QAbstractItemView::NoSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Lets the view follow the pointer with no button pressed, which the dish cards need for their
    // hover colour.
    view->setMouseTracking(true);
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view->setUniformItemSizes(false);
    return view;
}

// Tiles in rows that wrap at the view's width, on the ground of the page.
QListView *makeTileView(const QString &name, int spacing, QWidget *parent)
{
    QListView *view = makeListView(name, parent);
    // Set before the other layout properties, because switching the view mode brings its own
    // defaults for flow, wrapping and movement.
    view->setViewMode(QListView::IconMode);
    view->setFlow(QListView::LeftToRight);
    view->setWrapping(true);
    // Lays the tiles out again when the view is resized; by default the first layout would stay.
    view->setResizeMode(QListView::Adjust);
    // Icon mode would otherwise let the tiles be dragged about.
    view->setMovement(QListView::Static);
    view->setSpacing(spacing);
    setPanelLook(view, PanelLook::transparentList);
    return view;
}

QLabel *greyText(const QString &text, const QString &name, QWidget *parent)
{
    QLabel *label = plainLabel(text, name, parent);
    label->setAlignment(Qt::AlignCenter);
    setTextLook(label, TextLook::secondaryBody);
    return label;
}

} // namespace

// Builds first, then subscribes, then fills: the refresh methods write to widgets and delegates
// without checking them. The three calls at the end give the first contents.
OrderScreen::OrderScreen(ProviderContainer &container, FrontNavigation navigation, QString tableId, bool fromDishes,
                         QWidget *parent)
    : QWidget(parent), m_container(container), m_navigation(std::move(navigation)), m_tableId(std::move(tableId)),
      m_fromDishes(fromDishes)
{
    setObjectName(QStringLiteral("orderScreen"));
    setAttribute(Qt::WA_StyledBackground);
    setPanelLook(this, PanelLook::page);
    const CurrencyFormat currency = container.read(currencyFormatProvider);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildHeader());

    auto *body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    column->addLayout(body, 1);

    // Categories over dishes.
    auto *left = new QVBoxLayout;
    left->setContentsMargins(16, 12, 16, 0);
    left->setSpacing(12);
    left->addWidget(buildCategoryBar());
    left->addWidget(buildDishGrid(currency), 1);
    body->addLayout(left, 1);
    body->addWidget(buildCartPanel(currency));

    subscribeToProviders();
    refreshHeader();
    refreshCatalog();
    refreshCart();
}

QWidget *OrderScreen::buildHeader()
{
    PageHeader header =
        makePageHeader(this, QStringLiteral("orderScreenHeader"), QStringLiteral("orderTitle"),
                       QStringLiteral("orderSubtitle"),
                       m_fromDishes ? QStringLiteral("返回菜品列表") : QStringLiteral("返回桌台"));
    m_back = header.back;
    connect(m_back, &QToolButton::clicked, this, [this] { m_navigation.back(); });
    m_title = header.title;
    m_subtitle = header.subtitle;
    return header.widget;
}

QWidget *OrderScreen::buildCategoryBar()
{
    // Page 0 is the text for an empty list and page 1 the list; refreshCatalog() chooses by these
    // numbers, so the order of adding counts. The dish and cart stacks follow the same rule.
    m_categoryStack = new QStackedWidget(this);
    m_categoryStack->addWidget(greyText(QStringLiteral("暂无分类"), QStringLiteral("noCategoryText"), this));
    m_categories = makeTileView(QStringLiteral("categoryList"), 4, this);
    m_categories->setModel(&m_categoryModel);
    m_categoryDelegate = new CategoryChipDelegate(m_categoryModel, this);
    m_categories->setItemDelegate(m_categoryDelegate);
    connect(m_categories, &QListView::clicked, this, [this](const QModelIndex &index) {
        // Copied now, since the model may hold other rows by the time the timer fires. Selecting
        // right here would make refreshCatalog() reset the model inside the view's click.
        const QString id = m_categoryModel.valueAt(index.row()).id;
        QTimer::singleShot(0, this, [this, id] { m_container.notifier(selectedCategoryIdProvider).select(id); });
    });
    // The chips wrap differently at another width, so the filter watches the viewport to fit the
    // bar's height.
    m_categories->viewport()->installEventFilter(this);
    m_categoryStack->addWidget(m_categories);
    return m_categoryStack;
}

QWidget *OrderScreen::buildDishGrid(const CurrencyFormat &currency)
{
    m_dishStack = new QStackedWidget(this);
    m_dishStack->addWidget(greyText(QStringLiteral("该分类暂无商品"), QStringLiteral("noDishText"), this));
    m_dishes = makeTileView(QStringLiteral("dishGrid"), 6, this);
    // Every card has the size the delegate was given, so the view can measure one and use it for
    // all.
    m_dishes->setUniformItemSizes(true);
    m_dishes->setModel(&m_dishModel);
    m_dishDelegate = new DishCardDelegate(m_dishModel, this);
    m_dishDelegate->setCurrency(currency);
    m_dishes->setItemDelegate(m_dishDelegate);
    // Every tap adds a portion: the second tap of a double-click comes as a double-click, not
    // as a click.
    const auto addDish = [this](const QModelIndex &index) {
        // The whole dish is copied, so the portion added is of the dish that was tapped even if
        // the list changes before the timer fires.
        const MenuProduct dish = m_dishModel.valueAt(index.row());
        QTimer::singleShot(0, this, [this, dish] {
            // A returned text is the reason for a refusal and is shown above the total; no value
            // means there is nothing to report.
            if (std::optional<std::string> refused =
                    m_container.notifier(cartLinesProvider).addDishToCart(m_tableId, dish))
                setError(fromStd(*refused));
        });
    };
    connect(m_dishes, &QListView::clicked, this, addDish);
    connect(m_dishes, &QListView::doubleClicked, this, addDish);
    m_dishes->viewport()->installEventFilter(this);
    m_dishStack->addWidget(m_dishes);
    return m_dishStack;
}

QWidget *OrderScreen::buildCartPanel(const CurrencyFormat &currency)
{
    auto *panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("orderCartPanel"));
    panel->setAttribute(Qt::WA_StyledBackground);
    setPanelLook(panel, PanelLook::sidePanel);
    panel->setFixedWidth(320);
    auto *cartColumn = new QVBoxLayout(panel);
    cartColumn->setContentsMargins(16, 16, 16, 16);
    cartColumn->setSpacing(10);
    m_cartTitle = plainLabel(QString(), QStringLiteral("cartTitle"), panel);
    setTextLook(m_cartTitle, TextLook::sectionTitle);
    cartColumn->addWidget(m_cartTitle);
    cartColumn->addWidget(buildCartList(panel, currency), 1);
    m_error = plainLabel(QString(), QStringLiteral("cartError"), panel);
    m_error->setWordWrap(true);
    setTextLook(m_error, TextLook::errorSmall);
    // Hidden until setError() gets a text, so an empty line takes no room in the panel.
    m_error->hide();
    cartColumn->addWidget(m_error);
    auto *totalRow = new QHBoxLayout;
    totalRow->addWidget(plainLabel(QStringLiteral("合计"), QStringLiteral("cartTotalLabel"), panel));
    totalRow->addStretch();
    m_total = plainLabel(QString(), QStringLiteral("cartTotal"), panel);
    setTextLook(m_total, TextLook::cartTotal);
    m_total->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_total->setMinimumWidth(180);
    totalRow->addWidget(m_total);
    cartColumn->addLayout(totalRow);
    m_send = new QPushButton(panel);
    m_send->setObjectName(QStringLiteral("sendButton"));
    m_send->setMinimumHeight(48);
    setButtonRole(m_send, ButtonRole::primary);
    // The task is not kept. The coroutine runs inside the click up to its first wait, so the
    // button is already disabled when the click returns.
    connect(m_send, &QPushButton::clicked, this, [this] { onSendOrderPressed(); });
    cartColumn->addWidget(m_send);
    return panel;
}

QWidget *OrderScreen::buildCartList(QWidget *panel, const CurrencyFormat &currency)
{
    m_cartStack = new QStackedWidget(panel);
    m_cartStack->addWidget(greyText(QStringLiteral("点选上方分类后的菜品加入"),
                                    QStringLiteral("cartEmptyText"), panel));
    m_cart = makeListView(QStringLiteral("cartList"), panel);
    m_cart->setModel(&m_cartModel);
    m_cartDelegate = new CartLineDelegate(m_cartModel, this);
    m_cartDelegate->setCurrency(currency);
    m_cartDelegate->setQuantityHandler([this](const QString &productId, std::int64_t quantity) {
        // After the view's event: the change resets the model the view is handling.
        QTimer::singleShot(0, this, [this, productId, quantity] {
            // Checked again here, as sending may have begun between the tap and this call. The
            // order goes out with the lines as they were, and a later change would be lost when
            // the cart is cleared.
            if (m_submitting)
                return;
            if (std::optional<std::string> refused =
                    m_container.notifier(cartLinesProvider)
                        .setCartLineQuantity(m_tableId, productId, quantity))
                setError(fromStd(*refused));
        });
    });
    m_cart->setItemDelegate(m_cartDelegate);
    m_cartStack->addWidget(m_cart);
    return m_cartStack;
}

void OrderScreen::subscribeToProviders()
{
    m_subscriptions.push_back(m_container.listen(categoriesProvider, [this] { refreshCatalog(); }));
    // Listens to the chosen id, while refreshCatalog() reads the category and dishes that follow
    // from it.
    m_subscriptions.push_back(
        m_container.listen(selectedCategoryIdProvider, [this] { refreshCatalog(); }));
    m_subscriptions.push_back(m_container.listen(productsProvider, [this] { refreshCatalog(); }));
    // A message about the cart as it was (an empty cart, a refused send) is stale once it changes.
    m_subscriptions.push_back(m_container.listen(tableCartLinesProvider(m_tableId), [this] {
        setError(QString());
        refreshCart();
    }));
    // Whether the table has an open ticket decides the title as well as the wording of the cart
    // and its button, so both parts are refreshed.
    m_subscriptions.push_back(m_container.listen(tableTicketProvider(m_tableId), [this] {
        refreshHeader();
        refreshCart();
    }));
    m_subscriptions.push_back(
        m_container.listen(tableByIdProvider(m_tableId), [this] { refreshHeader(); }));
}

// Asks isHidden(), not isVisible(): the latter is also false while the screen itself is not shown,
// and would then hide a message that is set.
QString OrderScreen::errorText() const
{
    return m_error->isHidden() ? QString() : m_error->text();
}

void OrderScreen::refreshHeader()
{
    const std::optional<FloorTable> &table = m_container.read(tableByIdProvider(m_tableId));
    const std::optional<OpenTableOrder> &ticket = m_container.read(tableTicketProvider(m_tableId));
    // A table that can't be found is shown by its id, so the title is never without a name.
    const QString name = table ? table->name : m_tableId;
    m_title->setText(name + (ticket ? QStringLiteral(" · 加菜") : QStringLiteral(" · 点菜开台")));
    m_subtitle->setText(ticket ? QStringLiteral("已开台 · %1人").arg(ticket->guests) : QStringLiteral("空台，落单时自动开台"));
}

void OrderScreen::refreshCatalog()
{
    const std::vector<MenuCategory> &categories = m_container.read(categoriesProvider);
    const std::optional<MenuCategory> &selected = m_container.read(selectedCategoryProvider);
    // The order matters: updateCategoryBarHeight() below measures the rows of the model, so the
    // new values have to be in it first.
    m_categoryModel.setValues(categories);
    m_categoryDelegate->setSelectedId(selected ? std::optional<QString>(selected->id) : std::nullopt);
    // The delegate only stores the selected id, so the chips are repainted explicitly.
    m_categories->viewport()->update();
    m_categoryStack->setCurrentIndex(categories.empty() ? 0 : 1);
    updateCategoryBarHeight();
    const std::vector<MenuProduct> &dishes = m_container.read(categoryProductsProvider);
    const std::optional<QString> shownCategory = selected ? std::optional<QString>(selected->id) : std::nullopt;
    m_dishModel.setValues(dishes);
    // Another category's dishes start at their first row.
    if (shownCategory != m_shownCategory)
        m_dishes->scrollToTop();
    // Remembered for the next refresh: new data for the same category then leaves the scroll
    // position alone. Two refreshes without any category also count as the same.
    m_shownCategory = shownCategory;
    m_dishStack->setCurrentIndex(dishes.empty() ? 0 : 1);
}

// Runs on cart and ticket changes and at the end of a submission, and always rebuilds the list,
// title and total from the providers.
void OrderScreen::refreshCart()
{
    const bool hasTicket = m_container.read(tableTicketProvider(m_tableId)).has_value();
    const std::vector<OrderLine> &lines = m_container.read(tableCartLinesProvider(m_tableId));
    m_cartModel.setValues(lines);
    m_cartStack->setCurrentIndex(lines.empty() ? 0 : 1);
    m_cartTitle->setText(hasTicket ? QStringLiteral("本次加菜") : QStringLiteral("待落单"));
    m_total->setText(fromStd(formatMoney(m_container.read(currencyFormatProvider), cartTotalCents(lines))));
    // While sending, the button keeps its progress text even if the cart or ticket changes;
    // setSubmitting(false) calls this method again to bring the normal text back.
    if (!m_submitting)
        m_send->setText(hasTicket ? QStringLiteral("加菜落单") : QStringLiteral("开台并落单"));
}

void OrderScreen::setSubmitting(bool submitting)
{
    // Set before anything else, since refreshCart() below leaves the button's text alone while the
    // flag is true.
    m_submitting = submitting;
    m_send->setEnabled(!submitting);
    m_cartDelegate->setEnabled(!submitting);
    // The circles are drawn by the delegate, so only a repaint shows them greyed or active again.
    m_cart->viewport()->update();
    if (submitting)
        m_send->setText(QStringLiteral("提交中…"));
    else
        refreshCart();
}

// An empty text clears the message and hides the label.
void OrderScreen::setError(const QString &text)
{
    m_error->setText(text);
    m_error->setVisible(!text.isEmpty());
}

bool OrderScreen::eventFilter(QObject *watched, QEvent *event)
{
    // Events can come while the screen is still being built.
    if (event->type() == QEvent::Resize) {
        // The viewport already has its new size when the event arrives, so its width can be read
        // here. The event is still passed on afterwards.
        if (m_dishes && watched == m_dishes->viewport())
            updateDishGridSize();
        else if (m_categories && watched == m_categories->viewport())
            updateCategoryBarHeight();
    }
    return QWidget::eventFilter(watched, event);
}

void OrderScreen::updateCategoryBarHeight()
{
    const int rows = m_categoryModel.rowCount();
    if (rows == 0) {
        // No chips to measure: a fixed height leaves room for the text shown instead.
        m_categoryStack->setFixedHeight(56);
        return;
    }
    // As high as the rows of chips at the present width, up to two and a glimpse of the
    // third; more rows scroll inside.
    m_categories->doItemsLayout();
    // Takes the lowest edge of all chips. The 1 is added because bottom() of a QRect is its last
    // pixel, not the one after it.
    int bottom = 0;
    for (int row = 0; row < rows; ++row)
        bottom = std::max(bottom, m_categories->visualRect(m_categoryModel.index(row, 0)).bottom() + 1);
    // The rectangles are relative to the scrolled viewport, so the scroll position is added to get
    // the height of the whole content.
    const int content = bottom + m_categories->verticalScrollBar()->value() + m_categories->spacing();
    // With the bar's spacing of 4 this is twice the finger size plus 24 pixels.
    const int twoRows = 2 * (kFingerSize + 3 * m_categories->spacing());
    const int height = std::min(twoRows, content + 2 * m_categories->frameWidth());
    // A new height resizes the viewport and so leads back here through eventFilter(). While the
    // width stays the same the result does too, and setting an equal height changes nothing, which
    // ends the round.
    m_categoryStack->setFixedHeight(height);
}

void OrderScreen::updateDishGridSize()
{
    // As many columns of cards at most 280 wide as fit, 12 apart.
    const int width = m_dishes->viewport()->width() - 8;
    // The 279 makes the division round up, so this is width / 292 rounded up: 876 gives 3 columns
    // and 877 gives 4. A viewport not yet laid out would give 0 and is raised to 1.
    const int columns = std::max(1, (width + 12 + 279) / (280 + 12));
    // With a width of 900 there are 4 columns: (900 - 36) / 4 = 216, less 12 gives cards 204 wide.
    // Very narrow views stop at 120.
    const int card = std::max(120, (width - 12 * (columns - 1)) / columns - 12);
    // Most small resizes within the same rounding end here, without a new layout.
    if (m_dishes->gridSize() == QSize(card + 12, 88 + 12))
        return;
    // The card width goes first, as setting the grid size starts a layout that asks the delegate
    // for its size.
    m_dishDelegate->setCardWidth(card);
    m_dishes->setGridSize(QSize(card + 12, 88 + 12));
}

// Has three ends: nothing to send, success (on the host or saved offline), and failure, which
// keeps the cart so the person can send again.
QCoro::Task<void> OrderScreen::onSendOrderPressed()
{
    if (m_submitting)
        co_return;
    // A copy, since the coroutine waits below while the provider's cart may change; what is sent
    // stays what was in the cart at the press.
    const std::vector<OrderLine> lines = m_container.read(tableCartLinesProvider(m_tableId));
    if (lines.empty()) {
        setError(QStringLiteral("请先点选菜品"));
        co_return;
    }
    setSubmitting(true);
    setError(QString());
    // Everything needed after the wait is copied into the coroutine, because the screen and its
    // members may be gone by then. The container is only referenced and has to outlive the send.
    QPointer<OrderScreen> self(this);
    ProviderContainer &container = m_container;
    const QString tableId = m_tableId;
    const bool fromDishes = m_fromDishes;
    const FrontNavigation navigation = m_navigation;
    // Stays empty when the submission throws, which is how the code below tells failure from
    // success.
    std::optional<OrderSubmitResult> result;
    QString failure;
    try {
        result = co_await submitCartOrder(container, container.notifier(liveTicketsProvider), lines, tableId);
    } catch (const std::exception &e) {
        failure = fromStd(station::screenText(e));
    }
    if (result) {
        // Done before looking at the screen: the order has been taken, and a cart left full could
        // be sent a second time even after the person has left the page.
        container.notifier(cartLinesProvider).clearTableCart(tableId);
        if (!self)
            co_return;
        // A result without a ticket still counts as success: the order was saved for later, so the
        // cart is cleared and the page left as usual, with a message to say so.
        if (!result->ticket)
            showSnackbar(this, QStringLiteral("主机未连接，已离线保存。恢复连接后自动发送并厨打"));
        // Ends the sending state while the screen surely exists; from here on only the local
        // copies are used, as navigating may take the screen away.
        setSubmitting(false);
        if (fromDishes)
            navigation.back();
        else
            navigation.replaceWith(tableDishesLocation(tableId));
        co_return;
    }
    if (!self)
        co_return;
    setError(failure);
    // Enables the buttons again and restores the button's text; refreshCart(), called from there,
    // does not touch the message just set.
    setSubmitting(false);
}

} // namespace station
