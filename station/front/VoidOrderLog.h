#pragma once

// The audit table of voided orders, kavVoidOrderLog, in the client database: one row per voided
// occupancy and merchant, never updated or removed.

#include "station/core/OpenTableOrder.h"
#include "station/core/PosDatabase.h"

#include <cstdint>
#include <optional>

#include <QString>

namespace station {

class VoidOrderLog
{
public:
    explicit VoidOrderLog(PosDatabasePtr database);

    // A closed posDB fails with StateError "posDB 尚未打开" in every operation.
    void ensureVoidLogTable();
    bool voidLogExists(std::int64_t userId, const QString &voidKey);
    // createdAt is the local write time as the open-order JSON writes its times. A second write of
    // a void key leaves the first row as it is.
    void logVoidOrder(const QString &voidKey, std::int64_t userId, std::int64_t cashierUid,
                      const std::optional<QString> &cashierName, const QString &tableId,
                      const QString &tableName, const OpenTableOrder &order,
                      const DateTime &createdAt);

private:
    Database &db();

    PosDatabasePtr m_database;
    bool m_tableEnsured = false;
};

// The compact JSON of the voided lines as the audit row keeps them.
std::string voidLinesJson(const OpenTableOrder &order);

} // namespace station
