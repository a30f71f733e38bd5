#include "station/account/StationRole.h"

#include "station/account/SessionNotifier.h"
#include "station/core/DatabaseProviders.h"
#include "station/core/Errors.h"
#include "station/hostlink/HostLinkAuth.h"
#include "station/hostlink/HostLinkOptionsProvider.h"
#include "station/hostlink/HostProbe.h"
#include "station/hostlink/HostService.h"

#include <QLoggingCategory>
#include <QTimer>

#include <memory>
#include <optional>

namespace station {

namespace {

Q_LOGGING_CATEGORY(lcSession, "VavAreSession")

// False once the container is disposed: a role change that outlives its station does nothing more.
const Provider<std::shared_ptr<bool>>
    roleContainerAliveProvider("roleContainerAliveProvider", [](Ref &ref) {
        auto alive = std::make_shared<bool>(true);
        ref.onDispose([alive] { *alive = false; });
        return alive;
    });

void ensureAlive(const std::shared_ptr<bool> &alive)
{
    if (!*alive)
        throw StateError("会话已结束");
}

} // namespace

const Provider<std::optional<QString>>
    joinHostAddressProvider("joinHostAddressProvider", [](Ref &) -> std::optional<QString> {
        const QString address = qEnvironmentVariable("VAVARE_JOIN_HOST").trimmed();
        if (address.isEmpty())
            return std::nullopt;
        return address;
    });

QCoro::Task<void> startHostForSession(ProviderContainer &container)
{
    const std::shared_ptr<bool> alive = container.read(roleContainerAliveProvider);
    const DeviceSession session = container.notifier(sessionProvider).currentSession();
    if (!session.store)
        throw StateError("请先选择门店");
    std::optional<DeviceSession> started;
    std::exception_ptr failure;
    try {
        QCoro::Task<DeviceSession> start = startHostService(container, session);
        started = co_await start;
    } catch (...) {
        failure = std::current_exception();
    }
    ensureAlive(alive);
    if (failure)
        qCWarning(lcSession).noquote()
            << "[host] start failed:" << QString::fromStdString(errorText(failure));
    container.notifier(hostStartFailedProvider)
        .setFailure(failure ? std::optional<HostStartFailure>(hostStartFailureOf(failure))
                            : std::nullopt);
    if (failure)
        std::rethrow_exception(failure);
    container.notifier(sessionProvider).setSession(*started);
}

QCoro::Task<void> switchToClientRole(ProviderContainer &container, QString address)
{
    const std::shared_ptr<bool> alive = container.read(roleContainerAliveProvider);
    HostLinkOptions options = stationLinkOptions(container);
    // Whatever else answers on the port (an old service left on 9316, another store's host)
    // must not become this station's host: the probe runs the whole greeting with the session's
    // store and key.
    const DeviceSession before = container.notifier(sessionProvider).currentSession();
    options.expectedStoreId =
        before.store ? std::optional<QString>(before.store->id) : std::nullopt;
    options.storeKey = storeKeyFromText(
        before.merchant ? before.merchant->linkKey.value_or(QString()) : QString());
    auto probe = std::make_shared<HostProbe>(address, options);
    QCoro::Task<void> ping = probe->probeHost();
    co_await ping;
    ensureAlive(alive);

    SessionNotifier &sessions = container.notifier(sessionProvider);
    const DeviceSession session = sessions.currentSession();
    readHostService(container).stopHostService();
    container.notifier(hostDatabaseProvider).closeHostDatabase();
    SessionChanges changes;
    changes.hostBaseUrl = probe->probeBaseUrl();
    changes.role = NodeRole::client;
    sessions.setSession(copySession(session, changes));
}

const NotifierProvider<HostJoinNotifier> hostJoinProvider("hostJoinProvider", [](Ref &ref) {
    return std::make_shared<HostJoinNotifier>(ref);
});

bool mustJoinHost(ProviderContainer &container, const DeviceSession &session)
{
    const std::optional<QString> address = container.read(joinHostAddressProvider);
    if (!session.store || !address)
        return false;
    // A client of another address (the host it was told to join has moved) joins again.
    return session.role != NodeRole::client || !session.hostBaseUrl ||
           *session.hostBaseUrl != HostProbe(*address).probeBaseUrl();
}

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
    m_retry->stop();
    if (!mustJoinHost(container, container.notifier(sessionProvider).currentSession())) {
        setState(HostJoinState{});
        co_return;
    }
    setState(HostJoinState{state().failure, true});
    std::exception_ptr failure;
    try {
        QCoro::Task<void> join = switchToClientRole(container, *address);
        co_await join;
    } catch (...) {
        failure = std::current_exception();
    }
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
    m_retry->start(m_retryInterval);
    std::rethrow_exception(failure);
}

std::optional<QUrl> tryParseUri(const QString &text)
{
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

QString prefillHostIp(const DeviceSession &session)
{
    if (session.role != NodeRole::client || !session.hostBaseUrl)
        return {};
    const std::optional<QUrl> url = tryParseUri(*session.hostBaseUrl);
    if (!url || url->host().isEmpty())
        return *session.hostBaseUrl;
    return url->host();
}

} // namespace station
