#pragma once

// Reads the store data kept in the client database into the values the screens use: staff,
// floor tables and areas, dishes and dish categories. Each reader fails with the state error
// "posDB 尚未打开" when the database is not open and passes SQL errors on; a row with a value it
// cannot read (a text where an integer belongs, a price no double holds) is left out with one
// log line.

#include "station/core/Num.h"
#include "station/core/PosDatabase.h"
#include "station/core/StoreData.h"

#include <cstdint>
#include <set>
#include <vector>

#include <QString>

namespace station {

// Halves away from zero; beyond the 64-bit range the result saturates. Not a finite number:
// RangeFailure.
std::int64_t roundToInt64(double value);
// Euros as a REAL or INTEGER column holds them, to cents with halves away from zero; amounts
// beyond the 64-bit range saturate. Not a finite number: RangeFailure.
std::int64_t storedAmountCents(double euros);
// A stored VAT rate: a number as it stands, a text read as an integer or else a real number;
// NULL, a blob or an unreadable text gives none.
std::optional<Num> storedTaxRate(const SqlValue &value);

// Enabled cashiers of the merchant with a job number, by job number.
std::vector<StaffMember> queryStaff(const PosRepository &repository, const QString &storeId,
                                    std::int64_t userId);
// Enabled tables of every merchant that have a name and an area, in floor order.
std::vector<FloorTable> queryFloorTables(const PosRepository &repository);
// Named areas of the merchant, by name.
std::vector<FloorArea> queryFloorAreas(const PosRepository &repository, std::int64_t userId);
// Enabled, named dishes of the merchant, by name.
std::vector<MenuProduct> queryMenuProducts(const PosRepository &repository, std::int64_t userId);
// Enabled, named categories of the merchant and the shared ones (user id 0 or none), in menu order.
std::vector<MenuCategory> queryMenuCategories(const PosRepository &repository, std::int64_t userId);
// The ids of the categories switched off, of the merchant and the shared ones: their dishes
// stay off the menu and get no stand-in category (addMissingCategories).
std::set<QString> queryDisabledCategoryIds(const PosRepository &repository, std::int64_t userId);

} // namespace station
