#pragma once

// Finishes the journalled host actions of one kind (settles, voids) at start and whenever the
// host link comes back; a run asked for while one is in progress is dropped. Kept alive by the
// root component.

#include "station/core/FloorOverlay.h"
#include "station/core/Providers.h"
#include "station/front/HostActionJournal.h"

#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include <QString>

#include <QCoro/QCoroTask>

class QTimer;

namespace station {

// Marks a journal row as being sent for as long as it lives, so that no second road takes it up.
class JournalInFlight
{
public:
    JournalInFlight(HostActionJournalPtr journal, QString requestId);
    ~JournalInFlight();
    JournalInFlight(const JournalInFlight &) = delete;
    JournalInFlight &operator=(const JournalInFlight &) = delete;

private:
    HostActionJournalPtr m_journal;
    QString m_requestId;
};

// The merchant's rows of one kind that still wait for the host, leaving out those in flight;
// rows whose outcome is already recorded (isDone) were only left over and are deleted.
std::vector<JournalEntry> openJournalEntries(HostActionJournal &journal, const QString &kind, std::int64_t userId,
                                             const std::function<bool(const JournalEntry &)> &isDone);

// A host that never saw the request would act on whatever is open at the table now, so a resend
// is only safe while the host holds the journalled occupancy, or none. True when it holds
// another: the row is left in the journal with `why` noted.
bool heldUnderAnotherOccupancy(HostActionJournal &journal, const TicketMap &hostOrders, const JournalEntry &entry,
                               const QString &why);

// After a failed resend: a refusal of the host means it never carried the action out, so the row
// is dropped and this returns; any other failure (the link is down) is noted and rethrown, and
// the rest of the rows wait for the link too.
void dropRefusedOrRethrow(HostActionJournal &journal, const JournalEntry &entry, const std::exception_ptr &failure);

class JournalResolver : public Notifier<bool>, public std::enable_shared_from_this<JournalResolver>
{
public:
    using Resolve = std::function<QCoro::Task<void>(ProviderContainer &)>;

    // `what` names the journal in log lines ("settle", "void").
    JournalResolver(Ref &ref, Resolve resolve, QString what);
    ~JournalResolver() override;

    QCoro::Task<void> resolveNow();
    void startResolve();

private:
    Ref &m_ref;
    Resolve m_resolve;
    QString m_what;
    std::shared_ptr<bool> m_disposed = std::make_shared<bool>(false);
    Subscription m_linkSubscription;
    std::unique_ptr<QTimer> m_startTimer;
};

} // namespace station
