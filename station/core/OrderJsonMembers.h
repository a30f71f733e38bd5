#pragma once

// The one spelling of an open order's JSON: its members in their order, their keys, what each
// holds and what a reader takes where one is absent. Every writer and reader of the order walks
// these lists (tableOrderToJson, appendTableOrderJson, tableOrderFromJson and the listing's
// reader of its text), so a key or its place is changed here or nowhere.
//
// A visitor has, for a member of each kind, a function given its key and the field that returns
// false to stop the walk (a reader that met other text); writers always go on:
//   text(key, QString, Shared)             number(key, int64, whenAbsent)
//   time(key, DateTime)                    lines(key, vector<OrderLine>)
//   optionalText(key, optional<QString>, Shared)
//   optionalTime(key, optional<DateTime>)  optionalNumber(key, optional<int64>)
//   sum(key, order, what): written from the order, never read.

#include "station/core/OpenTableOrder.h"

#include <cstddef>
#include <string_view>

namespace station::orderJson {

// A member's key, and the text that puts it into its object's compact JSON: `{"key":` for the
// object's first member, `,"key":` for any other.
class MemberKey
{
public:
    enum Place { first, later };

    consteval MemberKey(const char *key, Place place = later) : m_name(key)
    {
        std::size_t size = 0;
        m_text[size++] = place == first ? '{' : ',';
        m_text[size++] = '"';
        for (const char *c = key; *c != '\0'; ++c)
            m_text[size++] = *c;
        m_text[size++] = '"';
        m_text[size++] = ':';
        m_size = size;
    }

    const char *name() const { return m_name; }
    std::string_view text() const { return {m_text, m_size}; }

private:
    const char *m_name;
    char m_text[32]{};
    std::size_t m_size = 0;
};

// The texts that repeat over a floor, which a reader may keep once for all their lines.
enum class Shared { no, product, name, batch };

inline constexpr MemberKey kTableId{"tableId", MemberKey::first};
inline constexpr MemberKey kGuests{"guests"};
inline constexpr MemberKey kOpenedAt{"openedAt"};
inline constexpr MemberKey kLines{"lines"};
inline constexpr MemberKey kAmountCents{"amountCents"};
inline constexpr MemberKey kItemCount{"itemCount"};

inline constexpr MemberKey kProductId{"productId", MemberKey::first};
inline constexpr MemberKey kName{"name"};
inline constexpr MemberKey kUnitPriceCents{"unitPriceCents"};
inline constexpr MemberKey kQuantity{"quantity"};
inline constexpr MemberKey kLineId{"lineId"};
inline constexpr MemberKey kBatchId{"batchId"};
inline constexpr MemberKey kBatchCreatedAt{"batchCreatedAt"};
inline constexpr MemberKey kBatchCashierUid{"batchCashierUid"};
inline constexpr MemberKey kKitchenStatus{"kitchenStatus"};

// Line is OrderLine for a reader, const OrderLine for a writer.
template <class Visitor, class Line> bool lineMembers(Visitor &v, Line &line)
{
    return v.text(kProductId, line.productId, Shared::product) &&
           v.text(kName, line.name, Shared::name) &&
           v.number(kUnitPriceCents, line.unitPriceCents, 0) &&
           v.number(kQuantity, line.quantity, 1) &&
           v.optionalText(kLineId, line.lineId, Shared::no) &&
           v.optionalText(kBatchId, line.batchId, Shared::batch) &&
           v.optionalTime(kBatchCreatedAt, line.batchCreatedAt) &&
           v.optionalNumber(kBatchCashierUid, line.batchCashierUid) &&
           v.number(kKitchenStatus, line.kitchenStatus, 0);
}

// The sums are the order's own, made from its lines whenever it is written: a reader checks
// only that they are there and takes its sums from the lines it read.
template <class Visitor, class Order> bool orderMembers(Visitor &v, Order &order)
{
    return v.text(kTableId, order.tableId, Shared::no) && v.number(kGuests, order.guests, 1) &&
           v.time(kOpenedAt, order.openedAt) && v.lines(kLines, order.lines) &&
           v.sum(kAmountCents, order, &OpenTableOrder::subtotalCents) &&
           v.sum(kItemCount, order, &OpenTableOrder::itemCount);
}

} // namespace station::orderJson
