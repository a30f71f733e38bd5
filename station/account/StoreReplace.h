#pragma once

// Replacing the store tables of the client database with a downloaded store, one transaction
// per table.

#include "station/core/PosDatabase.h"
#include "station/core/StoreData.h"

#include <cstdint>
#include <vector>

namespace station {

// The cashier's row id: the staff id when it is an integer, else the 30-bit text hash of the
// job number.
std::int64_t cashierRowId(const StaffMember &staff);

// Each fails with "posDB 尚未打开" when the database is closed and rolls back on any failure.
void replaceCashiers(PosRepository &repository, const std::vector<StaffMember> &staff, std::int64_t userId);
void replaceCategories(PosRepository &repository, const std::vector<MenuCategory> &categories, std::int64_t userId);
// Upserts every product (columns written only by back-office pushes keep their values) and
// removes this merchant's products that the list no longer holds.
void replaceProducts(PosRepository &repository, const std::vector<MenuProduct> &products, std::int64_t userId);
void replaceAreas(PosRepository &repository, const std::vector<FloorArea> &areas, std::int64_t userId);
// Every table row goes, of any merchant; tableOrder is the position in the list.
void replaceTables(PosRepository &repository, const std::vector<FloorTable> &tables);

} // namespace station
