#pragma once

// One destination in the navigation rail: icon over label, tinted when selected.

#include "station/app/shell/StationDestination.h"

#include <QAbstractButton>
#include <QColor>

class QVariantAnimation;

namespace station {

class NavRailItem : public QAbstractButton
{
    Q_OBJECT

public:
    NavRailItem(StationDestination destination, bool selected, QWidget *parent = nullptr);

    StationDestination destination() const { return m_destination; }
    bool selected() const { return m_selected; }
    void setSelected(bool selected);
    QSize sizeHint() const override { return {80, 72}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    StationDestination m_destination;
    bool m_selected;
    qreal m_tint; // 0 idle, 1 selected; animated
    QVariantAnimation *m_animation;
};

} // namespace station
