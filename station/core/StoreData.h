#pragma once

// The store's data as the screens use it: staff, floor and catalogue values.

#include "station/core/DateTime.h"
#include "station/core/Num.h"

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include <QString>

namespace station {

// A cashier of the store. pin is the stored password value (a hash, or a plain value stored
// before hashing was in place); it never goes into the session row.
struct StaffMember
{
    QString id;
    QString storeId;
    QString code;
    QString name;
    QString pin;
    bool operator==(const StaffMember &) const = default;
};

enum class TableStatus { free, occupied, billing, reserved };

QString tableStatusText(TableStatus status);  // "TableStatus.free"
QString tableStatusLabel(TableStatus status); // "空闲"

struct FloorArea
{
    QString id;
    QString name;
    bool operator==(const FloorArea &) const = default;
};

struct FloorTable
{
    QString id;
    QString areaId;
    QString name;
    std::int64_t seats = 4;
    TableStatus status = TableStatus::free;
    std::int64_t guests = 0;
    std::int64_t amountCents = 0;
    std::optional<DateTime> openedAt;
    bool operator==(const FloorTable &) const = default;
};

struct FloorSnapshot
{
    std::vector<FloorArea> areas;
    std::vector<FloorTable> tables;
    bool operator==(const FloorSnapshot &) const = default;
};

struct AreaStats
{
    std::int64_t amountCents = 0;
    std::int64_t guests = 0;
    std::int64_t seats = 0;
    std::int64_t occupiedCount = 0;
    std::int64_t tableCount = 0;
    bool operator==(const AreaStats &) const = default;
};

// What one table adds to the figures of its area and of the store.
AreaStats tableStatsOf(const FloorTable &table);

// The figures of a set of tables as tables come and go. The sums are kept in 128 bits, which no
// store's tables can fill, so that what one table takes away is exactly what it added; they are
// shown held to the 64-bit range, the largest figure standing for any larger.
class StatsTally
{
public:
    void add(const AreaStats &table);
    void remove(const AreaStats &table);
    AreaStats shown() const;

private:
    __extension__ typedef __int128 Wide;
    Wide m_amountCents = 0;
    Wide m_guests = 0;
    Wide m_seats = 0;
    Wide m_occupiedCount = 0;
    Wide m_tableCount = 0;
};

struct MenuCategory
{
    QString id;
    QString name;
    std::optional<QString> parentId;
    std::int64_t order = 0;
    bool operator==(const MenuCategory &) const = default;
};

struct MenuProduct
{
    QString id;
    QString name;
    QString categoryId;
    std::int64_t priceCents = 0;
    QString barcode;
    std::optional<Num> taxRate;
    bool operator==(const MenuProduct &) const = default;
};

// The floor and the menu never lose what hangs on a row the station does not have (an area left
// out of a download, a category refused by the back-office log, a row without a name): each id
// that tables or dishes name and no area or category has gets a stand-in, appended in the order
// it is first named, so that the tables and dishes stay on the screens under their own id.
// "default" is named "默认区域" and "全部", any other id "区域" or "分类" followed by the id.
// Categories in `hidden` (switched off in the back office) get none: their dishes stay hidden.
std::vector<FloorArea> addMissingAreas(const std::vector<FloorArea> &areas,
                                       const std::vector<FloorTable> &tables);
std::vector<MenuCategory> addMissingCategories(const std::vector<MenuCategory> &categories,
                                               const std::vector<MenuProduct> &products,
                                               const std::set<QString> &hidden = {});

} // namespace station
