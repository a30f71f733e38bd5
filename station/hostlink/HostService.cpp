/*
 * Keeps at most one host server for the station and publishes whether it runs, on which port and
 * in which generation. startHostService opens the database, builds the executor, the print hook
 * and the store key, and hands them to restartHostServer, which stops the old server, pauses,
 * binds the new one and publishes the new state. The address file follows m_server: it is written
 * while a server is held and removed once there is none.
 */
#include "station/hostlink/HostService.h"

#include "station/core/ClockProviders.h"
#include "station/core/DatabaseProviders.h"
#include "station/hostlink/HostLinkAuth.h"
#include "station/hostlink/HostLinkLogging.h"
#include "station/hostlink/KitchenPrintHook.h"

#include <QLoggingCategory>
#include <QFile>
#include <QSaveFile>

#include <qcoro/qcorotimer.h>

namespace station {

HostService::~HostService()
{
    stopHostService();
}

QCoro::Task<QString>
HostService::restartHostServer(OrderPlacedHook hook, QString storeId, QString storeName,
                               std::shared_ptr<HostActionService> actionService,
                               std::int64_t merchantUserId, QByteArray storeKey)
{
    stopHostService();
    // The service can be destroyed while this coroutine sleeps. The weak token lives in the
    // coroutine's own frame, so it can be checked afterwards without touching a member of the
    // service.
    std::weak_ptr<int> alive = m_alive;
    co_await QCoro::sleepFor(restartPause);
    if (alive.expired())
        throw StateError("主机服务已停止");
    auto server = std::make_unique<HostActionServer>(
        std::move(hook), std::move(storeId), std::move(storeName), actionService, merchantUserId,
        std::move(storeKey), serverOptions);
    // Binding comes before the server is stored: if it throws, m_server, m_actionService and the
    // published state stay as the stop left them.
    server->bindHostServer();
    m_server = std::move(server);
    m_actionService = std::move(actionService);
    HostServiceState next = state();
    next.running = true;
    next.port = m_server->boundPort();
    ++next.generation;
    setState(next);
    // Must follow the assignment of m_server, which decides whether the file is written or
    // removed.
    noteAddress();
    co_return localHostBaseUrl();
}

void HostService::noteAddress()
{
    if (addressFile.isEmpty())
        return;
    if (!m_server) {
        QFile::remove(addressFile);
        return;
    }
    // QSaveFile replaces the target only on commit, so a station reading the file does not meet
    // half an address. A failure is logged and the server keeps running.
    QSaveFile file(addressFile);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(QStringLiteral("127.0.0.1:%1\n").arg(hostPort()).toLatin1()) < 0 ||
        !file.commit())
        qCWarning(lcHostLink).noquote() << "[host] the host's address could not be written to"
                                        << addressFile << ":" << file.errorString();
}

void HostService::stopHostService()
{
    // Stopping a stopped service publishes nothing. A first start takes the generation from 0 to
    // 1; a restart then goes to 2 for the stop and 3 for the start.
    if (!m_server && !m_actionService)
        return;
    if (m_server)
        m_server->stopHostServer();
    m_server.reset();
    m_actionService.reset();
    noteAddress();
    HostServiceState next = state();
    next.running = false;
    next.port = kDefaultHostPort;
    ++next.generation;
    setState(next);
}

int HostService::hostPort() const
{
    // Without a server this is the default port, so localHostBaseUrl still gives a well-formed
    // URL; it does not tell that a host is running.
    return m_server ? m_server->boundPort() : kDefaultHostPort;
}

QString HostService::localHostBaseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(hostPort());
}

const NotifierProvider<HostService> hostServiceProvider("hostServiceProvider", [](Ref &ref) {
    auto service = std::make_shared<HostService>();
    std::weak_ptr<HostService> weak = service;
    // The callback holds the service weakly, so registering it does not prolong the service's
    // life.
    ref.onDispose([weak] {
        if (auto s = weak.lock())
            s->stopHostService();
    });
    return service;
});

HostService &readHostService(ProviderContainer &container)
{
    return container.notifier(hostServiceProvider);
}

QCoro::Task<DeviceSession> startHostService(ProviderContainer &container, DeviceSession session)
{
    if (!session.store)
        throw StateError("请先选择门店");
    HostService &hostService = readHostService(container);
    PosDatabasePtr database = container.notifier(hostDatabaseProvider).openHostDatabase();
    auto repository = std::make_shared<PosRepository>(database);
    auto actionService =
        std::make_shared<HostActionService>(repository, container.read(clockSourceProvider));
    ProviderContainer *owner = &container;
    // The server lives in this container, so the hook only runs while the container does.
    OrderPlacedHook hook = [owner, actionService](OrderPlacedEvent event) {
        return kitchenPrintHook(*owner, std::move(event), actionService);
    };
    const std::int64_t merchantId = merchantUserId(session.merchant).value_or(0);
    QByteArray storeKey = storeKeyFromText(
        session.merchant ? session.merchant->linkKey.value_or(QString()) : QString());
    const QString baseUrl = co_await hostService.restartHostServer(
        std::move(hook), session.store->id, session.store->name, actionService, merchantId,
        std::move(storeKey));
    // Reached only once the server is bound; if the restart throws, the caller gets no session
    // with the host role.
    SessionChanges changes;
    changes.hostBaseUrl = baseUrl;
    changes.role = NodeRole::host;
    co_return copySession(session, changes);
}

QCoro::Task<void> kitchenPrintHook(ProviderContainer &container, OrderPlacedEvent event,
                                   std::shared_ptr<HostActionService> actionService)
{
    return runKitchenPrintJob(container.read(kitchenPrintServiceProvider), std::move(event),
                              std::move(actionService));
}

} // namespace station
