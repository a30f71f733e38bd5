#include "tools/backoffice/PushedRows.h"

#include "station/account/PushFields.h"
#include "station/account/PushLogApplier.h"

#include <algorithm>
#include <optional>
#include <string_view>

namespace station::backoffice {

namespace {

// A kind of change, the download entity its rows are in (none for printers), and the body key
// of the row's id.
struct Kind
{
    std::string_view name;
    const char *entity;
    const char *id;
};

constexpr Kind kKinds[] = {
    {"GOODS_SKU", "SyncProduct", "cId"},
    {"SHOP_CATEGORY", "SyncCategory", "cId"},
    {"RESTAURANT_AREA", "SyncRestaurantArea", "cUid"},
    {"RESTAURANT_TABLE", "SyncRestaurantTable", "cUid"},
    {"CLERK", "SyncCashier", "clerkId"},
    {"USER_PRINTER", nullptr, "userPrinterId"},
};

const Kind *kindOf(std::string_view name)
{
    for (const Kind &kind : kKinds)
        if (kind.name == name)
            return &kind;
    return nullptr;
}

// The keys that name one field of a dish, of which the station reads the first it finds: a
// change under one spelling replaces what was kept under the other.
constexpr std::pair<const char *, const char *> kSpellings[] = {
    {"isPrintTag", "is_print_tag"},
    {"isGift", "is_gift"},
    {"tagContent", "tag_content"},
};

QString idText(const Json &value)
{
    return jsonText(value).value_or(QString());
}

std::string rowKey(std::string_view kind, const QString &id)
{
    return std::string(kind) + ':' + id.toStdString();
}

Json &rowsOf(StoreFile &store, const char *entity)
{
    Json &rows = store.entities[QString::fromLatin1(entity)];
    if (!rows.is_array())
        rows = Json::array();
    return rows;
}

// The index of the download row with this id, or none.
std::optional<std::size_t> rowIndex(const Json &rows, const QString &id)
{
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].is_object() && jsonTextOr(rows[i], "uid") == id)
            return i;
    return std::nullopt;
}

void eraseRow(StoreFile &store, const char *entity, const QString &id)
{
    Json &rows = rowsOf(store, entity);
    if (std::optional<std::size_t> at = rowIndex(rows, id))
        rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(*at));
}

// The change written into the row the download hands out: each field it carries under the
// download's own column. A cashier switched off is kept, marked, and not handed out.
void writeRow(StoreFile &store, const Kind &kind, const QString &id, const Json &body,
              std::span<const PushField> fields)
{
    Json &rows = rowsOf(store, kind.entity);
    std::optional<std::size_t> at = rowIndex(rows, id);
    const bool added = !at;
    if (added) {
        rows.push_back(Json{{"uid", toStd(id)}});
        at = rows.size() - 1;
    }
    Json &row = rows[*at];
    for (const PushField &field : fields) {
        auto value = body.find(field.key);
        if (field.synced && value != body.end() && std::string_view(field.synced) != "uid")
            row[field.synced] = *value;
    }
    if (kind.name == "CLERK" && (added || body.contains("userState")))
        row["enable"] = jsonTextOr(body, "userState") == QLatin1String("0") ? 1 : 0;
}

} // namespace

const PushLogEntry *PushedRows::stateOf(const std::string &key) const
{
    auto place = m_placeOf.find(key);
    if (place == m_placeOf.end())
        return nullptr;
    const PushLogEntry &state = m_byPlace.at(place->second);
    return state.operate == QLatin1String("DELETE") ? nullptr : &state;
}

void PushedRows::keep(const std::string &key, PushLogEntry state)
{
    drop(key);
    m_placeOf[key] = state.place;
    m_byPlace[state.place] = std::move(state);
}

void PushedRows::drop(const std::string &key)
{
    auto place = m_placeOf.find(key);
    if (place == m_placeOf.end())
        return;
    m_byPlace.erase(place->second);
    m_placeOf.erase(place);
}

std::vector<const PushLogEntry *> PushedRows::entries() const
{
    std::vector<const PushLogEntry *> out;
    out.reserve(m_byPlace.size());
    for (const auto &[place, state] : m_byPlace)
        out.push_back(&state);
    return out;
}

bool PushedRows::fold(const PushLogEntry &entry, StoreFile &store)
{
    const std::string kind = entry.type.toStdString();
    const std::string action = entry.operate.toStdString();
    if (action == "DELETE_ALL") {
        // The download's own replace takes every area or table away on a station: no record of
        // the deletion is needed.
        if (kind != "RESTAURANT_AREA" && kind != "RESTAURANT_TABLE")
            return false;
        rowsOf(store, kindOf(kind)->entity) = Json::array();
        const std::string prefix = kind + ':';
        for (auto it = m_placeOf.begin(); it != m_placeOf.end();) {
            if (it->first.starts_with(prefix)) {
                m_byPlace.erase(it->second);
                it = m_placeOf.erase(it);
            } else {
                ++it;
            }
        }
        return true;
    }
    QString text = entry.body;
    if (kind == "GOODS_SKU") {
        // As the station reads a dish.
        text.remove(u'<');
        text.remove(u'>');
    }
    const std::optional<Json> body = tryParseJson(text.toStdString());
    if (!body || !body->is_object())
        return false;

    if (kind == "SHOP") {
        if (action != "ADD" && action != "EDIT")
            return false;
        // The settings set so far; a change leaves what it does not set as it was.
        const PushLogEntry *kept = stateOf("SHOP");
        Json settings = kept ? parseJson(kept->body.toStdString()) : Json::object();
        for (const auto &[key, value] : body->items())
            if (isSetShopValue(value))
                settings[key] = value;
        PushLogEntry state = entry;
        state.body = fromStd(dumpJson(settings));
        keep("SHOP", std::move(state));
        return true;
    }

    const Kind *k = kindOf(kind);
    const std::span<const PushField> fields = pushFieldsOf(kind, action);
    if (!k || fields.empty())
        return false;
    if (action == "DELETE")
        return foldDelete(kind, *body, entry, store);
    if (action == "REDUCE_STOCK")
        return foldStock(*body, entry, store);

    const Json id = k->entity ? body->value(k->id, Json()) : pickOrDefault(*body, k->id, 0);
    const QString rowId = idText(id);
    const std::string key = rowKey(kind, rowId);
    const PushLogEntry *kept = stateOf(key);
    const bool stored = kept || (k->entity && rowIndex(rowsOf(store, k->entity), rowId));
    if (refusedPushField(fields, *body, stored))
        return false;
    if (k->entity)
        writeRow(store, *k, rowId, *body, fields);

    Json merged = kept ? parseJson(kept->body.toStdString()) : Json::object();
    for (const auto &[field, value] : body->items()) {
        merged[field] = value;
        for (const auto &[one, other] : kSpellings) {
            if (field == one)
                merged.erase(other);
            else if (field == other)
                merged.erase(one);
        }
    }
    // A cashier's rights are written afresh by every change of it.
    if (kind == "CLERK" && !body->contains("roleMenus"))
        merged.erase("roleMenus");
    PushLogEntry state = entry;
    if (kept && kept->operate == QLatin1String("REDUCE_STOCK"))
        state.operate = QStringLiteral("EDIT");
    state.body = fromStd(dumpJson(merged));
    keep(key, std::move(state));
    return true;
}

bool PushedRows::foldDelete(const std::string &kind, const Json &body, const PushLogEntry &entry,
                            StoreFile &store)
{
    if (refusedPushField(pushFieldsOf(kind, "DELETE"), body, false))
        return false;
    const Kind *k = kindOf(kind);
    if (kind == "GOODS_SKU") {
        // A dish is deleted by the key its changes gave it; one without any is never deleted.
        if (!body.contains("skuId") || body["skuId"].is_null())
            return false;
        const QString sku = idText(body["skuId"]);
        std::vector<std::string> deleted;
        for (const auto &[key, place] : m_placeOf) {
            const PushLogEntry &state = m_byPlace.at(place);
            if (!key.starts_with("GOODS_SKU:") || state.operate == QLatin1String("DELETE"))
                continue;
            const Json dish = parseJson(state.body.toStdString());
            if (dish.contains("skuId") && idText(dish["skuId"]) == sku) {
                eraseRow(store, k->entity, idText(dish.value("cId", Json())));
                deleted.push_back(key);
            }
        }
        for (const std::string &key : deleted)
            drop(key);
        keep(rowKey("GOODS_SKU-sku", sku), entry);
        return true;
    }
    const Json id = k->entity ? body.value(k->id, Json()) : pickOrDefault(body, k->id, 0);
    if (k->entity)
        eraseRow(store, k->entity, idText(id));
    keep(rowKey(kind, idText(id)), entry);
    return true;
}

bool PushedRows::foldStock(const Json &body, const PushLogEntry &entry, StoreFile &store)
{
    if (refusedPushField(pushFieldsOf("GOODS_SKU", "REDUCE_STOCK"), body, false))
        return false;
    const QString id = idText(body["cId"]);
    const std::string key = rowKey("GOODS_SKU", id);
    const PushLogEntry *kept = stateOf(key);
    // A station answers a stock change of a dish it does not have as failed.
    if (!kept && !rowIndex(rowsOf(store, "SyncProduct"), id))
        return false;
    PushLogEntry state = entry;
    if (kept) {
        Json dish = parseJson(kept->body.toStdString());
        dish["quantity"] = body.value("quantity", Json());
        state.operate = kept->operate;
        state.body = fromStd(dumpJson(dish));
    }
    keep(key, std::move(state));
    return true;
}

} // namespace station::backoffice
