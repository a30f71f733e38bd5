#include "tools/backoffice/StorePushLog.h"

#include <algorithm>

namespace station::backoffice {

Json StorePushLog::append(PushLogEntry entry)
{
    if (entry.id.is_null())
        entry.id = m_nextId;
    if (entry.id.is_number_integer())
        m_nextId = std::max(m_nextId, entry.id.get<std::int64_t>() + 1);
    const Json id = entry.id;
    entry.place = m_nextPlace++;
    if (!entry.machineCode.isEmpty()) {
        m_records[entry.machineCode].emplace(entry.place, std::move(entry));
        return id;
    }
    const std::int64_t place = entry.place;
    ForEveryStation &forEvery = m_forEveryStation[place];
    forEvery.entry = std::move(entry);
    for (const QString &station : m_stations)
        give(forEvery, station);
    return id;
}

void StorePushLog::signIn(const QString &station)
{
    m_stations.insert(station);
    for (auto &[place, entry] : m_forEveryStation)
        give(entry, station);
}

void StorePushLog::give(ForEveryStation &entry, const QString &station)
{
    if (!entry.given.insert(station).second)
        return;
    PushLogEntry record = entry.entry;
    record.machineCode = station;
    m_records[station].emplace(record.place, std::move(record));
    ++entry.pending;
}

void StorePushLog::forEachRecord(const QString &station, bool everyStation,
                                 const std::function<bool(const PushLogEntry &)> &take) const
{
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
    PushLogEntry record = std::move(found->second);
    records->second.erase(found);
    if (records->second.empty())
        m_records.erase(records);
    auto forEvery = m_forEveryStation.find(record.place);
    if (forEvery != m_forEveryStation.end() && --forEvery->second.pending == 0)
        m_forEveryStation.erase(forEvery);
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
