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
#include <vector>

#include <QString>

#include <qcoro/qcorotask.h>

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

// Finishes the journalled settles of the current merchant as resolveJournal does: a settle the
// host confirms (again) gets its ticket. A refused row older than the host's log horizon stays:
// the money may have been taken, and only the cashier can tell (settlesPastHostLog).
QCoro::Task<void> resolveSettleJournal(ProviderContainer &container);

// Shown while a journalled settle of the table waits for the host's confirmation.
QString settleConfirmingNote();

// Holds back a settle of the table when the order it would take was settled already and its
// outcome is still being confirmed with the host: true then, and the journal's resolution asks
// the host at once. Such a settle sends nothing again; settleTable refuses it with
// settleConfirmingNote().
bool holdSettleBeingConfirmed(ProviderContainer &container, const QString &tableId);

// The current merchant's journalled settles older than the host's log horizon: the host can no
// longer confirm them, money may have been taken and no ticket is written. The sales screen
// warns of them.
std::vector<JournalEntry> settlesPastHostLog(ProviderContainer &container);

// Runs the settle resolution at start, whenever the host link comes back and on the journal's
// timer.
extern const NotifierProvider<JournalResolver> settleJournalResolverProvider;

} // namespace station
