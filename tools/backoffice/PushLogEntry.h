#pragma once

#include "station/core/Json.h"

#include <cstdint>
#include <optional>

#include <QString>

namespace station::backoffice {

// One record of the store's push log, addressed to one station. A station's fetch hands out its
// records in order; its callback reports each as applied or failed, and a record reported either
// way is never handed out again.
struct PushLogEntry
{
    enum class Status { pending, reported, failed };
    Json id;
    QString type;
    QString operate;
    QString body; // the entity as JSON text
    // The station the record is for. An entry appended without one is meant for every station
    // of the store: each gets a record of its own, with the same id and its machine code.
    QString machineCode;
    // The record is a station's of an entry meant for every station (or of a row's state).
    bool forEveryStation = false;
    QString createTime;
    std::int64_t place = 0; // where the entry was appended: records are handed out in this order
    Status status = Status::pending;
    std::optional<QString> message; // of a failed report
    QString reportedBy;             // machine code of the callback

    // {"id"?, "type", "operate", "body" (an object or a JSON text), "machineCode"?}; an id is
    // given by the caller when missing. Fails with std::runtime_error naming what is wrong.
    static PushLogEntry fromJson(const Json &json);
};

} // namespace station::backoffice
