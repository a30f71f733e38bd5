#include "station/core/TicketIndexes.h"

#include <string>

namespace station {

void ensureTicketIndexes(Database &db)
{
    Statement table =
        db.prepare("SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = 'ticket'");
    if (!table.step())
        return;
    db.exec(std::string("CREATE INDEX IF NOT EXISTS ticket_user_settle_key ON ticket (userId, ") +
            kTicketSettleKeyExpr + ")");
    // Partial on the filter, so that the highest number is one seek at the end of the
    // merchant's entries.
    db.exec(std::string("CREATE INDEX IF NOT EXISTS ticket_user_number ON ticket (userId, ") +
            kTicketNumberExpr + ") WHERE " + kTicketNumberFilter);
}

} // namespace station
