#pragma once

// The checkout of a table: the settle on the store's host, written down in the journal before
// it is sent, then the sale recorded on this station; and the resolution of journalled settles
// that a stopped station left unfinished.

#include "station/core/Providers.h"
#include "station/front/HostActionJournal.h"
#include "station/front/JournalResolver.h"
#include "station/front/TicketBook.h"

#include <cstdint>
#include <memory>
#include <optional>

#include <QString>

#include <qcoro/qcorotask.h>

class QTimer;

namespace station {

// "settle|<device number>|<occupancy key>": the same occupancy settled again from this station
// is the same request, which the host answers from its action log.
QString settleRequestId(const QString &deviceNumber, const QString &occupancyKey);

// What a finished settle leaves: the ticket written now (none when an earlier settle of the
// occupancy had recorded it already), and a warning for a tax registration still to be sent.
struct SettleOutcome
{
    std::optional<SaleTicket> ticket;
    std::optional<QString> fiscalWarning;
};

// Settles the table on the host (sent once more after a link failure) and records the sale.
// The container must outlive the call.
QCoro::Task<SettleOutcome> settleTable(ProviderContainer &container, QString payMethodText,
                                       std::int64_t payableCents, std::int64_t receivedCents,
                                       std::optional<QString> remark, QString tableId);

// The host call alone, with the journal's request id. A link failure of the second attempt
// becomes the state error that the result is not confirmed; every other failure passes as it is.
QCoro::Task<void> hostSettle(ProviderContainer &container, const JournalEntry &entry);

// Finishes the journalled settles of the current merchant: those the host confirms (again) get
// their ticket, those it refuses are dropped, and one whose table the host now holds under
// another occupancy is left alone. Ends early on a link failure.
QCoro::Task<void> resolveSettleJournal(ProviderContainer &container);

// Runs the settle resolution at start and whenever the host link comes back.
extern const NotifierProvider<JournalResolver> settleJournalResolverProvider;

} // namespace station
