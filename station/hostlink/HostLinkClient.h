#pragma once

// One station's connection to the store's host: connects on demand, proves the store key in its
// hello and checks the host's proof (HostLinkAuth.h), matches replies to requests by sequence, and
// turns the host's pushes into HostPushEvents.

#include "station/core/Clock.h"
#include "station/core/FloorOverlay.h"
#include "station/core/Providers.h"
#include "station/core/Json.h"
#include "station/core/OpenTableOrder.h"
#include "station/hostlink/AsyncSlot.h"
#include "station/hostlink/FrameConnection.h"
#include "station/hostlink/HostAddress.h"
#include "station/hostlink/LinkMessages.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <qcoro/qcorotask.h>

class QTcpSocket;

namespace station {

// A change the host pushed: exactly one of order and clearedTableId is set, unless the push did
// not read (unread), when neither is.
struct HostPushEvent
{
    std::int64_t userId = 0;
    std::int64_t cashierUid = 0;
    std::optional<OpenTableOrder> order;
    std::optional<QString> clearedTableId;
    // The cleared table's order was voided, not settled.
    bool voided = false;
    // Where the push came among the frames the client received; see OpenOrdersListing.
    std::uint64_t arrival = 0;
    bool unread = false;
};

// The open orders with the arrival of the reply that carried them. The host writes one
// connection's frames in order, so a push that arrived before that reply is already part of the
// listing and one that arrived after it is newer.
struct OpenOrdersListing
{
    TicketMap tickets;
    std::uint64_t arrival = 0;
};

struct HostLinkOptions
{
    std::chrono::milliseconds connectTimeout = std::chrono::seconds(4);
    // A request unanswered within this time fails, and takes the link down as a cut does: what
    // comes on that connection after it can no longer be trusted to be in step.
    std::chrono::milliseconds replyTimeout = std::chrono::seconds(8);
    // A greeted link that has heard nothing from the host for pingInterval is pinged; a ping
    // unanswered within pingReplyTimeout takes the link down. A stream stalled behind a frame
    // that never completes is so told within the sum of the two.
    std::chrono::milliseconds pingInterval = std::chrono::seconds(4);
    std::chrono::milliseconds pingReplyTimeout = std::chrono::seconds(5);
    FrameLimits limits = {kClientMaxFrameBytes};
    // A greeting that the host dropped is tried again after this pause, doubled each time, for
    // as long as the next try starts within the window.
    std::chrono::milliseconds greetingRetryPause = std::chrono::milliseconds(100);
    std::chrono::milliseconds greetingRetryWindow = std::chrono::seconds(3);
    // While the link is down, a client kept up (HostLinkReconnector) tries again after the first
    // pause, doubled after each failure up to the longest.
    std::chrono::milliseconds reconnectFirstPause = std::chrono::seconds(3);
    std::chrono::milliseconds reconnectLongestPause = std::chrono::seconds(30);
    // The station's store: its id is part of both proofs, so a host of another store is refused
    // at the hello. Without a store or a key no host is accepted.
    std::optional<QString> expectedStoreId;
    QByteArray storeKey;
    QString deviceNumber;
    // The local address to connect from; any when null (tests give each station its own).
    QHostAddress bindAddress;
    // The time of the greeting's window and of the waits for the host (the connection, its
    // challenge, every reply); the system's when none is given.
    std::shared_ptr<const Clock> clock;
};

// The pause before the next try after this many failures in a row: the first pause, twice as
// long after each further failure, up to the longest.
std::chrono::milliseconds reconnectPauseAfter(const HostLinkOptions &options, int failures);

// A QObject for QPointer guards and as the context of its socket's connections; its streams are
// plain listeners (the coroutine and <compare> headers are beyond moc).
class HostLinkClient : public QObject
{
public:
    HostLinkClient(QString host, int port = kDefaultHostPort, HostLinkOptions options = {},
                   QObject *parent = nullptr);
    ~HostLinkClient() override;

    const QString &host() const { return m_host; }
    int port() const { return m_port; }
    const HostLinkOptions &options() const { return m_options; }
    bool isConnected() const { return m_connection != nullptr && m_greeted; }

    // Connects and greets when not connected; a call while a connect is under way joins it.
    QCoro::Task<void> connectHostLink();
    // Sends one request frame (its sequence, else the next one) and waits for its reply.
    QCoro::Task<Json> hostLinkRequest(Json frame);
    // The whole action round trip; the reply's data object.
    QCoro::Task<Json> sendHostAction(Json actionData, int actionType, std::int64_t cashierUid,
                                     QString deviceId, std::int64_t userId, QString requestId = {});
    void disconnectHostLink();
    int nextSequence();

    QCoro::Task<OpenTableOrder> hostSubmitOrderAction(SubmitOrderRequest request);
    QCoro::Task<TicketMap> hostListPendingTickets(std::int64_t userId);
    QCoro::Task<OpenOrdersListing> listOpenOrders(std::int64_t userId);
    QCoro::Task<void> hostVoidAction(VoidOrderRequest request);
    QCoro::Task<void> hostSettleAction(SettleOrderRequest request);

    // For tests of the sequence wrap.
    void setLastSequence(int sequence) { m_sequence = sequence; }

    // Every push of the host, in arrival order, while the subscription lives.
    Subscription hostPushEvents(std::function<void(const HostPushEvent &)> listener);
    // After every successful hello: pushes missed while the link was down are lost, so a
    // listener fetches the open orders again.
    Subscription onLinkEstablished(std::function<void()> listener);
    // When a connect has failed (after its quick retries) or a greeted link was lost; not on
    // disconnectHostLink.
    Subscription onLinkDown(std::function<void()> listener);
    // Since the last failed connect or lost link, until the next hello.
    bool isLinkDown() const { return m_linkDown; }
    // Ends the greeted connection as a lost one: the link-down listeners hear of it and a
    // reconnector brings the link back (a listing after a hello that failed, say).
    void takeLinkDown(const QString &reason);

private:
    struct ReceivedFrame
    {
        Json frame;
        std::uint64_t arrival = 0;
        // A listing's orders, read from its reply's text (ListedOrdersReader); frame is then
        // empty.
        std::shared_ptr<std::vector<OpenTableOrder>> orders;
    };

    template <class L>
    static Subscription addListener(QPointer<HostLinkClient> self,
                                    std::map<int, L> HostLinkClient::*list, L listener);

    struct GreetingAttempt
    {
        std::exception_ptr failure;
        // The connection ended before the greeting was through.
        bool dropped = false;
    };

    QCoro::Task<void> openConnection();
    QCoro::Task<GreetingAttempt> greetOnce();
    // The steps of greetOnce. The TCP connection: dropped when the host closed it at once.
    QCoro::Task<GreetingAttempt> dialHost(QTcpSocket *socket);
    // The connected socket as this client's frame connection, its frames handled here.
    FrameConnection *takeConnection(QTcpSocket *socket);
    // The host's nonce, the first thing it sends on a new connection.
    QCoro::Task<QString> hostChallenge();
    // The station's hello with its proof; the host's reply.
    QCoro::Task<Json> sendHello(const QString &hostNonce);
    // The greeting's failure, if any: the one on the way, a connection replaced meanwhile, or a
    // reply that is not a proven host of this store.
    std::exception_ptr helloOutcome(std::exception_ptr failure, const Json &reply,
                                    const QString &hostNonce,
                                    const FrameConnection *connection) const;
    void linkWentDown();
    void dropConnection();
    QCoro::Task<ReceivedFrame> exchangeFrame(Json frame);
    QCoro::Task<ReceivedFrame> exchangeFrame(Json frame, std::chrono::milliseconds timeout);
    QCoro::Task<void> pingIdleLink();
    // With readListing, the reply of a listing is read from its text (its orders, not its frame).
    QCoro::Task<ReceivedFrame> exchangeAction(Json actionData, int actionType,
                                              std::int64_t cashierUid, QString deviceId,
                                              std::int64_t userId, QString requestId,
                                              bool readListing = false);
    void handleHostMessage(Json &frame);
    // The reply to a listing this client asked for, taken from its text; false for any other
    // body, which is then parsed as every frame.
    bool readListingReply(std::string_view body);
    // A push that nobody here listens to (the host station follows its host in its own process)
    // is taken as it is, unread: only its arrival counts.
    bool passUnheardPush(std::string_view body);
    void failPendingRequests();
    void failConnectWaiters(std::exception_ptr error);

    QString m_host;
    int m_port;
    HostLinkOptions m_options;
    FrameConnection *m_connection = nullptr;
    // Counts the connections made, so that a request knows whether it was sent on this one.
    std::uint64_t m_connectionNumber = 0;
    // Runs while the greeted link hears nothing; restarted by every frame that arrives.
    QTimer *m_idleTimer = nullptr;
    bool m_pinging = false;
    // The host's address as this station dialed it: its proof must be for that one.
    QHostAddress m_dialed;
    bool m_greeted = false;
    bool m_connecting = false;
    bool m_linkDown = false;
    bool m_disconnecting = false;
    std::uint64_t m_disconnects = 0;
    std::shared_ptr<AsyncSlot<bool>> m_tcpConnect;
    // The host's nonce, while the connection waits for it.
    std::shared_ptr<AsyncSlot<QString>> m_challenge;
    // The hello under way and its nonces: its reply is checked as soon as it arrives, so that a
    // push right behind it is taken.
    std::int64_t m_helloSequence = 0;
    QString m_stationNonce;
    QString m_hostNonce;
    std::vector<std::shared_ptr<AsyncSlot<bool>>> m_connectWaiters;
    std::map<std::int64_t, std::shared_ptr<AsyncSlot<ReceivedFrame>>> m_pending;
    // The sequences of the listings under way.
    std::set<std::int64_t> m_listings;
    std::uint64_t m_framesReceived = 0;
    int m_sequence = 0;
    int m_nextListenerId = 0;
    std::map<int, std::function<void(const HostPushEvent &)>> m_pushListeners;
    std::map<int, std::function<void()>> m_linkListeners;
    std::map<int, std::function<void()>> m_downListeners;
};

// The client of a host address text ("http://127.0.0.1:9316", "192.168.1.10", ...).
std::shared_ptr<HostLinkClient> createHostLinkClient(const QString &address,
                                                     HostLinkOptions options = {});

} // namespace station
