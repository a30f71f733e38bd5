#pragma once

#include "station/core/Json.h"
#include "tools/backoffice/PushLogEntry.h"

#include <map>
#include <vector>

#include <QString>

namespace station::backoffice {

// The merchant and the store the back office serves. Entities are lists of objects; an
// object's keys become the sync columns, in the order of the first object that has them.
struct StoreFile
{
    QString account;
    QString password;
    QString userId;
    QString company;
    // entity name ("SyncCashier", ...) -> rows
    std::map<QString, Json> entities;
    std::vector<PushLogEntry> pushLogs;

    // The file format of sample-store.json. A file that is not of that shape fails with
    // std::runtime_error naming what is wrong.
    static StoreFile fromJson(const Json &json);
    static StoreFile load(const QString &path);
};

// The change the demo offers for trying the push log: the store's first category renamed, its
// place in the menu kept. Null when the store has no category.
Json examplePushEntry(const StoreFile &store);

} // namespace station::backoffice
