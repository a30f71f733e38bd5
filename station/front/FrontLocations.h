#pragma once

// The locations of a table's pages, and where a tap on a floor table leads.

#include "station/core/Providers.h"
#include "station/core/StoreData.h"

#include <QString>

namespace station {

// The table id goes into the path as it stands.
QString tableOrderLocation(const QString &tableId, bool fromDishes = false);
QString tableDishesLocation(const QString &tableId);
QString tableCheckoutLocation(const QString &tableId);

// The table page when the table's open ticket has lines, else its order screen.
QString floorTapLocation(ProviderContainer &container, const FloorTable &table);

} // namespace station
