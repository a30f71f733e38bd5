#pragma once

#include "tools/backoffice/PushLogEntry.h"
#include "tools/backoffice/StoreFile.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace station::backoffice {

// What the back office's changes for every station made of its store, as the cloud keeps it:
// each change is folded into the rows the store download hands out, and the latest state of
// each row a change reached (one record of every change to it, or its deletion) is kept, so that
// a station that signs in later, or again with a fresh database, is handed the store as it now
// is: the download what it carries, these records what only the push log carries (printers,
// settings, what the kitchen prints a dish by). A change is read by the station's own rules of
// its fields: one the stations refuse changes nothing here either. What is kept grows with the
// store's rows, not with the changes made to them.
class PushedRows
{
public:
    // Folds a change meant for every station into the store's rows and into the state of its
    // row. False, leaving both as they were, for a change the stations refuse or do not handle.
    bool fold(const PushLogEntry &entry, StoreFile &store);
    // The rows' states in the order they last changed, each under the id and place of the latest
    // change folded into it.
    std::vector<const PushLogEntry *> entries() const;
    std::size_t size() const { return m_placeOf.size(); }

private:
    // The row's state, or null when no change reached it or it was deleted.
    const PushLogEntry *stateOf(const std::string &key) const;
    void keep(const std::string &key, PushLogEntry state);
    void drop(const std::string &key);
    bool foldDelete(const std::string &kind, const Json &body, const PushLogEntry &entry,
                    StoreFile &store);
    bool foldStock(const Json &body, const PushLogEntry &entry, StoreFile &store);

    std::map<std::string, std::int64_t> m_placeOf; // row key -> place of its state
    std::map<std::int64_t, PushLogEntry> m_byPlace;
};

} // namespace station::backoffice
