#include "station/front/JournalResolver.h"

#include "station/account/SessionNotifier.h"
#include "station/core/ClockProviders.h"
#include "station/core/Errors.h"
#include "station/front/FrontLogging.h"
#include "station/front/JournalInFlight.h"
#include "station/front/JournalNotice.h"
#include "station/hostlink/HostActionService.h"
#include "station/hostlink/HostLinkClient.h"
#include "station/hostlink/HostLinkProvider.h"

#include <QLoggingCategory>
#include <QTimer>

#include <exception>
#include <utility>
#include <vector>

namespace station {

namespace {

void logRow(const JournalEntry &entry, const QString &what)
{
    qCWarning(lcJournal).noquote()
        << entry.kind + QLatin1Char(' ') + entry.requestId + QLatin1Char(' ') + what;
}

void tellOutcome(ProviderContainer &container, const JournalEntry &entry,
                 const JournalOutcome &outcome)
{
    qCInfo(lcJournal).noquote() << entry.kind + QLatin1Char(' ') + entry.requestId +
                                       QStringLiteral(" told: ") + outcome.text;
    try {
        container.notifier(journalNoticeProvider)
            .tell(entry.requestId, outcome.text, outcome.endsRow);
    } catch (const std::exception &e) {
        logRow(entry, "told, but not kept past a restart: " + QString::fromStdString(errorText(e)));
    }
}

// After a failed resend: a refusal of the host means it did not carry the action out, so the row
// is dropped, unless the road keeps it past the host's memory; any other failure (the link is
// down) is noted and rethrown, and the rest of the rows wait for the link too.
// Whether the row was dropped.
bool settleFailedResend(HostActionJournal &journal, const JournalRoad &road,
                        const JournalEntry &entry, const std::exception_ptr &failure,
                        const DateTime &now)
{
    const QString text = QString::fromStdString(errorText(failure));
    try {
        std::rethrow_exception(failure);
    } catch (const HostActionException &) {
        if (road.keepRefusedPastHorizon && pastHostLogHorizon(entry, now)) {
            logRow(entry,
                   "kept: the host refused it, and its log no longer reaches back to it: " + text);
            journal.noteAttempt(entry.requestId, text);
            return false;
        }
        // A press of the cashier made while this one was on its way has the row now, with an
        // attempt of its own: that press tells its own outcome.
        const std::optional<JournalEntry> now = journal.entry(entry.requestId);
        if (now && actionAttemptOf(now->data) != actionAttemptOf(entry.data)) {
            logRow(entry, "refused, the row is a later press's now: " + text);
            return false;
        }
        logRow(entry, "dropped, the host refused it: " + text);
        journal.deleteEntry(entry.requestId);
        return true;
    } catch (...) {
    }
    journal.noteAttempt(entry.requestId, text);
    std::rethrow_exception(failure);
}

} // namespace

bool pastHostLogHorizon(const JournalEntry &entry, const DateTime &now)
{
    return entry.createdAt.toUtc() < now.toUtc().addMicroseconds(-HostActionLog::kRetentionMicros);
}

bool awaitsHostConfirmation(ProviderContainer &container, const QString &kind,
                            const QString &tableId)
{
    const std::int64_t userId = container.read(currentUserIdProvider);
    if (userId == 0)
        return false;
    HostActionJournalPtr journal = container.read(hostActionJournalProvider);
    for (const JournalEntry &entry : journal->entries(kind, userId)) {
        if (entry.tableId == tableId && !journal->isInFlight(entry.requestId))
            return true;
    }
    return false;
}

QCoro::Task<void> resolveJournal(ProviderContainer &container, JournalRoad road)
{
    const std::int64_t userId = container.read(currentUserIdProvider);
    if (userId == 0)
        co_return;
    HostActionJournalPtr journal = container.read(hostActionJournalProvider);

    std::vector<QString> open;
    for (const JournalEntry &entry : journal->entries(road.kind, userId)) {
        if (journal->isInFlight(entry.requestId))
            continue;
        if (road.isDone(entry)) {
            journal->deleteEntry(entry.requestId);
            continue;
        }
        open.push_back(entry.requestId);
    }

    for (const QString &requestId : open) {
        // A road of the cashier took it up (or ended it) since.
        if (journal->isInFlight(requestId))
            continue;
        const std::optional<JournalEntry> row = journal->entry(requestId);
        if (!row)
            continue;
        const JournalEntry &entry = *row;

        // The host decides: what it carried out is answered from its log, what it still can
        // carry out it carries out now, and what it refuses stays refused for every copy of
        // that press, however late one comes.
        JournalInFlight inFlight(journal, entry.requestId);
        std::exception_ptr failure;
        try {
            co_await road.send(entry);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            if (settleFailedResend(*journal, road, entry, failure,
                                   container.read(clockSourceProvider)->now())) {
                std::optional<QString> reason;
                if (const std::optional<std::string> words = ownWords(errorText(failure)))
                    reason = QString::fromStdString(*words);
                tellOutcome(container, entry, JournalOutcome{road.notDoneText(entry, reason)});
            }
            continue;
        }
        if (const std::optional<JournalOutcome> outcome = co_await road.finish(entry))
            tellOutcome(container, entry, *outcome);
    }
}

const Provider<std::chrono::milliseconds>
    journalResolveIntervalProvider("journalResolveIntervalProvider",
                                   [](Ref &) { return std::chrono::milliseconds(30'000); });

JournalResolver::JournalResolver(Ref &ref, Resolve resolve, QString kind)
    : Notifier<bool>(false), m_ref(ref), m_resolve(std::move(resolve)), m_kind(std::move(kind))
{
    auto disposed = m_disposed;
    ref.onDispose([disposed] { *disposed = true; });
    ref.watch(currentUserIdProvider);
    if (std::shared_ptr<HostLinkClient> client = ref.watch(hostLinkProvider))
        m_linkSubscription = client->onLinkEstablished([this] { startResolve(); });
    // At start, and for a new merchant or host: once the container has finished building us.
    m_startTimer = std::make_unique<QTimer>();
    m_startTimer->setSingleShot(true);
    QObject::connect(m_startTimer.get(), &QTimer::timeout, m_startTimer.get(),
                     [this] { startResolve(); });
    m_startTimer->start(0);
    // A reply lost on a connection that stays up brings no hello: the rows are looked at again.
    m_pollTimer = std::make_unique<QTimer>();
    QObject::connect(m_pollTimer.get(), &QTimer::timeout, m_pollTimer.get(), [this] {
        try {
            if (worthAnotherLook())
                startResolve();
        } catch (const std::exception &e) {
            qCWarning(lcJournal).noquote() << m_kind + QStringLiteral(" journal not looked at: ") +
                                                  QString::fromStdString(errorText(e));
        }
    });
    m_pollTimer->start(ref.read(journalResolveIntervalProvider));
}

JournalResolver::~JournalResolver() = default;

// The rows left are sent again after the next hello, or at the next look of the timer.
QString JournalResolver::nextLook() const
{
    const int left = m_pollTimer ? m_pollTimer->remainingTime() : -1;
    if (left < 0)
        return QStringLiteral("; its rows are sent again after the next hello");
    return QStringLiteral("; its rows are sent again after the next hello, or in %1 ms").arg(left);
}

bool JournalResolver::worthAnotherLook()
{
    if (*m_disposed || state())
        return false;
    ProviderContainer &container = m_ref.container();
    const std::shared_ptr<HostLinkClient> client = container.read(hostLinkProvider);
    const std::int64_t userId = container.read(currentUserIdProvider);
    if (!client || !client->isConnected() || userId == 0)
        return false;
    HostActionJournalPtr journal = container.read(hostActionJournalProvider);
    const DateTime now = container.read(clockSourceProvider)->now();
    // A row past the host's memory waits for the next start or hello: the host can no longer
    // confirm it, and asking every half minute would only repeat the refusal.
    for (const JournalEntry &entry : journal->entries(m_kind, userId)) {
        if (!journal->isInFlight(entry.requestId) && !pastHostLogHorizon(entry, now))
            return true;
    }
    return false;
}

void JournalResolver::startResolve()
{
    if (*m_disposed)
        return;
    [](std::shared_ptr<JournalResolver> self) -> QCoro::Task<void> {
        try {
            co_await self->resolveNow();
        } catch (const std::exception &e) {
            qCWarning(lcJournal).noquote()
                << self->m_kind + QStringLiteral(" journal not resolved: ") +
                       QString::fromStdString(errorText(e)) + self->nextLook();
        } catch (...) {
            qCWarning(lcJournal).noquote()
                << self->m_kind + QStringLiteral(" journal not resolved") + self->nextLook();
        }
    }(shared_from_this());
}

QCoro::Task<void> JournalResolver::resolveNow()
{
    if (state() || *m_disposed)
        co_return;
    setState(true);
    std::shared_ptr<bool> disposed = m_disposed;
    std::exception_ptr failure;
    try {
        QCoro::Task<void> task = m_resolve(m_ref.container());
        co_await task;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*disposed)
        setState(false);
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace station
