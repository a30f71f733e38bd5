#pragma once

// Turns a settled table into a stored sale: the ticket row, its items and its payment in the
// paying station's client database; and the small rules the settle and void roads share.

#include "station/core/DateTime.h"
#include "station/core/OpenTableOrder.h"
#include "station/core/PosDatabase.h"
#include "station/core/SaleTicket.h"

#include <cstdint>
#include <optional>

#include <QString>

namespace station {

// What a written ticket records; the order is the table's open order as it was settled.
struct SaleTicketWrite
{
    std::int64_t cashierUid = 0;
    QString deviceNumber;
    QString payMethodText;
    std::int64_t payableCents = 0;
    std::int64_t receivedCents = 0;
    std::optional<QString> remark;
    QString settleKey;
    QString tableLabel;
    OpenTableOrder order;
    std::int64_t userId = 0;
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
