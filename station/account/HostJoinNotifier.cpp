/*
 * Runs the tries to join a host and the single-shot timer between them. keepJoining() and the
 * timer both go through tryDetached(), which starts joinHost() and drops its failure; a direct
 * caller of joinHost() gets the failure instead. A failed try arms the timer again, so the loop
 * lasts until a try succeeds or finds nothing to join. The shared disposed flag ends it.
 */
#include "station/account/HostJoinNotifier.h"

#include "station/account/SessionNotifier.h"
#include "station/account/StationRole.h"
#include "station/core/Errors.h"
#include "station/session/SessionLogging.h"

#include <QTimer>

namespace station {

const NotifierProvider<HostJoinNotifier> hostJoinProvider("hostJoinProvider", [](Ref &ref) {
    return std::make_shared<HostJoinNotifier>(ref);
});

HostJoinNotifier::HostJoinNotifier(Ref &ref, std::chrono::milliseconds retryInterval)
    : Notifier<HostJoinState>(HostJoinState{}), m_ref(ref), m_retryInterval(retryInterval),
      m_retry(std::make_unique<QTimer>())
{
    m_retry->setSingleShot(true);
    QObject::connect(m_retry.get(), &QTimer::timeout, m_retry.get(), [this] { tryDetached(); });
    auto disposed = m_disposed;
    QTimer *retry = m_retry.get();
    ref.onDispose([disposed, retry] {
        *disposed = true;
        retry->stop();
    });
}

HostJoinNotifier::~HostJoinNotifier() = default;

void HostJoinNotifier::keepJoining()
{
    // From the event loop: the caller may be the session's own start.
    if (!*m_disposed)
        m_retry->start(0);
}

void HostJoinNotifier::tryDetached()
{
    if (*m_disposed)
        return;
    // The pointer is a parameter, not a capture, so it lives in the coroutine's frame and keeps
    // the notifier alive until the try ends.
    [](std::shared_ptr<HostJoinNotifier> self) -> QCoro::Task<> {
        try {
            QCoro::Task<void> join = self->joinHost();
            co_await join;
        } catch (const std::exception &) {
            // Kept in the state and tried again.
        }
    }(shared_from_this());
}

QCoro::Task<void> HostJoinNotifier::joinHost()
{
    auto self = shared_from_this();
    ProviderContainer &container = m_ref.container();
    const std::optional<QString> address = container.read(joinHostAddressProvider);
    if (state().joining || !address)
        co_return;
    // A try asked for by hand replaces the pending one.
    m_retry->stop();
    // No retry is armed on this path, so the loop ends and the old failure is cleared.
    if (!mustJoinHost(container, container.notifier(sessionProvider).currentSession())) {
        setState(HostJoinState{});
        co_return;
    }
    // The last failure stays on show while the new try runs.
    setState(HostJoinState{state().failure, true});
    std::exception_ptr failure;
    try {
        QCoro::Task<void> join = switchToClientRole(container, *address);
        co_await join;
    } catch (...) {
        failure = std::current_exception();
    }
    // Disposal may have come during the await; state and timer are then left alone, and a failure
    // is not passed on.
    if (*m_disposed)
        co_return;
    if (!failure) {
        setState(HostJoinState{});
        co_return;
    }
    qCWarning(lcSession).noquote()
        << "[host] joining the host" << *address
        << "failed, trying again:" << QString::fromStdString(errorText(failure));
    setState(HostJoinState{QStringLiteral("连不上主机 ") + *address + QStringLiteral("：") +
                               QString::fromStdString(screenText(failure)),
                           false});
    // Armed before the rethrow, which leaves the function.
    m_retry->start(m_retryInterval);
    std::rethrow_exception(failure);
}

} // namespace station
