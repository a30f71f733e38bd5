#pragma once

// The store's lists as this station's database holds them, published to the screens when the
// session comes up: the staff, the floor and the catalogue.

#include "station/core/Providers.h"
#include "station/core/StoreData.h"

#include <cstdint>
#include <optional>
#include <vector>

#include <QString>

namespace station {

class PosRepository;

// The staff read from the database, else the back office's cached copy of the store's; a list
// that is not empty is cached by the back office and becomes the staff list, an empty one
// changes nothing.
void publishStoreStaff(ProviderContainer &container, const QString &storeId,
                       std::vector<StaffMember> staff);

// The floor's areas and tables, without a merchant none. What hangs on an area the station
// does not have stays on the screens. A list that cannot be read is logged and shown as none.
// True when both were read and are empty.
bool publishFloorFromDb(ProviderContainer &container, const PosRepository &repository,
                        std::optional<std::int64_t> userId);

// The catalogue's categories and products, as the floor above; what hangs on a category the
// station does not have stays on the menu. True when the products were read and are none.
bool publishCatalogFromDb(ProviderContainer &container, const PosRepository &repository,
                          std::optional<std::int64_t> userId);

} // namespace station
