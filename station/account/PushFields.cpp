#include "station/account/PushFields.h"

#include "station/core/Num.h"
#include "station/core/OrderLimits.h"

#include <QList>

#include <stdexcept>
#include <string>

namespace station {

namespace {

using V = PushFieldValue;
using P = PushFieldPresence;
constexpr bool kNeeded = true;

// A dish. The names in other languages, the barcode and what the kitchen prints a dish by (its
// printer, short code, section and which names go on the ticket) are the dish's own choices,
// which it may leave empty: the kitchen reads no value as none. What it is sold by is not.
constexpr PushField kProductFields[] = {
    {"cId", V::integer, P::key, kNeeded, "uid"},
    // The id a DELETE names the dish by: a dish without one could never be deleted.
    {"skuId", V::text, P::key, kNeeded},
    // The menu lists the dishes of its merchant: one of nobody's is on no menu.
    {"sellerId", V::integer, P::required, kNeeded},
    {"goodsName", V::text, P::required, kNeeded, "name"},
    {"goodsNameKitchenPrint", V::flag, P::optional},
    {"goodsNameZh", V::text, P::optional, false, "nameZh"},
    {"goodsNameZhKitchenPrint", V::flag, P::optional},
    {"goodsNameEs", V::text, P::optional, false, "nameEs"},
    {"goodsNameEsKitchenPrint", V::flag, P::optional},
    {"goodsNameEn", V::text, P::optional, false, "nameEn"},
    {"goodsNameEnKitchenPrint", V::flag, P::optional},
    {"sn", V::text, P::optional, false, "barcode"},
    {"cost", V::cost, P::optional},
    {"price", V::price, P::required, kNeeded, "sellPrice"},
    {"quantity", V::integer, P::optional},
    {"cCategoryUId", V::integer, P::required, false, "categoryUid"},
    {"goodsId", V::text, P::optional},
    {"specName", V::text, P::optional},
    {"attribute7", V::text, P::optional},
    {"tax", V::rate, P::required, false, "tax"},
    {"marketEnable", V::flag, P::required, false, "enable"},
    {"pinYin", V::text, P::optional},
    {"code", V::text, P::optional},
    {"level", V::text, P::optional},
    {"printer", V::text, P::optional},
    {"kds", V::text, P::optional},
    {"ads", V::text, P::optional},
};

// A DELETE without skuId names no dish and removes nothing.
constexpr PushField kProductDeleteFields[] = {{"skuId", V::text, P::optional}};

constexpr PushField kStockFields[] = {
    {"cId", V::integer, P::key, kNeeded},
    {"quantity", V::integer, P::optional},
};

// A category. Without a parent it is at the top of the menu.
constexpr PushField kCategoryFields[] = {
    {"cId", V::integer, P::key, kNeeded, "uid"},
    {"shopCatId", V::text, P::optional},
    {"shopCatName", V::text, P::required, kNeeded, "name"},
    {"parentId", V::integer, P::optional, false, "parentUid"},
    {"disable", V::flag, P::required, false, "enable"},
    {"sort", V::integer, P::required, false, "categoryOrder"},
};

constexpr PushField kCategoryDeleteFields[] = {{"cId", V::integer, P::key, kNeeded}};

// An area: the floor shows the areas of its merchant.
constexpr PushField kAreaFields[] = {
    {"cUid", V::integer, P::key, kNeeded, "uid"},
    {"areaName", V::text, P::required, kNeeded, "name"},
    {"sellerId", V::integer, P::required, kNeeded},
    {"areaType", V::text, P::optional},
    {"seatingFeeName", V::text, P::optional},
};

// A table: shown by its number (its name on the kitchen ticket) on the tab of its area, so a new
// one comes with both the number and the area.
constexpr PushField kTableFields[] = {
    {"cUid", V::integer, P::key, kNeeded, "uid"},
    {"cAreaUid", V::integer, P::required, kNeeded, "restaurantAreaUid"},
    {"tableNumber", V::text, P::required, kNeeded, "number"},
    {"tableName", V::text, P::required, false, "name"},
    {"status", V::flag, P::required, false, "enable"},
    {"tableOrder", V::integer, P::required, false, "tableOrder"},
    {"tableType", V::text, P::optional},
    {"seatingQuantity", V::seats, P::required, false, "seatingQuantity"},
    {"seatingFee", V::price, P::optional},
    {"seatingMinFeeLimit", V::total, P::optional},
};

// A kitchen printer; without an id it is printer 0.
constexpr PushField kPrinterFields[] = {
    {"userPrinterId", V::integer, P::key},  {"sellerId", V::integer, P::optional},
    {"printerName", V::text, P::required},  {"printType", V::integer, P::required},
    {"printSort", V::integer, P::required},
};

constexpr PushField kPrinterDeleteFields[] = {{"userPrinterId", V::integer, P::key}};

// A cashier: signs in at the staff screen of its shop by job number and password, as the
// download's cashiers do.
constexpr PushField kClerkFields[] = {
    {"clerkId", V::integer, P::key, kNeeded, "uid"},
    {"shopId", V::integer, P::required, kNeeded},
    {"mobile", V::text, P::required, kNeeded, "jobNumber"},
    {"nickname", V::text, P::required, false, "name"},
    {"password2", V::text, P::required, kNeeded, "password"},
    // 0 lets the cashier in; a new one without it is switched off.
    {"userState", V::code, P::required},
};

constexpr PushField kClerkDeleteFields[] = {{"clerkId", V::integer, P::key, kNeeded}};

bool isOneOf(std::string_view action, std::initializer_list<std::string_view> actions)
{
    for (std::string_view a : actions)
        if (action == a)
            return true;
    return false;
}

} // namespace

std::span<const PushField> pushFieldsOf(std::string_view kind, std::string_view action)
{
    const bool writes = isOneOf(action, {"ADD", "EDIT", "SYNC"});
    if (kind == "GOODS_SKU") {
        if (writes)
            return kProductFields;
        if (action == "DELETE")
            return kProductDeleteFields;
        if (action == "REDUCE_STOCK")
            return kStockFields;
    } else if (kind == "SHOP_CATEGORY") {
        if (writes)
            return kCategoryFields;
        if (action == "DELETE")
            return kCategoryDeleteFields;
    } else if (kind == "RESTAURANT_AREA") {
        if (isOneOf(action, {"ADD", "EDIT"}))
            return kAreaFields;
    } else if (kind == "RESTAURANT_TABLE") {
        if (isOneOf(action, {"ADD", "EDIT"}))
            return kTableFields;
    } else if (kind == "USER_PRINTER") {
        if (isOneOf(action, {"ADD", "EDIT"}))
            return kPrinterFields;
        if (action == "DELETE")
            return kPrinterDeleteFields;
    } else if (kind == "CLERK") {
        if (isOneOf(action, {"ADD", "EDIT"}))
            return kClerkFields;
        if (action == "DELETE")
            return kClerkDeleteFields;
    }
    return {};
}

const PushField &syncedPushField(std::string_view kind, const char *column)
{
    for (const PushField &field : pushFieldsOf(kind, "ADD"))
        if (field.synced && std::string_view(field.synced) == column)
            return field;
    throw std::logic_error(std::string("no pushed field of ") + std::string(kind) +
                           " is downloaded as " + column);
}

bool acceptsPushValue(PushFieldValue expected, const Json &value)
{
    if (expected == V::text) {
        if (value.is_number())
            return true;
        return value.is_string() && fromStd(value.get_ref<const std::string &>()).toUcs4().size() <=
                                        static_cast<qsizetype>(kMaxLineTextLength);
    }
    if (expected == V::flag && value.is_boolean())
        return true;
    const std::optional<Num> n = pushNumberOf(value);
    if (!n)
        return false;
    switch (expected) {
    case V::integer:
    case V::code:
        return n->isInteger();
    case V::seats:
        return n->isInteger() && n->intValue() >= 0 && n->intValue() <= kMaxLineQuantity;
    case V::price:
        return eurosWithin(n->toDouble(), kMaxUnitPriceCents) && isWholeCents(n->toDouble());
    case V::cost:
        return eurosWithin(n->toDouble(), kMaxUnitPriceCents);
    case V::total:
        return eurosWithin(n->toDouble(), kMaxExactCents) && isWholeCents(n->toDouble());
    case V::rate:
        return isTaxRatePercent(n->toDouble());
    case V::flag:
    case V::text:
        return true;
    }
    return false;
}

bool isBlankPushValue(const Json &value)
{
    return value.is_null() ||
           (value.is_string() && fromStd(value.get_ref<const std::string &>()).trimmed().isEmpty());
}

const char *refusedPushField(std::span<const PushField> fields, const Json &body, bool stored)
{
    for (const PushField &field : fields) {
        auto it = body.find(field.key);
        if (it == body.end()) {
            if (field.needed && !stored)
                return field.key;
            continue;
        }
        if (isBlankPushValue(*it)) {
            if (field.presence != P::optional)
                return field.key;
            continue;
        }
        if (!acceptsPushValue(field.value, *it))
            return field.key;
    }
    return nullptr;
}

std::optional<Num> pushNumberOf(const Json &value)
{
    if (value.is_number())
        return Num::fromJson(value);
    if (value.is_string())
        return Num::parse(fromStd(value.get_ref<const std::string &>()));
    return std::nullopt;
}

} // namespace station
