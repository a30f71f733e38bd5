/*
 * Keeps the audit rows of voided orders in a SQLite table that is created on first use. Both the
 * lookup and the write go through ensureVoidLogTable, so the table exists and an unopened database
 * fails before any SQL runs. logVoidOrder then writes a row only if voidLogExists finds none for
 * the merchant and key, with the voided lines turned into JSON by voidLinesJson.
 */
#include "station/front/VoidOrderLog.h"

#include "station/core/Errors.h"
#include "station/core/Json.h"
#include "station/core/Sqlite.h"

namespace station {

namespace {

constexpr const char *kCreateTable = "CREATE TABLE IF NOT EXISTS kavVoidOrderLog ("
                                     "voidKey TEXT PRIMARY KEY, "
                                     "userId INTEGER NOT NULL, "
                                     "cashierUid INTEGER NOT NULL, "
                                     "cashierName TEXT, "
                                     "tableId TEXT NOT NULL, "
                                     "tableName TEXT NOT NULL, "
                                     "linesJson TEXT NOT NULL, "
                                     "itemCount INTEGER NOT NULL, "
                                     "amountCents INTEGER NOT NULL, "
                                     "remark TEXT, "
                                     "createdAt TEXT NOT NULL)";

} // namespace

VoidOrderLog::VoidOrderLog(PosDatabasePtr database) : m_database(std::move(database)) {}

Database &VoidOrderLog::db()
{
    if (!m_database)
        throw StateError("posDB 尚未打开");
    return posDbHandle(*m_database);
}

void VoidOrderLog::ensureVoidLogTable()
{
    // The handle is fetched before the flag is looked at, so a missing database throws whatever
    // the flag says.
    Database &handle = db();
    if (m_tableEnsured)
        return;
    handle.exec(kCreateTable);
    // Set only after the statement succeeded; a failed one is tried again on the next call.
    m_tableEnsured = true;
}

bool VoidOrderLog::voidLogExists(std::int64_t userId, const QString &voidKey)
{
    ensureVoidLogTable();
    Statement query =
        db().prepare("SELECT 1 FROM kavVoidOrderLog WHERE voidKey = ? AND userId = ? LIMIT 1");
    query.bindAll(voidKey, userId);
    return query.step();
}

void VoidOrderLog::logVoidOrder(const QString &voidKey, std::int64_t userId,
                                std::int64_t cashierUid, const std::optional<QString> &cashierName,
                                const QString &tableId, const QString &tableName,
                                const OpenTableOrder &order, const DateTime &createdAt)
{
    // A caller with its own transaction should ensure the table before opening it, as
    // recordVoidLocally does: if the creation were rolled back with the rest, m_tableEnsured would
    // stay true without a table.
    ensureVoidLogTable();
    if (voidLogExists(userId, voidKey))
        return;
    // The void key is the table's key: a row of the same key under another merchant is left as
    // it is rather than failing the void that the host has already carried out.
    Statement insert =
        db().prepare("INSERT OR IGNORE INTO kavVoidOrderLog (voidKey, userId, cashierUid, "
                     "cashierName, tableId, tableName, linesJson, itemCount, amountCents, remark, "
                     "createdAt) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, NULL, ?)");
    insert.bindAll(voidKey, userId, cashierUid, cashierName, tableId, tableName,
                   voidLinesJson(order), order.itemCount(), order.subtotalCents(),
                   createdAt.toLocal().toIsoText());
    insert.run();
}

// The lines keep their order, prices stay in integer cents, and an order without lines gives an
// empty array, which still meets the NOT NULL of linesJson.
std::string voidLinesJson(const OpenTableOrder &order)
{
    Json lines = Json::array();
    for (const OrderLine &line : order.lines) {
        Json object = Json::object();
        object["productId"] = toStd(line.productId);
        object["name"] = toStd(line.name);
        object["unitPriceCents"] = line.unitPriceCents;
        object["quantity"] = line.quantity;
        object["kitchenStatus"] = line.kitchenStatus;
        lines.push_back(std::move(object));
    }
    return dumpJson(lines);
}

} // namespace station
