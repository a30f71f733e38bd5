#pragma once

// The indexes the ticket writer's look-ups go through. A look-up uses an expression index only
// when its query spells the same expression, so both take the texts from here.

#include "station/core/Sqlite.h"

namespace station {

// The settle key inside the tags; tags that are not valid JSON (other software writes this
// table too) give no key instead of failing.
inline constexpr const char *kTicketSettleKeyExpr =
    "(CASE WHEN json_valid(tags) THEN json_extract(tags, '$.settleKey') END)";

// A ticket number read as its leading digits, for the numbers that start with a digit.
inline constexpr const char *kTicketNumberExpr = "CAST(ticketNo AS INTEGER)";
inline constexpr const char *kTicketNumberFilter = "ticketNo GLOB '[0-9]*'";

// Makes the indexes where the database has a ticket table and lacks them (files of older
// builds); nothing is written when they are there.
void ensureTicketIndexes(Database &db);

} // namespace station
