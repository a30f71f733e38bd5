#pragma once

// Turns a settled table into a stored sale: the ticket row, its items and its payment in the
// paying station's client database; and the small rules the settle and void roads share.

#include "station/core/DateTime.h"
#include "station/core/OpenTableOrder.h"
#include "station/core/PosDatabase.h"
#include "station/core/SaleTicket.h"
#include "station/hostlink/LinkMessages.h"

#include <cstdint>
#include <optional>

#include <QString>

namespace station {

// What a written ticket records: the settle as the host was asked for it (who, how paid, how
// much, the remark), and what only this station's ticket holds beside it: the table's open order
// as it was settled, the occupancy's key and the table's label.
struct SaleTicketWrite
{
    SettleOrderRequest settle;
    QString settleKey;
    QString tableLabel;
    OpenTableOrder order;
};

// "<tableId>@<whole seconds of openedAt>": one occupancy of one table.
QString tableSessionKey(const OpenTableOrder &order);

// One more than the merchant's highest numeric ticketNo (leading digits count), 1001 for the first.
std::int64_t nextTicketNumber(const PosRepository &repository, std::int64_t userId);

// Whether a ticket of the merchant records exactly this occupancy key in its tags.
bool settleKeyExists(const PosRepository &repository, const QString &settleKey,
                     std::int64_t userId);

// "KAV-<yyyy><MM>-Nº <number, at least 7 digits>".
QString ticketSerial(const DateTime &localTime, std::int64_t number);

// Writes the three kinds of row in one immediate transaction (a savepoint when the caller
// already holds one) and returns the ticket as written. The ticket's uId and number are taken
// inside that transaction: the uId is now in microseconds, or one above the highest stored uId
// when that is not below now. A settle key already recorded fails with "该挂单已记账，请勿重复结账"
// and writes nothing.
SaleTicket writeSaleTicket(const PosRepository &repository, const SaleTicketWrite &sale,
                           const DateTime &now);

} // namespace station
