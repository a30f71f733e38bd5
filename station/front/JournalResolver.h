#pragma once

// Finishes the journalled host actions of one kind (settles, voids) at start, whenever the host
// link comes back, and on a timer while a row is open and the link is up; a run asked for while
// one is in progress is dropped. Kept alive by the root component.

#include "station/core/DateTime.h"
#include "station/core/Providers.h"
#include "station/front/HostActionJournal.h"
#include "station/front/JournalRoad.h"

#include <chrono>
#include <functional>
#include <memory>

#include <QString>

#include <QCoro/QCoroTask>

class QTimer;

namespace station {

// Whether the host's action log has forgotten the row's request by now: a resend can no longer
// be answered from it.
bool pastHostLogHorizon(const JournalEntry &entry, const DateTime &now);

// Whether a journalled action of the kind for the table waits for the host's confirmation; one a
// road is sending right now shows its own progress and does not count.
bool awaitsHostConfirmation(ProviderContainer &container, const QString &kind,
                            const QString &tableId);

// Finishes only what the host has done. Each row is sent again as it was first sent: the same
// request id, the same action data and attempt. The host answers a request it carried out from
// its log, carries out now one it never received and still can (the action names its occupancy
// and what the cashier agreed to, so the host ends no other), and refuses the rest; a refusal is
// final on the host for every copy of that press, so the row is dropped and the cashier told it
// was not done. A row the host confirms is finished here. Each row finished or dropped is told to
// the cashier (journalNoticeProvider) and logged. Rows a road is sending are left to it. Ends
// early on a link failure.
QCoro::Task<void> resolveJournal(ProviderContainer &container, JournalRoad road);

// How often open rows are looked at again while the link stays up (30 s; tests shorten it).
extern const Provider<std::chrono::milliseconds> journalResolveIntervalProvider;

class JournalResolver : public Notifier<bool>, public std::enable_shared_from_this<JournalResolver>
{
public:
    using Resolve = std::function<QCoro::Task<void>(ProviderContainer &)>;

    // `kind` is the journal kind resolved, and names it in log lines.
    JournalResolver(Ref &ref, Resolve resolve, QString kind);
    ~JournalResolver() override;

    QCoro::Task<void> resolveNow();
    void startResolve();

private:
    // Whether a row of the kind waits that the host can still confirm, with the link up.
    bool worthAnotherLook();
    // When a run that failed is tried again, as its log line ends.
    QString nextLook() const;

    Ref &m_ref;
    Resolve m_resolve;
    QString m_kind;
    std::shared_ptr<bool> m_disposed = std::make_shared<bool>(false);
    Subscription m_linkSubscription;
    std::unique_ptr<QTimer> m_startTimer;
    std::unique_ptr<QTimer> m_pollTimer;
};

} // namespace station
