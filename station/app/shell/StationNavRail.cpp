/*
 * Lays out the enabled destinations as a rail with a scrolling upper group and a fixed lower one.
 * A click is only reported through m_onSelect; the highlight moves when setCurrent is called, as
 * StationShell does once the location has changed. Both groups share m_items, so selection does
 * not depend on where an item sits.
 */
#include "station/app/shell/StationNavRail.h"

#include "station/app/shell/NavRailItem.h"
#include "station/widgets/Palette.h"

#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace station {

StationNavRail::StationNavRail(StationDestination current, std::function<void(StationDestination)> onSelect,
                               QWidget *parent)
    : QWidget(parent), m_current(current), m_onSelect(std::move(onSelect))
{
    setObjectName(QStringLiteral("stationNavRail"));
    setFixedWidth(88);
    setAttribute(Qt::WA_StyledBackground);

    auto *column = new QVBoxLayout(this);
    // The right margin of 1 leaves room for the separator line painted in paintEvent.
    column->setContentsMargins(0, 12, 1, 12);
    column->setSpacing(0);

    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("navRailScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    // Made without a parent, since setWidget below hands it to the scroll area, which then owns
    // it.
    auto *topGroup = new QWidget;
    topGroup->setObjectName(QStringLiteral("navRailTopGroup"));
    auto *topColumn = new QVBoxLayout(topGroup);
    topColumn->setContentsMargins(0, 0, 0, 0);
    topColumn->setSpacing(0);
    scroll->setWidget(topGroup);
    // The stretch factor gives the scroll area the height left over by the bottom group, so on a
    // short window the upper items scroll and the lower ones stay in view.
    column->addWidget(scroll, 1);

    auto *bottomColumn = new QVBoxLayout;
    bottomColumn->setContentsMargins(0, 0, 0, 0);
    bottomColumn->setSpacing(0);
    column->addLayout(bottomColumn);

    for (StationDestination d : enabledDestinations()) {
        // The item gets its parent from the layout it is added to: the scrolled group or the rail
        // itself.
        auto *item = new NavRailItem(d, d == current);
        connect(item, &QAbstractButton::clicked, this, [this, d] {
            if (m_onSelect)
                m_onSelect(d);
        });
        // At present settings goes to the bottom, tables and sales to the top.
        if (destinationInfo(d).inBottomGroup)
            bottomColumn->addWidget(item);
        else
            topColumn->addWidget(item);
        m_items.push_back(item);
    }
    // Added after the last item, so a few items stay packed at the top of the scroll area.
    topColumn->addStretch();
}

void StationNavRail::setCurrent(StationDestination current)
{
    m_current = current;
    // Visits both groups, clearing the old highlight as it sets the new one. A destination without
    // an item leaves none selected.
    for (NavRailItem *item : m_items)
        item->setSelected(item->destination() == current);
}

void StationNavRail::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), kSurface);
    p.fillRect(QRect(width() - 1, 0, 1, height()), kSeparator);
}

} // namespace station
