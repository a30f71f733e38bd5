/*
 * Moves the session between the host and client roles and answers the questions around such a
 * move. Both role changes do their asynchronous work first, check the shared alive flag right
 * after the await and before touching the container again, and write the session last, so a failed
 * start or probe leaves it as it was. mustJoinHost compares addresses in the form probeBaseUrl
 * gives, the same form switchToClientRole saves, so a station that has joined is not told to join
 * again.
 */
#include "station/account/StationRole.h"

#include "station/account/HostStartFailedNotifier.h"
#include "station/account/SessionNotifier.h"
#include "station/core/DatabaseProviders.h"
#include "station/core/Errors.h"
#include "station/hostlink/HostLinkAuth.h"
#include "station/hostlink/HostLinkOptionsProvider.h"
#include "station/hostlink/HostProbe.h"
#include "station/hostlink/HostService.h"
#include "station/session/SessionLogging.h"

#include <memory>
#include <optional>

namespace station {

namespace {

// False once the container is disposed: a role change that outlives its station does nothing more.
const Provider<std::shared_ptr<bool>>
    roleContainerAliveProvider("roleContainerAliveProvider", [](Ref &ref) {
        // The bool is shared, so a coroutine holding a copy can still read it after the container
        // is gone; the dispose callback clears that same bool.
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
    // Taken before the await, because afterwards the container may already be disposed and must
    // not be asked.
    const std::shared_ptr<bool> alive = container.read(roleContainerAliveProvider);
    const DeviceSession session = container.notifier(sessionProvider).currentSession();
    if (!session.store)
        throw StateError("请先选择门店");
    std::optional<DeviceSession> started;
    // The exception is held instead of leaving at once, so that success and failure both pass the
    // alive check and both update the failure notifier: a success clears what an earlier failed
    // start left there. If the container was disposed meanwhile, ensureAlive throws first and the
    // start's own error is dropped.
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
    // Read again after the await, so that whatever changed in the session during the probe is
    // kept; the earlier copy served the probe alone.
    const DeviceSession session = sessions.currentSession();
    // Reached only after a successful probe, so a wrong address never takes down a running host.
    // The service stops before the database is closed.
    readHostService(container).stopHostService();
    container.notifier(hostDatabaseProvider).closeHostDatabase();
    SessionChanges changes;
    changes.hostBaseUrl = probe->probeBaseUrl();
    changes.role = NodeRole::client;
    sessions.setSession(copySession(session, changes));
}

bool mustJoinHost(ProviderContainer &container, const DeviceSession &session)
{
    const std::optional<QString> address = container.read(joinHostAddressProvider);
    if (!session.store || !address)
        return false;
    // A client of another address (the host it was told to join has moved) joins again.
    return session.role != NodeRole::client || !session.hostBaseUrl ||
           *session.hostBaseUrl != HostProbe(*address).probeBaseUrl();
}

std::optional<QUrl> tryParseUri(const QString &text)
{
    // StrictMode rejects malformed text where the default mode would try to repair it. Empty text
    // is invalid too and gives none.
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
    // Text that parses but has no host, such as a bare path, is returned whole, just like text
    // that does not parse.
    if (!url || url->host().isEmpty())
        return *session.hostBaseUrl;
    return url->host();
}

} // namespace station
