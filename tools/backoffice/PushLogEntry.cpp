/*
 * Builds a push-log entry from caller JSON, throwing when it is not an object or lacks a type or
 * operate; place and status keep their defaults.
 */
#include "tools/backoffice/PushLogEntry.h"

#include <QDateTime>

#include <stdexcept>

namespace station::backoffice {

PushLogEntry PushLogEntry::fromJson(const Json &json)
{
    if (!json.is_object())
        throw std::runtime_error("push-log entry: not a JSON object");
    PushLogEntry entry;
    if (auto id = json.find("id"); id != json.end())
        entry.id = *id;
    entry.type = jsonTextOr(json, "type");
    entry.operate = jsonTextOr(json, "operate");
    if (entry.type.isEmpty() || entry.operate.isEmpty())
        throw std::runtime_error("push-log entry: type and operate are required");
    // The body ends up as text: none or null becomes {}, a string is kept without checking that it
    // is JSON, and any other value is dumped.
    auto body = json.find("body");
    if (body == json.end() || body->is_null())
        entry.body = QStringLiteral("{}");
    else if (body->is_string())
        entry.body = fromStd(body->get_ref<const std::string &>());
    else
        entry.body = fromStd(dumpJson(*body));
    entry.machineCode = jsonTextOr(json, "machineCode");
    entry.createTime = QDateTime::currentDateTime().toString(Qt::ISODateWithMs);
    return entry;
}

} // namespace station::backoffice
