/*
 * Chooses the drawn icon for a destination, filled when selected and outlined otherwise, and has
 * it rendered in the caller's colour, size and pixel ratio.
 */
#include "station/app/shell/DestinationIcon.h"

#include "station/widgets/StationIcons.h"

namespace station {

QPixmap destinationIcon(StationDestination destination, bool selected, const QColor &color, int size,
                        qreal devicePixelRatio)
{
    // The generic pair remains in place for destinations without a case below, such as cashier or
    // reports, so they still get a glyph that shows selection.
    StationIcon icon = selected ? StationIcon::genericFilled : StationIcon::genericOutline;
    switch (destination) {
    case StationDestination::tables:
        icon = selected ? StationIcon::tablesFilled : StationIcon::tablesOutline;
        break;
    case StationDestination::sales:
        icon = selected ? StationIcon::salesFilled : StationIcon::salesOutline;
        break;
    case StationDestination::settings:
        icon = selected ? StationIcon::settingsFilled : StationIcon::settingsOutline;
        break;
    default:
        break;
    }
    return stationIcon(icon, color, size, devicePixelRatio);
}

} // namespace station
