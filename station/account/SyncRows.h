#pragma once

// Rows of the cloud's generic sync answer and their reading into the station's store values.

#include "station/core/Json.h"
#include "station/core/StoreData.h"

#include <cstdint>
#include <optional>
#include <set>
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
    // structured: the answer gave a JSON object or list, which no column the station reads takes.
    void set(const QString &name, const QString &value, bool structured = false);
    bool isStructured(const QString &name) const;
    // The value under exactly this name, or null when the row has no such column.
    const QString *find(const QString &name) const;
    const std::vector<std::pair<QString, QString>> &columns() const { return m_columns; }
    bool operator==(const SyncRow &) const = default;

private:
    std::vector<std::pair<QString, QString>> m_columns;
    std::set<QString> m_structured;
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

// The rows into the station's values, by the checks a back-office change goes through: a row
// with a value the station cannot keep, or without an id, a name, a job number or a password,
// is left out with one log line; nothing is given another value than the one it came with.
std::vector<StaffMember> parseSyncCashiers(const std::vector<SyncRow> &rows,
                                           const QString &storeId);
// The ids of the rows switched off in the back office.
std::set<QString> disabledSyncIds(const std::vector<SyncRow> &rows);
std::vector<MenuCategory> parseSyncCategories(const std::vector<SyncRow> &rows);
// A dish keeps the category it names; one that names none goes to the first category ("default"
// without any). Dishes of a category switched off are left out.
std::vector<MenuProduct> parseSyncProducts(const std::vector<SyncRow> &rows,
                                           const std::vector<MenuCategory> &categories,
                                           const std::set<QString> &disabledCategories = {});
std::vector<FloorArea> parseSyncAreas(const std::vector<SyncRow> &rows);
std::vector<FloorTable> parseSyncTables(const std::vector<SyncRow> &rows,
                                        const std::vector<FloorArea> &areas);

} // namespace station
