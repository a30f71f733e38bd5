#pragma once

// Owns the running host server of this station and starts it for the session's store.

#include "station/session/DeviceSession.h"
#include "station/core/Providers.h"
#include "station/hostlink/HostActionServer.h"
#include "station/hostlink/OrderPlacedEvent.h"

#include <chrono>
#include <memory>

#include <QString>
#include <QtGlobal>

#include <qcoro/qcorotask.h>

namespace station {

// Changes on every start and stop, so that what depends on the host (the link client) is made anew.
struct HostServiceState
{
    bool running = false;
    int port = kDefaultHostPort;
    int generation = 0;
    bool operator==(const HostServiceState &) const = default;
};

class HostService : public Notifier<HostServiceState>
{
public:
    HostService() : Notifier<HostServiceState>(HostServiceState{}) {}
    ~HostService() override;

    // Ports, bind address and limits of the servers this service starts; tests move them.
    HostServerOptions serverOptions;
    std::chrono::milliseconds restartPause = std::chrono::milliseconds(200);
    // How long this station's copy of the host's changes waits to be written to its client
    // database, all those of that time together (HostPushListener).
    std::chrono::milliseconds mirrorWritePause = std::chrono::seconds(1);
    // Where the address of the running server ("127.0.0.1:" and its port) is written while it
    // runs, for other stations on this machine to join it (the demo's): VAVARE_HOST_ADDRESS_FILE,
    // none when it is unset or empty.
    QString addressFile = qEnvironmentVariable("VAVARE_HOST_ADDRESS_FILE");

    // Stops the running server, waits a moment and starts a new one; the local base URL.
    QCoro::Task<QString> restartHostServer(OrderPlacedHook hook, QString storeId, QString storeName,
                                           std::shared_ptr<HostActionService> actionService,
                                           std::int64_t merchantUserId, QByteArray storeKey);
    void stopHostService();

    int hostPort() const;
    QString localHostBaseUrl() const;
    HostActionServer *server() const { return m_server.get(); }
    const std::shared_ptr<HostActionService> &actionService() const { return m_actionService; }

private:
    void noteAddress();

    std::unique_ptr<HostActionServer> m_server;
    std::shared_ptr<HostActionService> m_actionService;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

extern const NotifierProvider<HostService> hostServiceProvider;
HostService &readHostService(ProviderContainer &container);

// Opens the host database, builds the executor and starts the server for the session's store
// and its merchant's store key; the session with the host role and the local base URL. Fails
// with "请先选择门店" without a store.
QCoro::Task<DeviceSession> startHostService(ProviderContainer &container, DeviceSession session);

// The order-placed hook of the host: kitchen printing of the placed lines.
QCoro::Task<void> kitchenPrintHook(ProviderContainer &container, OrderPlacedEvent event,
                                   std::shared_ptr<HostActionService> actionService);

} // namespace station
