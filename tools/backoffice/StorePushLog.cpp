/*
 * Queues changes until stations report them. append numbers an entry, then either stores it for
 * the one station it names or folds it into the store and copies it to the stations signed in;
 * signIn swaps a station's pending shared records for the current row states; report takes a
 * record out. Places, not ids, set the order: m_records is keyed by station, then place, and a
 * station with no records left has no key.
 */
#include "tools/backoffice/StorePushLog.h"

#include <algorithm>

namespace station::backoffice {

Json StorePushLog::append(PushLogEntry entry)
{
    if (entry.id.is_null())
        entry.id = m_nextId;
    // Keeps generated ids above the integer ids supplied: with m_nextId at 3, an entry bringing id
    // 7 moves it to 8, and a later id 2 leaves it at 8.
    if (entry.id.is_number_integer())
        m_nextId = std::max(m_nextId, entry.id.get<std::int64_t>() + 1);
    const Json id = entry.id;
    entry.place = m_nextPlace++;
    if (!entry.machineCode.isEmpty()) {
        m_records[entry.machineCode].emplace(entry.place, std::move(entry));
        return id;
    }
    m_pushed.fold(entry, m_store);
    for (const QString &station : m_stations)
        give(entry, station);
    return id;
}

void StorePushLog::signIn(const QString &station)
{
    m_stations.insert(station);
    auto records = m_records.find(station);
    if (records != m_records.end()) {
        // Records addressed to this station alone stay; the row states given below replace the
        // shared ones.
        std::erase_if(records->second,
                      [](const auto &placed) { return placed.second.forEveryStation; });
        if (records->second.empty())
            m_records.erase(records);
    }
    for (const PushLogEntry *state : m_pushed.entries())
        give(*state, station);
}

void StorePushLog::give(const PushLogEntry &entry, const QString &station)
{
    PushLogEntry record = entry;
    record.machineCode = station;
    record.forEveryStation = true;
    // The place carries over, so a row state sorts among the station's own records where its
    // latest change stood.
    m_records[station].insert_or_assign(record.place, std::move(record));
}

void StorePushLog::forEachRecord(const QString &station, bool everyStation,
                                 const std::function<bool(const PushLogEntry &)> &take) const
{
    // take must not change the log: both loops hold references into m_records.
    if (everyStation) {
        for (const PushLogEntry *record : everyRecord())
            if (!take(*record))
                return;
        return;
    }
    auto records = m_records.find(station);
    if (records == m_records.end())
        return;
    for (const auto &[place, record] : records->second)
        if (!take(record))
            return;
}

std::optional<PushLogEntry> StorePushLog::report(const QString &station, const Json &id,
                                                 bool success, std::optional<QString> message)
{
    auto records = m_records.find(station);
    if (records == m_records.end())
        return std::nullopt;
    // A station reports what it was handed, the front of its records as a rule.
    auto found = std::find_if(records->second.begin(), records->second.end(),
                              [&id](const auto &placed) { return placed.second.id == id; });
    if (found == records->second.end())
        return std::nullopt;
    // Moved out first, because the erase destroys the stored record.
    PushLogEntry record = std::move(found->second);
    records->second.erase(found);
    if (records->second.empty())
        m_records.erase(records);
    record.status = success ? PushLogEntry::Status::reported : PushLogEntry::Status::failed;
    record.message = std::move(message);
    record.reportedBy = station;
    return record;
}

std::vector<const PushLogEntry *> StorePushLog::everyRecord() const
{
    std::vector<const PushLogEntry *> all;
    for (const auto &[station, records] : m_records)
        for (const auto &[place, record] : records)
            all.push_back(&record);
    // A change given to several stations has the same place in each; the stable sort keeps such
    // ties in station order.
    std::stable_sort(all.begin(), all.end(), [](const PushLogEntry *a, const PushLogEntry *b) {
        return a->place < b->place;
    });
    return all;
}

std::vector<PushLogEntry> StorePushLog::records() const
{
    std::vector<PushLogEntry> out;
    for (const PushLogEntry *record : everyRecord())
        out.push_back(*record);
    return out;
}

} // namespace station::backoffice
