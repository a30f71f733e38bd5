#pragma once

// The station's line icons, drawn from small vector images of our own in any colour.

#include "station/StationDestination.h"

#include <QColor>
#include <QPixmap>

namespace station {

enum class StationIcon { person, construction, genericOutline, genericFilled };

QPixmap stationIcon(StationIcon icon, const QColor &color, int size, qreal devicePixelRatio = 1.0);
// The rail glyph of a destination; the selected form is filled.
QPixmap destinationIcon(StationDestination destination, bool selected, const QColor &color, int size,
                        qreal devicePixelRatio = 1.0);

} // namespace station
