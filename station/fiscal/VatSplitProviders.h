#pragma once

#include "station/core/Providers.h"
#include "station/core/VatSplit.h"

#include <vector>

#include <QString>

namespace station {

// One split per line of the table's open order, in line order, at each product's present rate
// (0 for a product without one); empty without an open order. Recomputed when the table's
// order changes; a failure to read the rates is thrown to whoever reads the value.
extern const FamilyProvider<std::vector<VatSplitLine>, QString> tableVatSplitProvider;

} // namespace station
