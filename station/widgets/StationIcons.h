#pragma once

// The station's line icons, drawn from small vector images of our own in any colour.

#include <QColor>
#include <QPixmap>

namespace station {

enum class StationIcon {
    person,
    construction,
    genericOutline,
    genericFilled,
    tablesOutline,
    tablesFilled,
    salesOutline,
    salesFilled,
    settingsOutline,
    settingsFilled,
    // The sections of the settings page.
    tune,
    receipt,
    kitchen,
    hostLan,
    fiscal,
    shortcuts,
    account
};

QPixmap stationIcon(StationIcon icon, const QColor &color, int size, qreal devicePixelRatio = 1.0);

} // namespace station
