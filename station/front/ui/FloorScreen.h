#pragma once

// The tables destination: the area tabs, the painted grid of the current area's tables and
// the status legend; a tap opens the table's page or its order screen.

#include "station/core/Providers.h"
#include "station/core/StoreData.h"
#include "station/front/FrontNavigation.h"

#include <QWidget>

#include <vector>

class QLabel;
class QStackedLayout;

namespace station {

class AreaTabBar;
class FloorTableView;
class TableStatusLegend;

class FloorScreen : public QWidget
{
public:
    FloorScreen(ProviderContainer &container, FrontNavigation navigation, QWidget *parent = nullptr);

    AreaTabBar *tabBar() const { return m_tabs; }
    FloorTableView *tableView() const { return m_view; }
    TableStatusLegend *legend() const { return m_legend; }
    // The centred text shown instead of the floor, empty while the floor shows.
    QString messageText() const;
    QLabel *linkDownBanner() const { return m_linkDown; }

private:
    void refresh();
    // The area on screen changed: its tiles and the legend's counts.
    void refreshTables();
    void refreshSettles();
    void refreshBanner();
    void onTableTapped(const FloorTable &table);

    ProviderContainer &m_container;
    FrontNavigation m_navigation;
    QStackedLayout *m_stack;
    QLabel *m_message;
    QLabel *m_linkDown;
    AreaTabBar *m_tabs;
    FloorTableView *m_view;
    TableStatusLegend *m_legend;
    std::vector<Subscription> m_subscriptions;
    // What the tabs and the grid show now, each area's figures and the shown area's tables
    // listened to on their own: a push redraws its own tab and, on screen, its own tile.
    std::vector<FloorArea> m_areas;
    QString m_areaId;
    std::vector<Subscription> m_areaSubscriptions;
};

} // namespace station
