#pragma once

// Orders for the kitchen on a signed-in store host of the sample store: a dish the kitchen
// printer "厨房" prints, the store's tables, and one dish placed on a table through the host
// gateway as a cashier places it.

#include "station/core/MerchantUserId.h"
#include "station/core/PosDatabase.h"
#include "station/core/Sqlite.h"
#include "station/hostlink/HostOrderGateway.h"
#include "tests/support/TaskSupport.h"

#include <vector>

namespace station::test {

// No print service at all for this program: every libcups call, on any thread, asks a loopback
// port that nothing listens on, never the machine's own CUPS. Set before main, as libcups reads
// it once per thread.
inline const bool s_noPrintService = [] {
    qputenv("CUPS_SERVER", "127.0.0.1:1");
    qputenv("CUPS_ENCRYPTION", "Never");
    return true;
}();

// The first value of the query's first column, as text; empty when there is none.
inline QString firstText(const PosDatabasePtr &database, const char *sql)
{
    Statement q = posDbHandle(*database).prepare(sql);
    return q.step() ? q.textAt(0).value_or(QString()) : QString();
}

inline std::vector<QString> texts(const PosDatabasePtr &database, const char *sql)
{
    std::vector<QString> out;
    Statement q = posDbHandle(*database).prepare(sql);
    while (q.step())
        out.push_back(q.textAt(0).value_or(QString()));
    return out;
}

// A dish "厨房" prints, once the back office's pending changes have brought the printers.
inline QString kitchenDish(const PosDatabasePtr &database)
{
    return firstText(database,
                     "SELECT CAST(uId AS TEXT) FROM product WHERE printer = '厨房' LIMIT 1");
}

// One of the dish at 10,00 €, on the table opened for two.
inline void placeDish(ProviderContainer &c, const QString &table, const QString &dish,
                      const QString &requestId)
{
    OrderLine line;
    line.productId = dish;
    line.name = QStringLiteral("菜");
    line.unitPriceCents = 1000;
    line.quantity = 1;
    SubmitOrderRequest request;
    request.tableId = table;
    request.userId = c.read(hostLinkUserIdProvider);
    request.openTable = true;
    request.hasLines = true;
    request.guests = 2;
    request.lines = {line};
    request.requestId = requestId;
    request.deviceId = QStringLiteral("dev");
    runTask(c.read(hostGatewayProvider)->submitOrder(request));
}

} // namespace station::test
