#pragma once

// The 88-pixel rail of working areas: the top group scrolls, the bottom group stays below it.

#include "station/app/shell/StationDestination.h"

#include <QWidget>

#include <functional>
#include <vector>

namespace station {

class NavRailItem;

class StationNavRail : public QWidget
{
    Q_OBJECT

public:
    StationNavRail(StationDestination current, std::function<void(StationDestination)> onSelect,
                   QWidget *parent = nullptr);

    void setCurrent(StationDestination current);
    StationDestination current() const { return m_current; }
    const std::vector<NavRailItem *> &items() const { return m_items; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    StationDestination m_current;
    std::function<void(StationDestination)> m_onSelect;
    std::vector<NavRailItem *> m_items;
};

} // namespace station
