#pragma once

#include "station/core/Json.h"
#include "tools/backoffice/PushLogEntry.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include <QString>

namespace station::backoffice {

// What the back office keeps of the store's push log: the records still to be pulled, each for
// one station, and the entries for every station that are still on their way. A record goes once
// its station reports it; an entry for every station goes once every station that got a record of
// it has reported, or stays until one signs in when none had. Nothing else is kept, so what a
// sign-in costs is what it is handed.
class StorePushLog
{
public:
    // Keeps the entry, with the next number as its id when it has none: a record for its
    // station, or the entry for every station and a record of it for each station signed in.
    // Gives its id.
    Json append(PushLogEntry entry);
    // From now on the station gets a record of each entry for every station, and now one of each
    // still on its way that it has none of.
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
    // The entries for every station that are still on their way.
    std::size_t entriesForEveryStation() const { return m_forEveryStation.size(); }

private:
    struct ForEveryStation
    {
        PushLogEntry entry;
        std::set<QString> given; // the stations that got a record of it
        std::size_t pending = 0; // of those, the ones that have not reported it
    };

    void give(ForEveryStation &entry, const QString &station);
    std::vector<const PushLogEntry *> everyRecord() const;

    std::set<QString> m_stations;
    // station -> place -> record
    std::map<QString, std::map<std::int64_t, PushLogEntry>> m_records;
    // place -> entry
    std::map<std::int64_t, ForEveryStation> m_forEveryStation;
    std::int64_t m_nextPlace = 1;
    std::int64_t m_nextId = 1;
};

} // namespace station::backoffice
