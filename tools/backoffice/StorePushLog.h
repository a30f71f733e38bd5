#pragma once

#include "station/core/Json.h"
#include "tools/backoffice/PushLogEntry.h"
#include "tools/backoffice/PushedRows.h"
#include "tools/backoffice/StoreFile.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include <QString>

namespace station::backoffice {

// What the back office keeps of the store's push log: the records still to be pulled, each for
// one station, and what the changes for every station made of the store (PushedRows). A record
// goes once its station reports it. A station that signs in is handed the store as it now is:
// the download it makes next carries the rows, and a record of each row's state what only the
// push log carries, in place of the changes for every station it had still to pull. Nothing
// else is kept, so what a sign-in costs grows with the store, not with its changes.
class StorePushLog
{
public:
    // Changes for every station are folded into this store.
    explicit StorePushLog(StoreFile &store) : m_store(store) {}

    // Keeps the entry, with the next number as its id when it has none: a record for its
    // station, or, for every station, the entry folded into the store and a record of it for
    // each station signed in. Gives its id.
    Json append(PushLogEntry entry);
    // From now on the station gets a record of each entry for every station; for now, a record
    // of each row's state in place of those it had still to pull.
    void signIn(const QString &station);
    // Forgets the stations signed in, as a restart of the back office does; the records stay.
    void forgetStations() { m_stations.clear(); }
    const std::set<QString> &stations() const { return m_stations; }

    // The station's records, or every station's, in the order appended: each given to `take`
    // until it returns false.
    void forEachRecord(const QString &station, bool everyStation,
                       const std::function<bool(const PushLogEntry &)> &take) const;
    // The station reported its record with this id: the record goes, and comes back with the
    // outcome. None when the station has no such record still to pull.
    std::optional<PushLogEntry> report(const QString &station, const Json &id, bool success,
                                       std::optional<QString> message);

    // Every station's records still to be pulled, in the order appended.
    std::vector<PushLogEntry> records() const;
    // The rows the changes for every station reached, as a station that signs in is handed them.
    std::size_t pushedRows() const { return m_pushed.size(); }

private:
    void give(const PushLogEntry &entry, const QString &station);
    std::vector<const PushLogEntry *> everyRecord() const;

    StoreFile &m_store;
    PushedRows m_pushed;
    std::set<QString> m_stations;
    // station -> place -> record
    std::map<QString, std::map<std::int64_t, PushLogEntry>> m_records;
    std::int64_t m_nextPlace = 1;
    std::int64_t m_nextId = 1;
};

} // namespace station::backoffice
