#pragma once

// The working areas the navigation rail offers, and which one a location belongs to.

#include <QString>

#include <vector>

namespace station {

enum class StationDestination { tables, sales, cashier, reservations, customers, inventory, reports, settings };

struct StationDestinationInfo
{
    StationDestination value;
    QString name;
    QString path;
    QString label;
    QString title;
    char32_t icon;
    char32_t selectedIcon;
    bool inBottomGroup;
    bool enabled;
};

const std::vector<StationDestinationInfo> &allDestinations();
const StationDestinationInfo &destinationInfo(StationDestination destination);
// "StationDestination.tables"
QString destinationText(StationDestination destination);
// The destinations with a route and a rail entry, in declaration order.
std::vector<StationDestination> enabledDestinations();
// The first enabled destination whose path is a prefix of the location; tables when none is.
StationDestination currentDestination(const QString &location);

} // namespace station
