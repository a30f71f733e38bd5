#pragma once

// The store's host server: accepts the stations of the local network, serves only those that
// prove the store key in their hello, runs every action through the action log and the
// executor, replies, pushes each change to every proven station and hands placed lines to
// kitchen printing.

#include "station/core/Clock.h"
#include "station/core/DateTime.h"
#include "station/core/Json.h"
#include "station/hostlink/FrameConnection.h"
#include "station/hostlink/HostActionService.h"
#include "station/hostlink/HostAddress.h"
#include "station/hostlink/OrderPlacedEvent.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QHostAddress>
#include <QLoggingCategory>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QTimer>

Q_DECLARE_LOGGING_CATEGORY(lcHostServer)

namespace station {

struct HostServerOptions
{
    QHostAddress bindHost = QHostAddress::Any;
    int preferredPort = kDefaultHostPort;
    // The preferred port and the 20 after it.
    int portAttempts = 21;
    int maxConnections = 128;
    // Connections that have not proved the key yet share a small pool, and one peer address a
    // small part of it, so that nobody without the key can keep a station out. Proven ones
    // count only against maxConnections.
    int maxUnauthenticated = 32;
    int maxUnauthenticatedPerPeer = 4;
    // A connection that has not proved the key by then is closed.
    std::chrono::milliseconds helloDeadline = std::chrono::seconds(10);
    FrameLimits limits = {kHostMaxFrameBytes};
    std::shared_ptr<const Clock> clock;
};

class HostActionServer : public QObject
{
public:
    // Actions are accepted only for merchantUserId, the merchant of the host's session, and only
    // from connections that proved storeKey (see HostLinkAuth.h); an empty key proves nobody.
    HostActionServer(OrderPlacedHook hook, QString storeId, QString storeName,
                     std::shared_ptr<HostActionService> service, std::int64_t merchantUserId,
                     QByteArray storeKey, HostServerOptions options = {},
                     QObject *parent = nullptr);
    ~HostActionServer() override;

    // Listens on the first free port of the range; does nothing when listening already.
    void bindHostServer();
    int boundPort() const;
    void stopHostServer();
    bool isListening() const { return m_server != nullptr; }
    const std::optional<DateTime> &startedAt() const { return m_startedAt; }
    int clientCount() const { return static_cast<int>(m_clients.size()); }
    int unauthenticatedCount() const { return static_cast<int>(m_unauthenticated.size()); }

    // Serves one received frame; never throws.
    void dispatchHostRequest(FrameConnection *connection, const Json &frame);
    // Queues the frame on every connection without waiting for any of them.
    void notifyHostClients(const Json &frame);
    ActionResult dispatchHostAction(const Json &request);

    const std::shared_ptr<HostActionService> &service() const { return m_service; }

private:
    void notifyHostClientsEncoded(const QByteArray &frame);
    void acceptHostClients();
    void serveAction(FrameConnection *connection, const Json &frame, std::int64_t sequence);
    void refuseSettleOfOtherAmount(const Json &frame, std::int64_t actionType, std::int64_t userId);
    void reply(FrameConnection *connection, const Json &frame);
    // With sendQueued, what was queued for the connection still goes out before it closes.
    void dropClient(FrameConnection *connection, bool sendQueued = false);
    int unauthenticatedFrom(const QHostAddress &peer) const;
    // Makes room in the pool by dropping the oldest connection that has not proved the key: of
    // the peer when given, else of anyone.
    void dropOldestUnauthenticated(const QHostAddress *peer);
    void serveHello(FrameConnection *connection, const Json &frame, std::int64_t sequence);
    Json helloReply(std::int64_t sequence) const;
    void refuseUnauthenticated(FrameConnection *connection, std::int64_t command,
                               std::int64_t sequence);
    void authenticated(FrameConnection *connection);

    OrderPlacedHook m_hook;
    QString m_storeId;
    QString m_storeName;
    std::shared_ptr<HostActionService> m_service;
    std::int64_t m_merchantUserId;
    QByteArray m_storeKey;
    HostServerOptions m_options;
    QTcpServer *m_server = nullptr;
    std::optional<DateTime> m_startedAt;
    std::vector<FrameConnection *> m_clients;
    struct Unauthenticated
    {
        QString nonce;
        QTimer *deadline = nullptr;
    };
    // The connections that have not proved the key yet: the nonce they were challenged with and
    // the timer that closes them.
    std::map<FrameConnection *, Unauthenticated> m_unauthenticated;
};

// Whether the host wants kitchen tickets for the action data (isKitchenPrintOnPendingOrder).
bool kitchenPrintWanted(const Json &actionData);

} // namespace station
