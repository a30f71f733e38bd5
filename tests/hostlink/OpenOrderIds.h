#pragma once

// Every id column of the open orders holds each id once: the lines' ids with the batch ids (a
// batch id is never a line id), the order rows' and the table rows'.

#include "station/core/Sqlite.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>

namespace station::test {

// Checks each column and gives the number of ids read in all.
inline std::int64_t expectOpenOrderIdsUnique(Database &db)
{
    std::int64_t rows = 0;
    for (const char *sql :
         {"SELECT uid FROM pendingOrderItem UNION ALL SELECT DISTINCT orderBatchUid FROM "
          "pendingOrderItem",
          "SELECT uid FROM pendingOrder", "SELECT uid FROM tablestatus"}) {
        SCOPED_TRACE(sql);
        std::set<std::int64_t> ids;
        std::int64_t n = 0;
        Statement q = db.prepare(sql);
        while (q.step()) {
            ids.insert(*q.int64At(0));
            ++n;
        }
        EXPECT_EQ(static_cast<std::int64_t>(ids.size()), n);
        rows += n;
    }
    return rows;
}

} // namespace station::test
