#pragma once

// The strip of area tabs over the floor: each tab shows the area's name and its occupied and
// total table counts; a tap selects the area.

#include "station/core/StoreData.h"

#include <QAbstractButton>
#include <QScrollArea>

#include <functional>
#include <vector>

class QHBoxLayout;

namespace station {

class AreaTab : public QAbstractButton
{
public:
    AreaTab(FloorArea area, QWidget *parent = nullptr);

    const FloorArea &area() const { return m_area; }
    void setStats(const AreaStats &stats);
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    QString chipText() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    FloorArea m_area;
    AreaStats m_stats;
    bool m_selected = false;
};

class AreaTabBar : public QScrollArea
{
public:
    explicit AreaTabBar(QWidget *parent = nullptr);

    void setAreas(const std::vector<FloorArea> &areas, const std::vector<AreaStats> &stats, const QString &currentId);
    // New figures of one area, its tab alone painted again.
    void setAreaStats(const QString &areaId, const AreaStats &stats);
    void setSelectHandler(std::function<void(const QString &areaId)> handler) { m_onSelect = std::move(handler); }
    const std::vector<AreaTab *> &tabs() const { return m_tabs; }

private:
    QWidget *m_row;
    QHBoxLayout *m_layout;
    std::vector<FloorArea> m_areas;
    std::vector<AreaTab *> m_tabs;
    std::function<void(const QString &)> m_onSelect;
};

} // namespace station
