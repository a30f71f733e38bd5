/*
 * Turns a table's open order into the data its page draws. orderedDishesView is where the pieces
 * meet: it groups the lines into batches, newest first, filters and labels them as cards, and
 * counts the order's lines. The functions keep no state between calls, so the view has to be built
 * again after the order, filter or staff list changes.
 */
#include "station/front/TablePageModel.h"

#include <QCryptographicHash>

#include <algorithm>
#include <map>

namespace station {

std::vector<OrderBatch> groupLinesByBatch(const OpenTableOrder &order)
{
    std::vector<OrderBatch> batches;
    std::vector<QString> keys;
    for (const OrderLine &line : order.lines) {
        // A missing batch id and an empty one give the same key, so such lines share one batch.
        const QString key = line.batchId.value_or(QString());
        auto it = std::find(keys.begin(), keys.end(), key);
        if (it == keys.end()) {
            keys.push_back(key);
            // The first line met under a key sets the batch's time and cashier; later lines are
            // appended without changing them.
            batches.push_back(OrderBatch{line.batchCreatedAt, line.batchCashierUid, {line}});
        } else {
            batches[static_cast<std::size_t>(it - keys.begin())].lines.push_back(line);
        }
    }
    // Stability matters: batches with equal times, or with no time, compare as 0 and stay in the
    // order their first lines appeared.
    std::stable_sort(batches.begin(), batches.end(),
                     [](const OrderBatch &a, const OrderBatch &b) { return compareBatchesNewestFirst(a, b) < 0; });
    return batches;
}

int compareBatchesNewestFirst(const OrderBatch &a, const OrderBatch &b)
{
    if (!a.createdAt && !b.createdAt)
        return 0;
    if (!a.createdAt)
        return 1;
    if (!b.createdAt)
        return -1;
    if (*a.createdAt == *b.createdAt)
        return 0;
    return *a.createdAt > *b.createdAt ? -1 : 1;
}

bool matchesDishFilter(DishFilter filter, const OrderLine &line)
{
    switch (filter) {
    case DishFilter::all:
        return true;
    case DishFilter::pending:
        // Any status other than 1 is pending, which agrees with the pending count that
        // orderedDishesView gets by subtraction.
        return line.kitchenStatus != 1;
    case DishFilter::printed:
        return line.kitchenStatus == 1;
    }
    return true;
}

std::size_t dishAccentIndex(const QString &productId)
{
    // qHash is seeded per process; a digest gives the same colour in every run.
    const QByteArray digest = QCryptographicHash::hash(productId.toUtf8(), QCryptographicHash::Md5);
    // Where char is signed, a byte from 0x80 up would be negative and its remainder would turn
    // into a huge index. Unsigned, 0x2A is 42 and gives 2.
    const auto first = static_cast<unsigned char>(digest.at(0));
    return first % 5;
}

QString batchCashierLabel(const std::optional<std::int64_t> &cashierUid, const std::vector<StaffMember> &staff)
{
    if (!cashierUid)
        return {};
    std::map<QString, const StaffMember *> byId;
    for (const StaffMember &member : staff)
        byId[member.id] = &member; // a later member with the same id wins
    auto it = byId.find(QString::number(*cashierUid));
    if (it == byId.end())
        return {};
    return it->second->name + QStringLiteral("（") + it->second->code + QStringLiteral("）");
}

OrderedDishesView orderedDishesView(const OpenTableOrder &order, DishFilter filter, const std::vector<StaffMember> &staff)
{
    OrderedDishesView view;
    const std::vector<OrderBatch> batches = groupLinesByBatch(order);
    const int count = static_cast<int>(batches.size());
    for (int i = 0; i < count; ++i) {
        const OrderBatch &batch = batches[static_cast<std::size_t>(i)];
        BatchCard card;
        // Numbers come from the position before filtering: of three batches the newest is 3, and
        // if the middle one has no passing line the cards read 3 and 1.
        card.number = count - i;
        card.createdAt = batch.createdAt;
        for (const OrderLine &line : batch.lines) {
            if (matchesDishFilter(filter, line))
                card.lines.push_back(line);
        }
        if (card.lines.empty())
            continue;
        card.cashierLabel = batchCashierLabel(batch.cashierUid, staff);
        view.cards.push_back(std::move(card));
    }
    // Counted over the whole order, so the filter's totals don't change with the chosen filter.
    for (const OrderLine &line : order.lines) {
        ++view.counts.all;
        if (line.kitchenStatus == 1)
            ++view.counts.printed;
    }
    view.counts.pending = view.counts.all - view.counts.printed;
    // Undated batches sort last, so the front one lacks a time only when no batch has one.
    if (!batches.empty())
        view.latestAddAt = batches.front().createdAt;
    return view;
}

} // namespace station
