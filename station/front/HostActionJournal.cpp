/*
 * Stores journal rows, the attempt counter and the notices still to be shown in three tables of
 * the client database, reached through db(). An entry is written as plain columns plus two JSON
 * texts, and entryFromRow rebuilds it on the way back. Writing or deleting a row ends in
 * rowsChanged(), which calls the listeners before the method returns; counting a failed resend or
 * handling a notice does not. In-flight marks live in memory alone, so after a restart no row is
 * marked.
 */
#include "station/front/HostActionJournal.h"

#include "station/core/ClockProviders.h"
#include "station/core/DatabaseProviders.h"
#include "station/core/Errors.h"
#include "station/core/Sqlite.h"
#include "station/front/OfflineOrder.h"

#include <algorithm>

namespace station {

namespace {

// Run once per journal object, so each statement has to be harmless where the tables exist
// already. IF NOT EXISTS also leaves an older table as it is: a column added here does not reach
// it. The index matches the filter and sort of entries().
constexpr const char *kCreateTable = "CREATE TABLE IF NOT EXISTS kavHostActionJournal ("
                                     "requestId TEXT PRIMARY KEY, "
                                     "kind TEXT NOT NULL, "
                                     "userId INTEGER NOT NULL, "
                                     "tableId TEXT NOT NULL, "
                                     "occupancyKey TEXT NOT NULL, "
                                     "cashierUid INTEGER NOT NULL, "
                                     "deviceId TEXT NOT NULL, "
                                     "orderJson TEXT NOT NULL, "
                                     "actionData TEXT NOT NULL, "
                                     "attempts INTEGER NOT NULL DEFAULT 0, "
                                     "lastError TEXT, "
                                     "createdAt TEXT NOT NULL, "
                                     "updatedAt TEXT NOT NULL);"
                                     "CREATE INDEX IF NOT EXISTS kavHostActionJournal_kind_user "
                                     "ON kavHostActionJournal (kind, userId, createdAt);"
                                     // The last attempt numbered (putNewAttempt), in one row.
                                     "CREATE TABLE IF NOT EXISTS kavHostActionAttempt ("
                                     "id INTEGER PRIMARY KEY CHECK (id = 1), "
                                     "lastAttempt INTEGER NOT NULL);"
                                     // What was told of ended rows and is still to be shown.
                                     "CREATE TABLE IF NOT EXISTS kavHostActionJournalNotice ("
                                     "id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                     "requestId TEXT NOT NULL, "
                                     "text TEXT NOT NULL, "
                                     "toldAt TEXT NOT NULL)";

JournalEntry entryFromRow(const Statement &row, const DateTime &now)
{
    JournalEntry e;
    e.requestId = row.text("requestId").value_or(QString());
    e.kind = row.text("kind").value_or(QString());
    e.userId = row.int64("userId").value_or(0);
    e.tableId = row.text("tableId").value_or(QString());
    e.occupancyKey = row.text("occupancyKey").value_or(QString());
    e.cashierUid = row.int64("cashierUid").value_or(0);
    e.deviceId = row.text("deviceId").value_or(QString());
    e.order = tableOrderFromJson(
        parseJson(row.text("orderJson").value_or(QStringLiteral("{}")).toStdString()), now);
    e.data = parseJson(row.text("actionData").value_or(QStringLiteral("{}")).toStdString());
    // Readers look up and set keys in the data, so JSON of another type, such as an array, is
    // replaced by an empty object.
    if (!e.data.is_object())
        e.data = Json::object();
    const std::optional<DateTime> created =
        tryParseDateTime(row.text("createdAt").value_or(QString()).toStdString());
    // A time that cannot be read becomes the present, so pastHostLogHorizon takes the row for a
    // fresh one at each read.
    e.createdAt = created.value_or(now);
    e.attempts = row.int64("attempts").value_or(0);
    e.lastError = row.text("lastError");
    return e;
}

} // namespace

HostActionJournal::HostActionJournal(PosDatabasePtr database, std::shared_ptr<Clock> clock)
    : m_database(std::move(database)), m_clock(std::move(clock))
{
}

Database &HostActionJournal::db()
{
    // Checked at each use and not in the constructor: a journal can be built over a null database
    // and fails only when it is needed.
    if (!m_database)
        throw StateError("posDB 尚未打开");
    Database &handle = posDbHandle(*m_database);
    if (!m_tableCreated) {
        handle.exec(kCreateTable);
        // Set only after exec returns, so that a failed creation is tried again at the next call.
        m_tableCreated = true;
    }
    return handle;
}

// Replaces the whole row, attempts and lastError included: an entry with default values sets the
// count back to 0. createdAt comes from the entry, so rewriting a loaded one keeps its place in
// entries(); updatedAt is the clock's.
void HostActionJournal::putEntry(const JournalEntry &entry)
{
    const std::string now = offlineUtcTimeText(m_clock->now());
    Statement insert =
        db().prepare("INSERT OR REPLACE INTO kavHostActionJournal (requestId, kind, userId, "
                     "tableId, occupancyKey, cashierUid, "
                     "deviceId, orderJson, actionData, attempts, lastError, createdAt, updatedAt) "
                     "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    insert.bindAll(entry.requestId, entry.kind, entry.userId, entry.tableId, entry.occupancyKey,
                   entry.cashierUid, entry.deviceId, dumpJson(tableOrderToJson(entry.order)),
                   dumpJson(entry.data), entry.attempts, entry.lastError,
                   offlineUtcTimeText(entry.createdAt), now);
    insert.run();
    rowsChanged();
}

// The number is the larger of the last one plus 1 and the clock's milliseconds. With 1000 stored
// and the clock at 5000 it is 5000; a second press in that millisecond gets 5001, and one after
// the clock was set back to 3000 gets 5002. The caller's entry is changed too, so what it sends
// from it names the same attempt as the row.
void HostActionJournal::putNewAttempt(JournalEntry &entry)
{
    Database &d = db();
    Transaction::run(d, [&] {
        std::int64_t previous = 0;
        {
            // The inner scope ends the query before the same table is written below.
            Statement last = d.prepare("SELECT lastAttempt FROM kavHostActionAttempt WHERE id = 1");
            if (last.step())
                previous = last.int64At(0).value_or(0);
        }
        // Never below the clock's milliseconds either: a station whose database was made anew
        // still numbers its presses above those the host remembers of it.
        const std::int64_t attempt =
            std::max(previous + 1, m_clock->now().millisecondsSinceEpoch());
        // The id is fixed at 1, so the replace overwrites the single counter row.
        d.prepare("INSERT OR REPLACE INTO kavHostActionAttempt (id, lastAttempt) VALUES (1, ?)")
            .bindAll(attempt)
            .run();
        setActionAttempt(entry.data, attempt);
        putEntry(entry);
    });
}

void HostActionJournal::deleteEntry(const QString &requestId)
{
    Statement del = db().prepare("DELETE FROM kavHostActionJournal WHERE requestId = ?");
    del.bindAll(requestId);
    del.run();
    rowsChanged();
}

// Listener ids count up and are not reused, so ending a subscription late cannot remove another's
// listener. The subscription refers to this journal by plain pointer and must end before the
// journal is destroyed.
Subscription HostActionJournal::onRowsChanged(std::function<void()> listener)
{
    const std::uint64_t id = ++m_nextListener;
    m_listeners.emplace(id, std::move(listener));
    return Subscription([this, id] { m_listeners.erase(id); });
}

void HostActionJournal::rowsChanged()
{
    // A listener may end its own subscription.
    std::vector<std::function<void()>> listeners;
    // Calls go over a copy, because erasing from the map during the loop would invalidate its
    // iterator. A listener removed by an earlier one is still called in this round; one added
    // waits for the next.
    for (const auto &[id, listener] : m_listeners)
        listeners.push_back(listener);
    for (const auto &listener : listeners)
        listener();
}

std::optional<JournalEntry> HostActionJournal::entry(const QString &requestId)
{
    Statement query = db().prepare("SELECT * FROM kavHostActionJournal WHERE requestId = ?");
    query.bindAll(requestId);
    if (!query.step())
        return std::nullopt;
    return entryFromRow(query, m_clock->now());
}

std::vector<JournalEntry> HostActionJournal::entries(const QString &kind, std::int64_t userId)
{
    // requestId breaks ties between rows of the same createdAt, which keeps the order the same
    // from call to call.
    Statement query = db().prepare("SELECT * FROM kavHostActionJournal WHERE kind = ? AND userId = "
                                   "? ORDER BY createdAt, requestId");
    query.bindAll(kind, userId);
    std::vector<JournalEntry> out;
    const DateTime now = m_clock->now();
    while (query.step())
        out.push_back(entryFromRow(query, now));
    return out;
}

// Counts in SQL, so no row has to be read first, and an unknown id changes nothing. This count of
// resends is separate from the attempt number inside actionData, which stays as it was sent.
void HostActionJournal::noteAttempt(const QString &requestId, const QString &message)
{
    Statement update =
        db().prepare("UPDATE kavHostActionJournal SET attempts = attempts + 1, lastError = ?, "
                     "updatedAt = ? WHERE requestId = ?");
    update.bindAll(message, offlineUtcTimeText(m_clock->now()), requestId);
    update.run();
}

std::vector<JournalNoticeRow> HostActionJournal::notices()
{
    Statement query =
        db().prepare("SELECT id, requestId, text FROM kavHostActionJournalNotice ORDER BY id");
    std::vector<JournalNoticeRow> out;
    while (query.step())
        out.push_back(JournalNoticeRow{query.int64At(0).value_or(0),
                                       query.textAt(1).value_or(QString()),
                                       query.textAt(2).value_or(QString())});
    return out;
}

std::int64_t HostActionJournal::putNotice(const QString &requestId, const QString &text)
{
    Database &d = db();
    Statement insert = d.prepare(
        "INSERT INTO kavHostActionJournalNotice (requestId, text, toldAt) VALUES (?, ?, ?)");
    insert.bindAll(requestId, text, offlineUtcTimeText(m_clock->now()));
    insert.run();
    // Read straight after the insert on the same handle, since another insert in between would
    // change it.
    return d.lastInsertRowId();
}

void HostActionJournal::deleteNotice(std::int64_t id)
{
    Statement del = db().prepare("DELETE FROM kavHostActionJournalNotice WHERE id = ?");
    del.bindAll(id);
    del.run();
}

// Works on a copy, so the entry keeps its data. An entry for table "7" with empty data gives
// tableId "7" and the order's openedAt; a tableId already in the data stays, while openedAt is
// always overwritten.
Json journalledActionData(const JournalEntry &entry)
{
    Json data = entry.data.is_object() ? entry.data : Json::object();
    if (!data.contains("tableId"))
        data["tableId"] = entry.tableId;
    data["openedAt"] = entry.order.openedAt.toIsoText();
    return data;
}

// Building the journal runs no SQL; a database that is not open shows up at the first call that
// needs db().
const Provider<HostActionJournalPtr>
    hostActionJournalProvider("hostActionJournalProvider", [](Ref &ref) {
        return std::make_shared<HostActionJournal>(ref.read(posDatabaseProvider),
                                                   ref.read(clockSourceProvider));
    });

} // namespace station
