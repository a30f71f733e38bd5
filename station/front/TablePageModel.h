#pragma once

// What the table page shows of a table's open ticket: the batches newest first with their
// numbers, the lines under the dish filter, the filter counts and the batch cashier labels.

#include "station/core/DateTime.h"
#include "station/core/OpenTableOrder.h"
#include "station/core/StoreData.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include <QString>

namespace station {

enum class DishFilter { all, pending, printed };

struct OrderBatch
{
    std::optional<DateTime> createdAt;
    std::optional<std::int64_t> cashierUid;
    std::vector<OrderLine> lines;
    bool operator==(const OrderBatch &) const = default;
};

// Grouped by batchId (none and empty alike), sorted newest first; equal batches keep their order.
std::vector<OrderBatch> groupLinesByBatch(const OpenTableOrder &order);
int compareBatchesNewestFirst(const OrderBatch &a, const OrderBatch &b);
bool matchesDishFilter(DishFilter filter, const OrderLine &line);
// Which of the five accent colours a product's dishes take, the same in every run.
std::size_t dishAccentIndex(const QString &productId);

// A batch card under the filter: its number among all batches and its passing lines.
struct BatchCard
{
    int number = 0;
    std::optional<DateTime> createdAt;
    QString cashierLabel;
    std::vector<OrderLine> lines;
    bool operator==(const BatchCard &) const = default;
};

struct DishFilterCounts
{
    std::int64_t all = 0;
    std::int64_t pending = 0;
    std::int64_t printed = 0;
    bool operator==(const DishFilterCounts &) const = default;
};

struct OrderedDishesView
{
    std::vector<BatchCard> cards;
    DishFilterCounts counts;
    std::optional<DateTime> latestAddAt;
};

// "<name>（<code>）" of the staff member whose id is the uid's text; empty when none matches.
QString batchCashierLabel(const std::optional<std::int64_t> &cashierUid, const std::vector<StaffMember> &staff);

OrderedDishesView orderedDishesView(const OpenTableOrder &order, DishFilter filter, const std::vector<StaffMember> &staff);

} // namespace station
