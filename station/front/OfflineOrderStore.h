/*
 * Reads and changes the rows of the offline queue, with the table set up on first use. Orders are
 * addressed by requestId, and a row moves between pending and failed through the mark and reset
 * methods until it is deleted.
 */
#pragma once

// The offline queue's table kavOfflineOrder in the client database.

#include "station/core/Clock.h"
#include "station/core/PosDatabase.h"
#include "station/front/OfflineOrder.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <QString>

namespace station {

class OfflineOrderStore
{
public:
    OfflineOrderStore(PosDatabasePtr database, std::shared_ptr<Clock> clock);

    void ensureOfflineOrderTable();
    void writeOfflineOrder(const OfflineOrder &order);
    // Ordered by createdAt, then requestId.
    std::vector<OfflineOrder> queryOfflineOrders(std::int64_t userId, const std::optional<QString> &tableId = std::nullopt,
                                                 std::optional<OfflineOrderStatus> status = std::nullopt);
    void deleteOfflineOrder(const QString &requestId);
    void resetOfflineOrderToPending(const QString &requestId);
    // Keeps the message as lastError and adds one to attempts.
    void markOfflineOrderFailed(const QString &requestId, const QString &message);

private:
    // The way to the database for every method; using the handle directly could meet a missing
    // table.
    Database &db();

    PosDatabasePtr m_database;
    std::shared_ptr<Clock> m_clock;
    // Belongs to this object, so each new store checks the table once more.
    bool m_tableCreated = false;
};

using OfflineOrderStorePtr = std::shared_ptr<OfflineOrderStore>;

} // namespace station
