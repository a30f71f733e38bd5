/*
 * Keeps the floor page in step with the provider container: tabs, grid, legend and banner, or a
 * centred message when there is no current area. Provider listeners call the refresh methods,
 * which read the container again and hand the values to the child widgets. A tab tap only writes
 * the selected area id; the listener on that id brings the change back through refresh().
 * Listeners that depend on the area list or the shown area live in a second set, which refresh()
 * rebuilds when either changes.
 */
#include "station/front/ui/FloorScreen.h"

#include "station/core/ClockProviders.h"
#include "station/core/FloorOverlay.h"
#include "station/front/FloorTileModel.h"
#include "station/front/FrontLocations.h"
#include "station/front/OpenSettles.h"
#include "station/front/ui/AreaTabBar.h"
#include "station/front/ui/FloorTableView.h"
#include "station/widgets/Looks.h"
#include "station/widgets/PlainLabel.h"
#include "station/front/ui/TableStatusLegend.h"
#include "station/hostlink/HostLinkDownNotifier.h"
#include "station/hostlink/HostLinkReconnector.h"
#include "station/hostlink/HostMirrorBehindNotifier.h"

#include <QLabel>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <set>

namespace station {

// The child widgets exist before the first listener is registered, because the refresh methods use
// them unchecked. The container is held by reference and has to outlive the screen.
FloorScreen::FloorScreen(ProviderContainer &container, FrontNavigation navigation, QWidget *parent)
    : QWidget(parent), m_container(container), m_navigation(std::move(navigation))
{
    setObjectName(QStringLiteral("floorScreen"));
    setAttribute(Qt::WA_StyledBackground);
    setPanelLook(this, PanelLook::page);
    m_stack = new QStackedLayout(this);

    m_message = plainLabel(QString(), QStringLiteral("floorMessage"), this);
    m_message->setAlignment(Qt::AlignCenter);
    setTextLook(m_message, TextLook::emptyMessage);
    // Page 0 is the message and page 1 the floor: refresh() selects the floor by that index, so
    // the order of the two addWidget calls on the stack matters.
    m_stack->addWidget(m_message);

    auto *floor = new QWidget(this);
    auto *column = new QVBoxLayout(floor);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_linkDown = plainLabel(QString(), QStringLiteral("linkDownBanner"), floor);
    setTextLook(m_linkDown, TextLook::errorBanner);
    m_tabs = new AreaTabBar(floor);
    m_view = new FloorTableView(floor);
    m_legend = new TableStatusLegend(floor);
    column->addWidget(m_linkDown);
    column->addWidget(m_tabs);
    column->addWidget(m_view, 1);
    column->addWidget(m_legend);
    m_stack->addWidget(floor);

    // Setting the format asks for no repaint, so it is done before refresh() hands over the first
    // tables.
    m_view->setCurrencyFormat(container.read(currencyFormatProvider));
    m_view->setNow(container.read(clockProvider));
    m_view->setTapHandler([this](const FloorTable &table) { onTableTapped(table); });
    m_tabs->setSelectHandler(
        [this](const QString &areaId) { m_container.notifier(selectedAreaIdProvider).select(areaId); });

    m_subscriptions.push_back(container.listen(floorAreasProvider, [this] { refresh(); }));
    m_subscriptions.push_back(container.listen(selectedAreaIdProvider, [this] { refresh(); }));
    m_subscriptions.push_back(
        container.listen(clockProvider, [this] { m_view->setNow(m_container.read(clockProvider)); }));
    m_subscriptions.push_back(container.listen(hostLinkDownProvider, [this] { refreshBanner(); }));
    m_subscriptions.push_back(
        container.listen(hostMirrorBehindProvider, [this] { refreshBanner(); }));
    refreshBanner();
    m_subscriptions.push_back(container.listen(openSettlesProvider, [this] { refreshSettles(); }));
    refresh();
    refreshSettles();
}

// The label keeps its last text while the floor shows, so the current page decides, not the text.
QString FloorScreen::messageText() const
{
    return m_stack->currentWidget() == m_message ? m_message->text() : QString();
}

void FloorScreen::refresh()
{
    const std::optional<FloorArea> area = m_container.read(currentAreaProvider);
    if (!area) {
        // With the remembered areas and id emptied, the next area to appear differs from them and
        // refresh() subscribes again.
        m_areaSubscriptions.clear();
        m_areas.clear();
        m_areaId.clear();
        m_message->setText(QStringLiteral("还没有设置区域和桌台"));
        m_stack->setCurrentWidget(m_message);
        m_legend->setCounts({});
        return;
    }
    // The area on screen is held by id from the first time it is shown: a reload of the floor
    // never moves the cashier to another area.
    if (!m_container.read(selectedAreaIdProvider))
        m_container.notifier(selectedAreaIdProvider).select(area->id);
    const std::vector<FloorArea> areas = m_container.read(floorAreasProvider);
    // With areas A and B and A shown, a tap on B leaves the list equal but changes the id, so
    // three listeners are made anew: B's tables and the figures of A and B. If neither differs,
    // the existing ones stay.
    if (areas != m_areas || area->id != m_areaId) {
        m_areaSubscriptions.clear();
        m_areas = areas;
        m_areaId = area->id;
        m_areaSubscriptions.push_back(
            m_container.listen(areaTablesProvider(m_areaId), [this] { refreshTables(); }));
        for (const FloorArea &a : m_areas) {
            // The id is captured by value: a refers to an element of m_areas, which a later
            // refresh() replaces.
            m_areaSubscriptions.push_back(
                m_container.listen(areaStatsProvider(a.id), [this, id = a.id] {
                    m_tabs->setAreaStats(id, m_container.read(areaStatsProvider(id)));
                }));
        }
    }
    std::vector<AreaStats> stats;
    stats.reserve(areas.size());
    for (const FloorArea &a : areas)
        stats.push_back(m_container.read(areaStatsProvider(a.id)));
    m_tabs->setAreas(areas, stats, area->id);
    refreshTables();
    m_stack->setCurrentIndex(1);
}

void FloorScreen::refreshTables()
{
    std::vector<FloorTable> tables = m_container.read(areaTablesProvider(m_areaId));
    // Counted first, because the next line moves the tables away.
    m_legend->setCounts(statusCounts(tables));
    m_view->setArea(m_areaId, std::move(tables));
}

void FloorScreen::refreshSettles()
{
    std::set<QString> tables;
    for (const auto &[tableId, settle] : m_container.read(openSettlesProvider))
        tables.insert(tableId);
    m_view->setSettleConfirming(std::move(tables));
}

// While the host link is down the tables may be out of date: the floor says so until the link is
// back and the floor has been fetched again. While this station's database has not taken the
// host's open orders, what it would show after a restart is out of date.
void FloorScreen::refreshBanner()
{
    // A lost link takes precedence when both states hold. When neither does, the old text stays in
    // the hidden label.
    if (m_container.read(hostLinkDownProvider))
        m_linkDown->setText(QStringLiteral("主机连接已断开，正在重新连接…桌台状态可能不是最新"));
    else if (m_container.read(hostMirrorBehindProvider))
        m_linkDown->setText(QStringLiteral("桌台状态未能保存到本机数据库，正在重试…"));
    m_linkDown->setVisible(m_container.read(hostLinkDownProvider) ||
                           m_container.read(hostMirrorBehindProvider));
}

void FloorScreen::onTableTapped(const FloorTable &table)
{
    m_navigation.pushTo(floorTapLocation(m_container, table));
}

} // namespace station
