#pragma once

#include "station/app/shell/StationDestination.h"

#include <QColor>
#include <QPixmap>

namespace station {

// The rail glyph of a destination; the selected form is filled.
QPixmap destinationIcon(StationDestination destination, bool selected, const QColor &color, int size,
                        qreal devicePixelRatio = 1.0);

} // namespace station
