#pragma once

// Finishes the journalled host actions of one kind (settles, voids) at start, whenever the host
// link comes back, and on a timer while a row is open and the link is up; a run asked for while
// one is in progress is dropped. Kept alive by the root component.

#include "station/core/DateTime.h"
#include "station/core/Providers.h"
#include "station/front/HostActionJournal.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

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

// Whether the host's action log has forgotten the row's request by now: a resend can no longer
// be answered from it.
bool pastHostLogHorizon(const JournalEntry &entry, const DateTime &now);

// Whether a journalled action of the kind for the table waits for the host's confirmation; one a
// road is sending right now shows its own progress and does not count.
bool awaitsHostConfirmation(ProviderContainer &container, const QString &kind,
                            const QString &tableId);

// What the cashier is told of how a row came out: the words, and whether the row ends with it.
struct JournalOutcome
{
    QString text;
    bool endsRow = true;
};

// What one kind of journalled action needs of the resolution.
struct JournalRoad
{
    QString kind;
    // The row's outcome is recorded here already: the row was only left over.
    std::function<bool(const JournalEntry &)> isDone;
    // Sends the row's action again under its request id.
    std::function<QCoro::Task<void>(const JournalEntry &)> send;
    // Records here what the host confirmed; ends the row when it succeeds. Gives what the
    // cashier is told of it, none when a road of the cashier told it already.
    std::function<QCoro::Task<std::optional<JournalOutcome>>(const JournalEntry &)> finish;
    // What the cashier is told of a row dropped because the host did not carry it out.
    std::function<QString(const JournalEntry &)> notDoneText;
    // A refused row past the host's log horizon stays (money was taken for it) instead of going.
    bool keepRefusedPastHorizon = false;
};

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
