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
#include "station/hostlink/HostLinkClient.h"
#include "station/hostlink/OrderPlacedEvent.h"
#include "station/hostlink/PeerLogLimiter.h"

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

namespace station {

struct HostServerOptions
{
    QHostAddress bindHost = QHostAddress::Any;
    int preferredPort = kDefaultHostPort;
    // The preferred port and the 20 after it.
    int portAttempts = 21;
    // Proven stations.
    int maxConnections = 128;
    // Connections that have not proved the key yet wait in a pool of their own, large enough
    // for every station of the store greeting at once beside a flood of strangers (a few
    // connections from each of the LAN's addresses); it is cut down to what the open-file limit
    // leaves room for. A peer address holds a share of it: past the share its newcomers take
    // the places of its own oldest, and in a full pool a newcomer takes the place of the oldest
    // connection of the address that holds the most. Younger connections than the grace are
    // kept for their greeting, unless their address holds more than its share.
    int maxUnauthenticated = 2048;
    int maxUnauthenticatedPerPeer = 4;
    std::chrono::milliseconds unprovenGrace = std::chrono::milliseconds(500);
    // A connection that has not proved the key by then is closed.
    std::chrono::milliseconds helloDeadline = std::chrono::seconds(10);
    // The largest frame before the proof: a hello is a few hundred bytes.
    std::int64_t maxUnprovenFrameBytes = 16 * 1024;
    // Connections the system keeps waiting for the accept: more than a flood holds at once.
    int listenBacklog = 4096;
    // New connections taken per second, in slices of 10 ms: strangers that connect again as
    // fast as they are closed take this much of the host's time and no more, and wait in the
    // system's queue with the stations' own, first come first served.
    int acceptsPerSecond = 2000;
    // Lines about refused and dropped connections, and about connections accepted: at most one
    // of each kind per peer address in this time, with the count of those held back.
    std::chrono::milliseconds peerLogWindow = std::chrono::minutes(1);
    FrameLimits limits = {kHostMaxFrameBytes};
    // The largest listing of the open orders (3010) the host sends, its frame's body: what a
    // station takes. A floor whose listing is larger is refused in words instead.
    std::int64_t maxListingFrameBytes = kClientMaxFrameBytes;
    // The time of the admission of new connections (the accept budget, the grace, the log
    // windows, the wait for a proven hello) and of the start; the system's when none is given.
    std::shared_ptr<const Clock> clock;
};

// The words a station hears for a listing the host does not send.
QString listingTooLargeText(std::size_t tables);
QString listingBusyText();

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
    std::int64_t merchantUserId() const { return m_merchantUserId; }
    void stopHostServer();
    bool isListening() const { return m_server != nullptr; }
    const std::optional<DateTime> &startedAt() const { return m_startedAt; }
    // Every connection, proven or not.
    int clientCount() const
    {
        return static_cast<int>(m_clients.size() + m_unauthenticated.size());
    }
    int provenCount() const { return static_cast<int>(m_clients.size()); }
    int unauthenticatedCount() const { return static_cast<int>(m_unauthenticated.size()); }
    // The pool as bound, after the open-file limit.
    int unauthenticatedPoolSize() const { return m_poolSize; }
    // Whether lines about peers are held back or counted for a window not over yet.
    bool holdsBackPeerLines() const { return m_heldBackTimer.isActive(); }

    // Serves one received frame; never throws.
    void dispatchHostRequest(FrameConnection *connection, const Json &frame);
    // Queues the frame on every connection without waiting for any of them.
    void notifyHostClients(const Json &frame);
    ActionResult dispatchHostAction(const Json &request);

    const std::shared_ptr<HostActionService> &service() const { return m_service; }

    // Every change an action committed, as its push tells it, in this process: the host
    // station's own mirror follows its host here rather than over a link of its own. The changes
    // are told together, in the order the actions ran, once the event loop is back from the
    // actions that committed them: no action waits for what this process makes of the one
    // before it.
    Subscription
    onCommittedChanges(std::function<void(const std::vector<HostPushEvent> &)> listener);
    // Tells the changes not told yet now, for a reader of the host's store that must not see
    // them told after it read.
    void tellUntoldChanges();
    // The kitchen marked lines printed (HostActionService::onKitchenPrinted): each open order that
    // holds them goes out as the store holds it now, pushed to every proven station and told in
    // this process as a committed change. Never fails.
    void tellKitchenPrinted(std::int64_t userId, const std::vector<QString> &lineIds);

private:
    // Every proven connection but `except`.
    void notifyHostClientsEncoded(const QByteArray &frame, const FrameConnection *except = nullptr);
    void pushTo(FrameConnection *connection, const QByteArray &frame);
    void acceptHostClients();
    void acceptHostClient(QTcpSocket *socket);
    void serveAction(FrameConnection *connection, const Json &frame, std::int64_t sequence);
    // A settle whose payable is not the amount the host holds for the table: its station's copy
    // is behind. Run on the settle as the executor read it, before the executor's own checks.
    void refuseSettleOfOtherAmount(const SettleOrderRequest &settle);
    void reply(FrameConnection *connection, const Json &frame);
    // The listing of every open order, or the words of why it is not sent.
    void serveListing(FrameConnection *connection, std::int64_t sequence, std::int64_t userId);
    // Keeps the change for the listeners of onCommittedChanges.
    void keepCommittedChange(const ActionResult &result, std::int64_t userId,
                             std::int64_t cashierUid);
    // Once the actions of a turn of the event loop have run: the writes noted for the next
    // listing, the changes told.
    void afterActions();
    // With sendQueued, what was queued for the connection still goes out before it closes.
    void dropClient(FrameConnection *connection, bool sendQueued = false);
    // Makes room for a newcomer from the peer; false when every connection that could give way
    // is still within its grace.
    bool makeRoomFor(const QString &peer);
    // The unproven connection to give way, or none.
    FrameConnection *evictionCandidate(const QString &peer, bool poolFull) const;
    void serveHello(FrameConnection *connection, const Json &frame, std::int64_t sequence);
    LinkHelloReply helloReply(std::int64_t sequence) const;
    void refuseUnauthenticated(FrameConnection *connection, std::int64_t command,
                               std::int64_t sequence);
    void authenticated(FrameConnection *connection);
    // A line about a refused or dropped connection, held back past one per address and window.
    void warnAboutPeer(const QString &peer, const QString &line);
    void logHeldBack();
    void acceptFailed();
    // The steady time of the clock given.
    std::chrono::steady_clock::time_point steadyNow() const;

    OrderPlacedHook m_hook;
    QString m_storeId;
    QString m_storeName;
    std::shared_ptr<HostActionService> m_service;
    std::int64_t m_merchantUserId;
    QByteArray m_storeKey;
    HostServerOptions m_options;
    QTcpServer *m_server = nullptr;
    std::optional<DateTime> m_startedAt;
    // The proven connections.
    std::vector<FrameConnection *> m_clients;
    struct Unauthenticated
    {
        QString nonce;
        QString peer;
        std::chrono::steady_clock::time_point acceptedAt;
        QTimer *deadline = nullptr;
    };
    // The connections that have not proved the key yet: the nonce they were challenged with,
    // their peer address and the timer that closes them; and by peer address, oldest first.
    std::map<FrameConnection *, Unauthenticated> m_unauthenticated;
    std::map<QString, std::vector<FrameConnection *>> m_unauthenticatedByPeer;
    int m_poolSize = 0;
    PeerLogLimiter m_peerWarnings;
    PeerLogLimiter m_peerConnects;
    QTimer m_heldBackTimer;
    QTimer m_acceptPause;
    QTimer m_acceptSlice;
    // Once a flood is over, what its connections took goes back to the system.
    QTimer m_floodOver;
    int m_floodPeak = 0;
    std::chrono::steady_clock::time_point m_sliceStart;
    int m_acceptedInSlice = 0;
    std::map<int, std::function<void(const std::vector<HostPushEvent> &)>> m_changeListeners;
    int m_nextChangeListener = 0;
    std::vector<HostPushEvent> m_untoldChanges;
    bool m_afterActionsPosted = false;
    // A floor too large to list is logged once, not for every station that asks, until a listing
    // fits again.
    bool m_loggedListingTooLarge = false;
    // Ends before m_service does.
    Subscription m_kitchenPrinted;
};

} // namespace station
