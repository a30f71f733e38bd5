#pragma once

// Rows of the cloud's generic sync answer and their reading into the station's store values.

#include "station/core/Json.h"
#include "station/core/StoreData.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <QString>
#include <QStringList>

namespace station {

// One downloaded row: column name to text value, in the column order of the answer. A later
// column of the same name overwrites the value of the earlier one in its place.
class SyncRow
{
public:
    void set(const QString &name, const QString &value);
    // The value under exactly this name, or null when the row has no such column.
    const QString *find(const QString &name) const;
    const std::vector<std::pair<QString, QString>> &columns() const { return m_columns; }
    bool operator==(const SyncRow &) const = default;

private:
    std::vector<std::pair<QString, QString>> m_columns;
};

// A result object whose "fields" and "rowResults" are both lists.
bool isReadableSyncResult(const Json &result);
std::vector<SyncRow> decodeSyncRows(const Json &result);
// The first alias that gives a non-empty trimmed value other than "null", exact name first,
// then names equal ignoring letter case; the empty text when none does.
QString pickField(const SyncRow &row, const QStringList &aliases);

// The integer a text holds, or none (blanks around it allowed).
std::optional<std::int64_t> integerValueOf(const QString &text);
// Price text in units to cents, halves away from zero; 0 for anything that is not a finite
// number of a sane size.
std::int64_t priceCentsOf(const QString &text);

bool hasJobNumber(const StaffMember &staff);
std::vector<StaffMember> parseSyncCashiers(const std::vector<SyncRow> &rows, const QString &storeId);
std::vector<MenuCategory> parseSyncCategories(const std::vector<SyncRow> &rows);
std::vector<MenuProduct> parseSyncProducts(const std::vector<SyncRow> &rows, const std::vector<MenuCategory> &categories);
std::vector<FloorArea> parseSyncAreas(const std::vector<SyncRow> &rows);
std::vector<FloorTable> parseSyncTables(const std::vector<SyncRow> &rows, const std::vector<FloorArea> &areas);
std::vector<FloorArea> addMissingAreas(const std::vector<FloorArea> &areas, const std::vector<FloorTable> &tables);

} // namespace station
