#pragma once

// Host actions that take money or end an occupancy, written down before they are sent. A row
// lives from just before the host call until the station has recorded the action's outcome
// locally, so that a station stopped in between (a crash, a closed window, a power cut) finds
// it at the next start and finishes it with the same request id instead of losing it.
//
// Each row names its kind ("settle", "void"), the occupancy it was made for (table id and the
// occupancy key of that order), who sent it, the order as the station saw it and the kind's
// action data: the request as it went to the host, with what the station records of it beside
// it. Settles and voids share the table, its look-ups and the read of the request.

#include "station/core/Clock.h"
#include "station/core/DateTime.h"
#include "station/core/Json.h"
#include "station/core/OpenTableOrder.h"
#include "station/core/PosDatabase.h"
#include "station/core/Providers.h"
#include "station/hostlink/LinkMessages.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include <QString>

namespace station {

namespace journalKinds {
inline const QString kSettle = QStringLiteral("settle");
inline const QString kVoid = QStringLiteral("void");
} // namespace journalKinds

struct JournalEntry
{
    QString requestId;
    QString kind;
    std::int64_t userId = 0;
    QString tableId;
    QString occupancyKey;
    std::int64_t cashierUid = 0;
    QString deviceId;
    OpenTableOrder order;
    // The actionData of the request as sent, and beside it what the kind records of it.
    Json data = Json::object();
    DateTime createdAt;
    std::int64_t attempts = 0;
    std::optional<QString> lastError;
};

// What the journal told the cashier of a row it ended, kept until it has been shown its full
// time, so that a sign-out or a restart in between does not lose it.
struct JournalNoticeRow
{
    std::int64_t id = 0;
    QString requestId;
    QString text;
};

class HostActionJournal
{
public:
    HostActionJournal(PosDatabasePtr database, std::shared_ptr<Clock> clock);

    // Creates the table on first use; a closed posDB fails with StateError "posDB 尚未打开".
    Database &db();
    // Writes the entry, replacing one of the same request id (a press again after a failure).
    void putEntry(const JournalEntry &entry);
    // Writes the entry of a new press of the cashier as putEntry does, its action data naming
    // this station's next attempt (setActionAttempt), counted in the same transaction
    // as the row: every copy of the press, sent now, again after a lost answer or after a
    // restart, names that attempt, and every later press a higher one.
    void putNewAttempt(JournalEntry &entry);
    void deleteEntry(const QString &requestId);
    std::optional<JournalEntry> entry(const QString &requestId);
    // Oldest first.
    std::vector<JournalEntry> entries(const QString &kind, std::int64_t userId);
    // Counts a resend that did not settle the entry, with what stood in its way.
    void noteAttempt(const QString &requestId, const QString &message);

    // The notices told and not yet shown their full time, oldest first; a notice is kept with
    // the next number, never one an earlier notice had.
    std::vector<JournalNoticeRow> notices();
    std::int64_t putNotice(const QString &requestId, const QString &text);
    void deleteNotice(std::int64_t id);

    // Told after a row is written or deleted, inside the caller's transaction when there is
    // one, and when a send of a row begins or ends: a listener that reads the journal reads it
    // once the event loop runs again.
    Subscription onRowsChanged(std::function<void()> listener);

    // Request ids whose road is running right now: the start-up and link-back resolution leaves
    // them to that road.
    bool isInFlight(const QString &requestId) const { return m_inFlight.count(requestId) > 0; }
    void markInFlight(const QString &requestId)
    {
        m_inFlight.insert(requestId);
        rowsChanged();
    }
    // Ends one mark: a road and the resolution may hold the same id at once.
    void clearInFlight(const QString &requestId)
    {
        if (auto it = m_inFlight.find(requestId); it != m_inFlight.end()) {
            m_inFlight.erase(it);
            // A row left open by a send that ended waits for the host's confirmation from now.
            rowsChanged();
        }
    }

private:
    void rowsChanged();

    PosDatabasePtr m_database;
    std::shared_ptr<Clock> m_clock;
    bool m_tableCreated = false;
    std::multiset<QString> m_inFlight;
    std::map<std::uint64_t, std::function<void()>> m_listeners;
    std::uint64_t m_nextListener = 0;
};

using HostActionJournalPtr = std::shared_ptr<HostActionJournal>;

// The action data a row keeps, as the link's decode takes it. A row written before its data
// held the request as sent (a void's, a settle's that did not name its table) takes the table
// from the row; the occupancy meant is always the row's order.
Json journalledActionData(const JournalEntry &entry);

// The request a row keeps, read back through the link's own decode (decodeSettleOrder,
// decodeVoidOrder) under the row's head: what is sent again is what was sent the first time.
template <class Request>
Request journalledRequest(const JournalEntry &entry, std::int64_t actionType,
                          Request (*decode)(const ActionHead &, const Json &))
{
    return decode(
        ActionHead{actionType, entry.userId, entry.cashierUid, entry.deviceId, entry.requestId},
        journalledActionData(entry));
}

// The journal over the client database.
extern const Provider<HostActionJournalPtr> hostActionJournalProvider;

} // namespace station
