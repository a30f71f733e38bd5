/*
 * Stores the offline queue as rows of kavOfflineOrder, one for each requestId. Every method
 * reaches the database through db(), which creates the table and adds a column older tables lack
 * before the first statement runs. Changes to a row also stamp updatedAt from the store's clock.
 * Nothing here informs the in-memory list, so callers reload it themselves.
 */
#include "station/front/OfflineOrderStore.h"

#include "station/core/Errors.h"
#include "station/core/Json.h"
#include "station/core/Sqlite.h"

namespace station {

namespace {

// IF NOT EXISTS leaves an existing table as it is, so a column added here later also needs a step
// like addTicketOpenedAtColumn. The primary key is what lets writeOfflineOrder replace a row.
constexpr const char *kCreateTable =
    "CREATE TABLE IF NOT EXISTS kavOfflineOrder ("
    "requestId TEXT PRIMARY KEY, "
    "userId INTEGER NOT NULL, "
    "cashierUid INTEGER NOT NULL, "
    "deviceId TEXT NOT NULL, "
    "tableId TEXT NOT NULL, "
    "guests INTEGER, "
    "defaultSeats INTEGER NOT NULL, "
    "lines TEXT NOT NULL, "
    "status INTEGER NOT NULL DEFAULT 0, "
    "lastError TEXT, "
    "attempts INTEGER NOT NULL DEFAULT 0, "
    "createdAt TEXT NOT NULL, "
    "updatedAt TEXT NOT NULL, "
    "ticketOpenedAt TEXT)";

// Queues written before the occupancy was kept lack its column; their rows read it as NULL.
void addTicketOpenedAtColumn(Database &db)
{
    // SQLite refuses to add a column that exists already, so the table's columns are looked
    // through first.
    Statement columns = db.prepare("PRAGMA table_info(kavOfflineOrder)");
    while (columns.step()) {
        if (columns.text("name") == QStringLiteral("ticketOpenedAt"))
            return;
    }
    db.exec("ALTER TABLE kavOfflineOrder ADD COLUMN ticketOpenedAt TEXT");
}

// Always gives a JSON array, "[]" for no lines, which is the shape offlineOrderFromRow accepts.
QString linesText(const std::vector<OrderLine> &lines)
{
    Json array = Json::array();
    for (const OrderLine &line : lines)
        array.push_back(orderLineToJson(line));
    return fromStd(dumpJson(array));
}

} // namespace

OfflineOrderStore::OfflineOrderStore(PosDatabasePtr database, std::shared_ptr<Clock> clock)
    : m_database(std::move(database)), m_clock(std::move(clock))
{
}

// Throws StateError when the store was built without a database.
Database &OfflineOrderStore::db()
{
    if (!m_database)
        throw StateError("posDB 尚未打开");
    Database &handle = posDbHandle(*m_database);
    if (!m_tableCreated) {
        handle.exec(kCreateTable);
        addTicketOpenedAtColumn(handle);
        // Set last: if creating or altering the table throws, the next call tries both steps
        // again.
        m_tableCreated = true;
    }
    return handle;
}

// Prepares the table without touching a row; the returned handle is not needed.
void OfflineOrderStore::ensureOfflineOrderTable()
{
    db();
}

// A second write with the same requestId replaces the whole row, so status, attempts, lastError
// and createdAt all come from the order passed in. Only updatedAt is taken from the clock.
void OfflineOrderStore::writeOfflineOrder(const OfflineOrder &order)
{
    Statement insert = db().prepare("INSERT OR REPLACE INTO kavOfflineOrder (requestId, userId, cashierUid, deviceId, "
                                    "tableId, guests, defaultSeats, lines, status, lastError, attempts, createdAt, "
                                    "updatedAt, ticketOpenedAt) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    // The values must stay in the order of the column list above; there are fourteen of each.
    insert.bindAll(order.requestId, order.userId, order.cashierUid, order.deviceId, order.tableId, order.guests,
                   order.defaultSeats, linesText(order.lines), offlineOrderStatusIndex(order.status), order.lastError,
                   order.attempts, offlineUtcTimeText(order.createdAt), offlineUtcTimeText(m_clock->now()),
                   order.ticketOpenedAt);
    insert.run();
}

std::vector<OfflineOrder> OfflineOrderStore::queryOfflineOrders(std::int64_t userId,
                                                                const std::optional<QString> &tableId,
                                                                std::optional<OfflineOrderStatus> status)
{
    std::string sql = "SELECT * FROM kavOfflineOrder WHERE userId = ?";
    if (tableId)
        sql += " AND tableId = ?";
    if (status)
        sql += " AND status = ?";
    // requestId settles the order of rows with the same createdAt, so repeated reads agree.
    sql += " ORDER BY createdAt, requestId";
    Statement query = db().prepare(sql);
    // The index advances only for conditions that were added, in the order they were added: status
    // binds at 2 without a table and at 3 with one.
    int index = 0;
    query.bind(++index, userId);
    if (tableId)
        query.bind(++index, *tableId);
    if (status)
        query.bind(++index, offlineOrderStatusIndex(*status));
    std::vector<OfflineOrder> out;
    const DateTime now = m_clock->now();
    while (query.step())
        out.push_back(offlineOrderFromRow(query, now));
    return out;
}

void OfflineOrderStore::deleteOfflineOrder(const QString &requestId)
{
    Statement del = db().prepare("DELETE FROM kavOfflineOrder WHERE requestId = ?");
    del.bindAll(requestId);
    del.run();
}

// attempts is kept, so the count of failures survives a retry.
void OfflineOrderStore::resetOfflineOrderToPending(const QString &requestId)
{
    Statement update =
        db().prepare("UPDATE kavOfflineOrder SET status = 0, lastError = NULL, updatedAt = ? WHERE requestId = ?");
    update.bindAll(offlineUtcTimeText(m_clock->now()), requestId);
    update.run();
}

// The literal 1 has to match offlineOrderStatusIndex(failed). The count is raised within SQL, so
// no earlier read is needed; a requestId with no row changes nothing.
void OfflineOrderStore::markOfflineOrderFailed(const QString &requestId, const QString &message)
{
    Statement update = db().prepare("UPDATE kavOfflineOrder SET status = 1, lastError = ?, attempts = attempts + 1, "
                                    "updatedAt = ? WHERE requestId = ?");
    update.bindAll(message, offlineUtcTimeText(m_clock->now()), requestId);
    update.run();
}

} // namespace station
