#pragma once

// The VAT rates of products in the client database.

#include "station/core/Num.h"
#include "station/core/PosDatabase.h"

#include <map>
#include <vector>

#include <QString>

namespace station {

// The rate of each product found, keyed by the product row's uId as text. Ids are turned into
// integers as every integer id column stores them, and a repeated id is asked for once. No ids
// give an empty map without touching the database; otherwise one query runs, and a closed posDB
// fails with StateError "posDB 尚未打开". A NULL tax, or one that is no number, leaves the
// product out.
std::map<QString, Num> productTaxRates(const PosRepository &repository,
                                       const std::vector<QString> &productIds);

} // namespace station
