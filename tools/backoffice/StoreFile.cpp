/*
 * Turns a store data file into the StoreFile the back office serves: load reads the bytes, and
 * fromJson checks their shape and fills in the merchant, the rows of five entities and the push
 * log entries. A wrong shape throws before anything is returned, so a caller gets a whole
 * StoreFile or none. examplePushEntry builds a sample category edit from such a store.
 */
#include "tools/backoffice/StoreFile.h"

#include "station/core/Num.h"

#include <QFile>

#include <stdexcept>

namespace station::backoffice {

StoreFile StoreFile::fromJson(const Json &json)
{
    if (!json.is_object())
        throw std::runtime_error("store file: not a JSON object");
    StoreFile out;
    auto merchant = json.find("merchant");
    if (merchant == json.end() || !merchant->is_object())
        throw std::runtime_error("store file: no merchant object");
    out.account = jsonTextOr(*merchant, "account");
    out.password = jsonTextOr(*merchant, "password");
    out.userId = jsonTextOr(*merchant, "userId");
    out.company = jsonTextOr(*merchant, "company");
    // Password and company may be empty; these two may not.
    if (out.account.isEmpty() || out.userId.isEmpty())
        throw std::runtime_error("store file: the merchant needs an account and a userId");
    // Pairs a key of the file with the entity name its rows are kept under: "tables" ends up in
    // entities["SyncRestaurantTable"].
    static const char *const kEntities[][2] = {{"cashiers", "SyncCashier"},
                                               {"categories", "SyncCategory"},
                                               {"products", "SyncProduct"},
                                               {"areas", "SyncRestaurantArea"},
                                               {"tables", "SyncRestaurantTable"}};
    for (const auto &pair : kEntities) {
        auto it = json.find(pair[0]);
        // A missing key counts as an empty list, so each of the five entities holds an array after
        // loading; a key that is present with another type is refused.
        Json rows = it == json.end() ? Json::array() : *it;
        if (!rows.is_array())
            throw std::runtime_error(std::string("store file: ") + pair[0] + " is not a list");
        for (const Json &row : rows)
            if (!row.is_object())
                throw std::runtime_error(std::string("store file: an element of ") + pair[0] +
                                         " is not an object");
        out.entities[QString::fromLatin1(pair[1])] = std::move(rows);
    }
    if (auto logs = json.find("pushLogs"); logs != json.end()) {
        if (!logs->is_array())
            throw std::runtime_error("store file: pushLogs is not a list");
        for (const Json &entry : *logs)
            out.pushLogs.push_back(PushLogEntry::fromJson(entry));
    }
    return out;
}

StoreFile StoreFile::load(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read store file " + path.toStdString());
    return fromJson(parseJson(file.readAll().toStdString()));
}

Json examplePushEntry(const StoreFile &store)
{
    auto categories = store.entities.find(QStringLiteral("SyncCategory"));
    if (categories == store.entities.end() || !categories->second.is_array() ||
        categories->second.empty())
        return Json();
    const Json &row = categories->second.front();
    // The edit names its category by a whole-number cId, so a first row whose uid does not parse
    // to one gives null, just as an empty list does.
    const std::optional<Num> uid = Num::parse(jsonTextOr(row, "uid"));
    if (!uid || !uid->isInteger())
        return Json();
    // An EDIT writes the order it carries: the category's own keeps it where it was.
    const std::optional<Num> order = Num::parse(jsonTextOr(row, "categoryOrder"));
    // Without a categoryOrder that parses, sort is 0.
    const Json body = {{"cId", uid->intValue()},
                       {"shopCatName", toStd(jsonTextOr(row, "name") + QStringLiteral("（新）"))},
                       {"sort", order ? order->toJson() : Json(0)}};
    return Json{{"type", "SHOP_CATEGORY"}, {"operate", "EDIT"}, {"body", body}};
}

} // namespace station::backoffice
