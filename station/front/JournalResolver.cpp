#include "station/front/JournalResolver.h"

#include "station/core/Errors.h"
#include "station/front/TicketWriter.h"
#include "station/account/SessionNotifier.h"
#include "station/hostlink/HostLinkClient.h"
#include "station/hostlink/HostOrderGateway.h"

#include <QLoggingCategory>
#include <QTimer>

namespace station {

namespace {
Q_LOGGING_CATEGORY(lcJournal, "VavAreJournal")
} // namespace

JournalInFlight::JournalInFlight(HostActionJournalPtr journal, QString requestId)
    : m_journal(std::move(journal)), m_requestId(std::move(requestId))
{
    m_journal->markInFlight(m_requestId);
}

JournalInFlight::~JournalInFlight()
{
    m_journal->clearInFlight(m_requestId);
}

std::vector<JournalEntry> openJournalEntries(HostActionJournal &journal, const QString &kind, std::int64_t userId,
                                             const std::function<bool(const JournalEntry &)> &isDone)
{
    std::vector<JournalEntry> open;
    for (JournalEntry &entry : journal.entries(kind, userId)) {
        if (journal.isInFlight(entry.requestId))
            continue;
        if (isDone(entry)) {
            journal.deleteEntry(entry.requestId);
            continue;
        }
        open.push_back(std::move(entry));
    }
    return open;
}

bool heldUnderAnotherOccupancy(HostActionJournal &journal, const TicketMap &hostOrders, const JournalEntry &entry,
                               const QString &why)
{
    auto it = hostOrders.find(entry.tableId);
    if (it == hostOrders.end() || tableSessionKey(it->second) == entry.occupancyKey)
        return false;
    qCWarning(lcJournal).noquote() << entry.kind + QLatin1Char(' ') + entry.requestId + " left in the journal: " + why;
    journal.noteAttempt(entry.requestId, why);
    return true;
}

void dropRefusedOrRethrow(HostActionJournal &journal, const JournalEntry &entry, const std::exception_ptr &failure)
{
    const QString text = QString::fromStdString(errorText(failure));
    try {
        std::rethrow_exception(failure);
    } catch (const HostActionException &) {
        qCWarning(lcJournal).noquote() << entry.kind + QLatin1Char(' ') + entry.requestId +
                                              " dropped, the host refused it: " + text;
        journal.deleteEntry(entry.requestId);
        return;
    } catch (...) {
    }
    journal.noteAttempt(entry.requestId, text);
    std::rethrow_exception(failure);
}

JournalResolver::JournalResolver(Ref &ref, Resolve resolve, QString what)
    : Notifier<bool>(false), m_ref(ref), m_resolve(std::move(resolve)), m_what(std::move(what))
{
    auto disposed = m_disposed;
    ref.onDispose([disposed] { *disposed = true; });
    ref.watch(currentUserIdProvider);
    if (std::shared_ptr<HostLinkClient> client = ref.watch(hostLinkProvider))
        m_linkSubscription = client->onLinkEstablished([this] { startResolve(); });
    // At start, and for a new merchant or host: once the container has finished building us.
    m_startTimer = std::make_unique<QTimer>();
    m_startTimer->setSingleShot(true);
    QObject::connect(m_startTimer.get(), &QTimer::timeout, m_startTimer.get(), [this] { startResolve(); });
    m_startTimer->start(0);
}

JournalResolver::~JournalResolver() = default;

void JournalResolver::startResolve()
{
    if (*m_disposed)
        return;
    [](std::shared_ptr<JournalResolver> self) -> QCoro::Task<void> {
        try {
            co_await self->resolveNow();
        } catch (const std::exception &e) {
            qCWarning(lcJournal).noquote()
                << self->m_what + QStringLiteral(" journal not resolved: ") + QString::fromStdString(errorText(e));
        } catch (...) {
            qCWarning(lcJournal).noquote() << self->m_what + QStringLiteral(" journal not resolved");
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
