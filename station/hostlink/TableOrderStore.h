#pragma once

// The open orders of the store in tablestatus, pendingOrder and pendingOrderItem: the host
// writes them through the action executor, every station mirrors the host's pushes into them.

#include "station/core/Clock.h"
#include "station/core/OpenTableOrder.h"
#include "station/core/PosDatabase.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include <QString>

namespace station {

enum class HostOrderActionMode { kaiTaiAndAdd, add, modify };

QString hostOrderActionModeText(HostOrderActionMode mode); // "HostOrderActionMode.add"

// Cashier uid and batch time kept in a line's orderBatch text.
struct LineBatchInfo
{
    std::optional<std::int64_t> cashierUid;
    std::optional<DateTime> createdAt;
};
LineBatchInfo parseLineBatchInfo(const std::optional<QString> &orderBatch);

// What a placement wrote to, so that a caller holding the order as it was read before can
// build the order after it without reading it again.
struct PlacementInfo
{
    std::int64_t pendingOrderUid = 0;
    QString linesCreatedText; // createdDateTime of the placed lines
    DateTime openedAt;        // the opening time as it reads back, for a table opened by it
    bool openedTable = false; // there was no open row: the placement opened the table
    std::vector<OrderLine> storedLines; // the placed lines as a listing reads them back
};

// The open order of one table with what of its rows is needed to extend it by a placement.
struct StoredOrder
{
    OpenTableOrder order;
    std::optional<std::int64_t> pendingOrderUid;
    int openRows = 0;
    // The greatest createdDateTime text among its lines (UTF-8, as SQLite orders texts).
    std::optional<QByteArray> latestLineText;
    // Where it stands in a listing: the id of its table's first open row.
    std::int64_t position = 0;
    // Its table's row key; none where the row holds a key that is not an integer.
    std::optional<std::int64_t> tableUid;
};

// Every operation runs synchronously on the repository's posDB connection and fails with
// "posDB 尚未打开" without one. Writes of several rows run in a Transaction, so inside a caller's
// transaction they nest as a savepoint and commit with it.
class TableOrderStore
{
public:
    explicit TableOrderStore(PosRepositoryPtr repository,
                             std::shared_ptr<const Clock> clock = nullptr);

    const PosRepositoryPtr &repository() const { return m_repository; }

    std::vector<OrderLine> placeOrderLines(std::int64_t cashierUid,
                                           const std::vector<OrderLine> &lines, std::int64_t guests,
                                           HostOrderActionMode mode, const QString &tableId,
                                           std::int64_t userId, PlacementInfo *info = nullptr);
    OpenTableOrder openTableOnly(std::int64_t cashierUid, std::int64_t guests,
                                 const QString &tableId, std::int64_t userId);
    void clearTableOrder(const QString &tableId, std::int64_t userId);
    // Keyed by table id text.
    std::map<QString, OpenTableOrder> listOpenTableOrders(std::int64_t userId);
    // The same orders in the order their tables were opened.
    std::vector<OpenTableOrder> openTableOrdersInOrder(std::int64_t userId);
    // The open orders with their rows' keys, in the order their tables were opened: of every
    // table, or of the one table whose row key is tableUid.
    std::vector<StoredOrder> storedOpenOrders(std::int64_t userId,
                                              std::optional<std::int64_t> tableUid = std::nullopt);
    // The open order of one table, as listOpenTableOrders would give it.
    std::optional<OpenTableOrder> openTableOrder(const QString &tableId, std::int64_t userId);
    std::optional<StoredOrder> storedOrder(const QString &tableId, std::int64_t userId);
    // The open order that holds the line, as openTableOrder gives it; none when no open order
    // holds it.
    std::optional<OpenTableOrder> openOrderHoldingLine(const QString &lineId, std::int64_t userId);
    void mirrorOpenTableOrder(std::int64_t cashierUid, const OpenTableOrder &order,
                              std::int64_t userId);
    void markLinesKitchenPrinted(const std::vector<QString> &lineIds, std::int64_t userId);
    // Lines placed that were never meant to print in the kitchen (sent with the kitchen-print
    // flag off, or while kitchen printing was switched off): they stay "待厨打" as any line
    // not printed, but are no line that a stop kept from the kitchen.
    void markLinesKitchenHeld(const std::vector<QString> &lineIds, std::int64_t userId);
    // The line ids (as OrderLine::lineId has them) of the user's open lines so marked. A mark
    // goes with its line.
    std::set<QString> kitchenHeldLines(std::int64_t userId);

    bool isTableOpen(const QString &tableId, std::int64_t userId);
    bool hasPendingOrder(const QString &tableId, std::int64_t userId);
    // When the table's open occupancy was opened, without reading its lines.
    std::optional<DateTime> openedAtOf(const QString &tableId, std::int64_t userId);
    // Whether openTableOrder would give an order with lines, without reading them.
    bool hasOpenOrderLines(const QString &tableId, std::int64_t userId);
    void recomputeOrderTotals(std::int64_t guests, std::int64_t pendingOrderUid,
                              std::int64_t userId);
    std::int64_t tableAreaId(std::int64_t tableUid);

private:
    void ensureKitchenHeldTable();
    Database &db() const;
    DateTime now() const;
    // The base of the row ids of one write that uses ids up to base + span.
    std::int64_t nextBase(const DateTime &t, std::int64_t span);
    // When a table opened at t is recorded as opened, kept for its next opening.
    DateTime openingTime(std::int64_t userId, std::int64_t tableUid, const DateTime &t);
    std::vector<StoredOrder> readOpenOrders(std::int64_t userId,
                                            std::optional<std::int64_t> tableUid,
                                            bool withLines = true);
    bool readOrderLines(std::vector<StoredOrder> &rows,
                        const std::map<std::int64_t, std::vector<size_t>> &rowsOfOrder,
                        std::int64_t userId, std::optional<std::int64_t> tableUid,
                        bool sortedBySqlite);

    PosRepositoryPtr m_repository;
    std::shared_ptr<const Clock> m_clock;
    std::optional<std::int64_t> m_lastId;
    bool m_heldTableCreated = false;
};

} // namespace station
