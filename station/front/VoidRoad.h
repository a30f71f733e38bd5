#pragma once

// The void of an open table: written down in the host action journal, sent to the host (once
// more after a link failure), then audited on this station together with the removal of the
// table's queued add-ons; and the resolution of journalled voids whose answer never arrived.

#include "station/core/OpenTableOrder.h"
#include "station/core/Providers.h"
#include "station/front/HostActionJournal.h"
#include "station/front/JournalResolver.h"

#include <memory>
#include <optional>

#include <QString>

#include <qcoro/qcorotask.h>

namespace station {

// "void|<device number>|<occupancy key>": a void repeated for the same occupancy is the same
// request, which the host answers from its action log.
QString voidRequestId(const QString &deviceNumber, const QString &occupancyKey);

// The question of the confirmation dialog for the order of the named table.
QString voidConfirmText(const QString &tableName, const OpenTableOrder &order);

// What a void that the host confirmed leaves: a warning when this station could not finish its
// own part (the audit row is then written by the journal's resolution).
struct VoidOutcome
{
    std::optional<QString> warning;
};

// Voids the table's live ticket on the host and records it here. Fails when the host did not
// void it, or when its answer was lost ("主机未响应，撤单结果未确认…"). The container must
// outlive the call.
QCoro::Task<VoidOutcome> voidTableOrder(ProviderContainer &container, QString tableId);

// Finishes the journalled voids of the current merchant as resolveJournal does: a void the host
// confirms (again) gets its audit row.
QCoro::Task<void> resolveVoidJournal(ProviderContainer &container);

// Shown while a journalled void of the table waits for the host's confirmation.
QString voidConfirmingNote();

// Runs the void resolution at start, whenever the host link comes back and on the journal's
// timer.
extern const NotifierProvider<JournalResolver> voidJournalResolverProvider;

} // namespace station
