#include "station/hostlink/HostActionServer.h"

#include "station/core/ClockTimer.h"
#include "station/hostlink/HostLinkAuth.h"
#include "station/hostlink/HostLinkErrors.h"
#include "station/hostlink/HostLinkLogging.h"
#include "station/platform/FreedMemory.h"
#include "station/platform/OpenFileLimit.h"

#include <algorithm>
#include <set>
#include <utility>

#include <QMetaObject>
#include <QPointer>
#include <QTcpSocket>

namespace station {

namespace {

QString text(const std::exception &e)
{
    return QString::fromStdString(errorText(e));
}

QString bindHostText(const QHostAddress &address)
{
    if (address == QHostAddress::Any || address == QHostAddress::AnyIPv4)
        return QStringLiteral("0.0.0.0");
    return address.toString();
}

// Started on its own; its failure is only logged.
QCoro::Task<void> runOrderPlacedHook(OrderPlacedHook hook, OrderPlacedEvent event)
{
    try {
        co_await hook(std::move(event));
    } catch (const std::exception &e) {
        qCWarning(lcHostServer).noquote() << "order placed hook failed: " + text(e);
    } catch (...) {
        qCWarning(lcHostServer) << "order placed hook failed: unknown failure";
    }
}

// A pool this full is a flood; down to this few again, it is over.
constexpr int kFloodPeak = 32;
constexpr int kFloodOver = 4;

} // namespace

HostActionServer::HostActionServer(OrderPlacedHook hook, QString storeId, QString storeName,
                                   std::shared_ptr<HostActionService> service,
                                   std::int64_t merchantUserId, QByteArray storeKey,
                                   HostServerOptions options, QObject *parent)
    : QObject(parent), m_hook(std::move(hook)), m_storeId(std::move(storeId)),
      m_storeName(std::move(storeName)), m_service(std::move(service)),
      m_merchantUserId(merchantUserId), m_storeKey(std::move(storeKey)),
      m_options(std::move(options)), m_peerWarnings(m_options.peerLogWindow),
      m_peerConnects(m_options.peerLogWindow)
{
    if (!m_options.clock)
        m_options.clock = std::make_shared<SystemClock>();
    m_heldBackTimer.setInterval(std::max<std::chrono::milliseconds>(
        m_options.peerLogWindow, std::chrono::milliseconds(100)));
    connect(&m_heldBackTimer, &QTimer::timeout, this, &HostActionServer::logHeldBack);
    m_floodOver.setSingleShot(true);
    m_floodOver.setInterval(std::chrono::seconds(2));
    connect(&m_floodOver, &QTimer::timeout, this, [this] {
        if (unauthenticatedCount() > kFloodOver)
            return;
        m_floodPeak = 0;
        releaseFreedMemory();
    });
    m_acceptSlice.setSingleShot(true);
    connect(&m_acceptSlice, &QTimer::timeout, this, &HostActionServer::acceptHostClients);
    m_acceptPause.setSingleShot(true);
    connect(&m_acceptPause, &QTimer::timeout, this, [this] {
        if (m_server)
            m_server->resumeAccepting();
    });
    if (m_service)
        m_kitchenPrinted = m_service->onKitchenPrinted(
            [this](std::int64_t userId, const std::vector<QString> &lineIds) {
                tellKitchenPrinted(userId, lineIds);
            });
}

HostActionServer::~HostActionServer()
{
    stopHostServer();
}

std::chrono::steady_clock::time_point HostActionServer::steadyNow() const
{
    return std::chrono::steady_clock::time_point(
        std::chrono::milliseconds(m_options.clock->steadyMilliseconds()));
}

void HostActionServer::bindHostServer()
{
    if (m_server)
        return;
    auto *server = new QTcpServer(this);
    // Greetings of every station at once, behind a flood of strangers, wait here rather than
    // being turned away by the system.
    server->setListenBacklogSize(m_options.listenBacklog);
    // Qt takes one connection from the system at a time and then waits for this server to take
    // it: what this server leaves waiting past its budget stays in the system's queue.
    server->setMaxPendingConnections(1);
    const int first = m_options.preferredPort;
    const int last = first + m_options.portAttempts - 1;
    QString lastFailure;
    int port = -1;
    for (int candidate = first; candidate <= last; ++candidate) {
        if (server->listen(m_options.bindHost, static_cast<quint16>(candidate))) {
            port = server->serverPort(); // the one the system chose when asked for port 0
            break;
        }
        if (server->serverError() != QAbstractSocket::AddressInUseError) {
            const std::string failure = server->errorString().toStdString();
            delete server;
            throw HostSocketError(failure);
        }
        qCWarning(lcHostServer).noquote()
            << QStringLiteral("port %1 in use, trying next").arg(candidate);
        lastFailure = server->errorString();
    }
    if (port < 0) {
        delete server;
        throw StateError(QStringLiteral("主机端口 %1\u2013%2 均被占用（常见原因：MarvixHostService "
                                        "占用 %1），请关闭冲突服务后重试\uFF1A%3")
                             .arg(first)
                             .arg(last)
                             .arg(lastFailure)
                             .toStdString());
    }
    m_server = server;
    m_startedAt = m_options.clock->now();
    // A listing of a full floor takes and frees tens of megabytes each time it is asked for.
    keepFreedMemoryForReuse();
    if (port != first && first != 0)
        qCWarning(lcHostServer).noquote()
            << QStringLiteral("preferred port %1 busy; listening on %2 instead")
                   .arg(first)
                   .arg(port);
    qCInfo(lcHostServer).noquote()
        << QStringLiteral("Action WebService listening on %1:%2 (store=%3)")
               .arg(bindHostText(m_options.bindHost))
               .arg(port)
               .arg(m_storeId);
    // Every connection takes a file: what the limit leaves beside the proven stations and the
    // databases, printers and requests of the station itself.
    constexpr long kOtherFiles = 256;
    const long files = openFileLimit();
    m_poolSize = m_options.maxUnauthenticated;
    if (files > 0)
        m_poolSize = static_cast<int>(std::clamp<long>(
            files - m_options.maxConnections - kOtherFiles, 16, m_options.maxUnauthenticated));
    connect(m_server, &QTcpServer::newConnection, this, &HostActionServer::acceptHostClients);
    connect(m_server, &QTcpServer::acceptError, this,
            [this](QAbstractSocket::SocketError) { acceptFailed(); });
}

// The server stops accepting after a failure such as running out of files; it takes up again
// after a pause, when the pool has given some back.
void HostActionServer::acceptFailed()
{
    if (!m_server)
        return;
    warnAboutPeer(QStringLiteral("accept"), "accept error: " + m_server->errorString());
    m_acceptPause.start(std::chrono::milliseconds(100));
}

int HostActionServer::boundPort() const
{
    return m_server ? m_server->serverPort() : kDefaultHostPort;
}

void HostActionServer::stopHostServer()
{
    std::vector<FrameConnection *> all = std::exchange(m_clients, {});
    for (auto &[connection, pending] : std::exchange(m_unauthenticated, {})) {
        pending.deadline->stop();
        all.push_back(connection);
    }
    m_unauthenticatedByPeer.clear();
    m_acceptPause.stop();
    m_acceptSlice.stop();
    for (FrameConnection *connection : all) {
        connection->onFrame = nullptr;
        connection->onEnded = nullptr;
        connection->close();
        connection->deleteLater();
    }
    if (m_server) {
        m_server->close();
        delete m_server;
        m_server = nullptr;
    }
    m_startedAt.reset();
}

void HostActionServer::acceptHostClients()
{
    constexpr auto kSlice = std::chrono::milliseconds(10);
    const int budget = std::max(1, m_options.acceptsPerSecond / 100);
    while (m_server && m_server->hasPendingConnections()) {
        const auto now = steadyNow();
        if (now - m_sliceStart >= kSlice) {
            m_sliceStart = now;
            m_acceptedInSlice = 0;
        }
        if (m_acceptedInSlice >= budget) {
            if (!m_acceptSlice.isActive())
                m_acceptSlice.start(
                    std::chrono::ceil<std::chrono::milliseconds>(kSlice - (now - m_sliceStart)));
            return;
        }
        QTcpSocket *socket = m_server->nextPendingConnection();
        if (!socket)
            break;
        ++m_acceptedInSlice;
        acceptHostClient(socket);
    }
}

void HostActionServer::acceptHostClient(QTcpSocket *socket)
{
    const QHostAddress address = socket->peerAddress();
    if (address.isNull()) {
        // Reset by its peer before it was taken: nobody to answer or to tell of.
        socket->abort();
        socket->deleteLater();
        return;
    }
    const QString peer = linkAddressText(address);
    const auto refuse = [&](const QString &why) {
        warnAboutPeer(peer, "refused connection from " + peer + ": " + why);
        socket->abort();
        socket->deleteLater();
    };
    if (!isLanPeerAddress(address)) {
        refuse(QStringLiteral("not a local address"));
        return;
    }
    if (provenCount() >= m_options.maxConnections) {
        refuse(QStringLiteral("too many connections"));
        return;
    }
    // Nobody without the key may keep a station out.
    if (!makeRoomFor(peer)) {
        refuse(QStringLiteral("too many waiting, all of them greeting now"));
        return;
    }
    QString nonce;
    try {
        nonce = newLinkNonce();
    } catch (const std::exception &e) {
        refuse(text(e));
        return;
    }
    auto *connection = new FrameConnection(socket, m_options.limits, this);
    connection->setMaxFrameBytes(m_options.maxUnprovenFrameBytes);
    if (std::optional<int> more = m_peerConnects.admit(peer, steadyNow())) {
        qCInfo(lcHostServer).noquote()
            << "client connected " + peer +
                   (*more > 0 ? QStringLiteral(" (and %1 more connections from it since the last "
                                               "line)")
                                    .arg(*more)
                              : QString());
        if (!m_heldBackTimer.isActive())
            m_heldBackTimer.start();
    }
    connection->onFrame = [this, connection](const Json &frame) {
        dispatchHostRequest(connection, frame);
    };
    connection->onEnded = [this, connection](bool failure, const QString &reason) {
        if (failure) {
            const auto pending = m_unauthenticated.find(connection);
            if (pending != m_unauthenticated.end())
                warnAboutPeer(pending->second.peer, "client error: " + reason);
            else
                qCWarning(lcHostServer).noquote() << "client error: " + reason;
        }
        dropClient(connection);
    };
    auto *deadline = new QTimer(connection);
    startOnClock(
        *deadline, this, m_options.clock, m_options.helloDeadline, [this, connection, peer] {
            warnAboutPeer(peer, QStringLiteral("client %1 closed: no proven hello within %2 ms")
                                    .arg(peer)
                                    .arg(m_options.helloDeadline.count()));
            dropClient(connection);
        });
    m_unauthenticated.emplace(
        connection, Unauthenticated{nonce, peer, steadyNow(), deadline});
    m_unauthenticatedByPeer[peer].push_back(connection);
    connection->send(encodeLinkChallenge(LinkChallenge{nonce}));
}

bool HostActionServer::makeRoomFor(const QString &peer)
{
    for (;;) {
        const auto own = m_unauthenticatedByPeer.find(peer);
        const bool shareFull =
            own != m_unauthenticatedByPeer.end() &&
            static_cast<int>(own->second.size()) >= m_options.maxUnauthenticatedPerPeer;
        const bool poolFull = unauthenticatedCount() >= m_poolSize;
        if (!shareFull && !poolFull)
            return true;
        FrameConnection *candidate = evictionCandidate(peer, poolFull);
        if (!candidate)
            return !poolFull; // a share is soft while its connections greet
        // A hello that has arrived and not been read yet is served first: a station that has
        // answered its challenge is never dropped for someone who came after it.
        candidate->readPending();
        const auto pending = m_unauthenticated.find(candidate);
        if (pending == m_unauthenticated.end())
            continue;
        warnAboutPeer(
            pending->second.peer,
            "dropped connection from " + pending->second.peer + ": not proven, too many waiting " +
                (poolFull ? QStringLiteral("in all") : QStringLiteral("from this address")));
        dropClient(candidate);
    }
}

FrameConnection *HostActionServer::evictionCandidate(const QString &peer, bool poolFull) const
{
    const auto now = steadyNow();
    const auto mayGo = [&](FrameConnection *connection, std::size_t held) {
        return static_cast<int>(held) > m_options.maxUnauthenticatedPerPeer ||
               now - m_unauthenticated.at(connection).acceptedAt >= m_options.unprovenGrace;
    };
    const auto oldestThatMayGo = [&](const std::vector<FrameConnection *> &connections,
                                     std::size_t held) -> FrameConnection * {
        for (FrameConnection *connection : connections) {
            if (mayGo(connection, held))
                return connection;
        }
        return nullptr;
    };
    if (!poolFull) {
        // Only the newcomer's own address gives way for it, and only with connections past their
        // grace: stations behind one address may greet all at once while the pool has room.
        const auto own = m_unauthenticatedByPeer.find(peer);
        return own == m_unauthenticatedByPeer.end() ? nullptr : oldestThatMayGo(own->second, 0);
    }
    // The addresses that hold the most give way first; the newcomer counts with its own.
    std::vector<std::pair<std::size_t, const std::vector<FrameConnection *> *>> byHeld;
    byHeld.reserve(m_unauthenticatedByPeer.size());
    for (const auto &[address, connections] : m_unauthenticatedByPeer)
        byHeld.emplace_back(connections.size() + (address == peer ? 1 : 0), &connections);
    std::sort(byHeld.begin(), byHeld.end(),
              [](const auto &a, const auto &b) { return a.first > b.first; });
    for (const auto &[held, connections] : byHeld) {
        if (FrameConnection *connection = oldestThatMayGo(*connections, held))
            return connection;
    }
    return nullptr;
}

void HostActionServer::authenticated(FrameConnection *connection)
{
    const auto it = m_unauthenticated.find(connection);
    if (it == m_unauthenticated.end())
        return;
    m_floodPeak = std::max(m_floodPeak, unauthenticatedCount());
    if (m_floodPeak >= kFloodPeak && unauthenticatedCount() <= kFloodOver + 1)
        m_floodOver.start();
    it->second.deadline->stop();
    const auto byPeer = m_unauthenticatedByPeer.find(it->second.peer);
    if (byPeer != m_unauthenticatedByPeer.end()) {
        std::erase(byPeer->second, connection);
        if (byPeer->second.empty())
            m_unauthenticatedByPeer.erase(byPeer);
    }
    m_unauthenticated.erase(it);
}

void HostActionServer::dropClient(FrameConnection *connection, bool sendQueued)
{
    const auto it = std::find(m_clients.begin(), m_clients.end(), connection);
    if (it != m_clients.end())
        m_clients.erase(it);
    else if (!m_unauthenticated.count(connection))
        return;
    authenticated(connection); // its deadline goes with it
    connection->onFrame = nullptr;
    connection->onEnded = nullptr;
    if (sendQueued) {
        connection->closeAfterSending();
        return;
    }
    connection->close();
    connection->deleteLater();
}

void HostActionServer::warnAboutPeer(const QString &peer, const QString &line)
{
    const std::optional<int> heldBack = m_peerWarnings.admit(peer, steadyNow());
    if (!heldBack)
        return;
    qCWarning(lcHostServer).noquote()
        << line + (*heldBack > 0 ? QStringLiteral(" (and %1 more lines about %2 held back)")
                                       .arg(*heldBack)
                                       .arg(peer)
                                 : QString());
    if (!m_heldBackTimer.isActive())
        m_heldBackTimer.start();
}

void HostActionServer::logHeldBack()
{
    for (const auto &[peer, count] : m_peerWarnings.takeHeldBack(steadyNow()))
        qCWarning(lcHostServer).noquote()
            << QStringLiteral("%1 more lines about %2 held back: connections refused, dropped or "
                              "closed unproven")
                   .arg(count)
                   .arg(peer);
    for (const auto &[peer, count] : m_peerConnects.takeHeldBack(steadyNow()))
        qCInfo(lcHostServer).noquote()
            << QStringLiteral("%1 more connections from %2").arg(count).arg(peer);
    if (m_peerWarnings.isEmpty() && m_peerConnects.isEmpty())
        m_heldBackTimer.stop();
}

void HostActionServer::reply(FrameConnection *connection, const Json &frame)
{
    connection->send(frame);
}

void HostActionServer::dispatchHostRequest(FrameConnection *connection, const Json &frame)
{
    // A command or sequence that is not a readable number makes the frame malformed: the
    // exception ends this connection (FrameConnection) and nothing else.
    const std::int64_t command = commandOf(frame);
    const std::int64_t sequence = sequenceOf(frame);
    try {
        if (command != linkCommands::kHello && m_unauthenticated.count(connection)) {
            refuseUnauthenticated(connection, command, sequence);
            return;
        }
        switch (command) {
        case linkCommands::kPing:
            reply(connection, encodeLinkPong(sequence));
            return;
        case linkCommands::kHello:
            serveHello(connection, frame, sequence);
            return;
        case linkCommands::kAction:
            serveAction(connection, frame, sequence);
            return;
        default:
            reply(connection,
                  encodeActionFailure(sequence, QStringLiteral("未知命令 %1").arg(command)));
            return;
        }
    } catch (const std::exception &e) {
        const auto pending = m_unauthenticated.find(connection);
        if (pending != m_unauthenticated.end())
            warnAboutPeer(pending->second.peer, "client error: " + text(e));
        else
            qCWarning(lcHostServer).noquote() << "client error: " + text(e);
        dropClient(connection);
    }
}

void HostActionServer::serveHello(FrameConnection *connection, const Json &frame,
                                  std::int64_t sequence)
{
    const auto pending = m_unauthenticated.find(connection);
    if (pending != m_unauthenticated.end()) {
        const ReceivedHello hello = decodeLinkHello(frame);
        const std::optional<QString> &nonce = hello.nonce;
        const bool proven = nonce && isLinkNonce(*nonce) &&
                            proofMatches(stationProof(m_storeKey, pending->second.nonce, *nonce,
                                                      m_storeId, hello.deviceNumber),
                                         hello.proof);
        if (!proven) {
            // One line for whoever looks after the store, and never the key or a proof.
            warnAboutPeer(pending->second.peer,
                          "client " + pending->second.peer +
                              " closed: its hello did not prove the store key");
            connection->send(encodeLinkHelloReply(
                refusedHelloReply(sequence, QString::fromUtf8(kHostAuthRefused))));
            dropClient(connection, true);
            return;
        }
        const QString hostNonce = pending->second.nonce;
        authenticated(connection);
        m_clients.push_back(connection);
        qCInfo(lcHostServer).noquote()
            << "client " + connection->peerAddress().toString() + " proved the store key";
        // The proof names this end of the connection: the address and port the station dialed.
        const QTcpSocket *socket = connection->socket();
        LinkHelloReply answer = helloReply(sequence);
        answer.proof = hostProof(m_storeKey, *nonce, hostNonce, m_storeId, socket->localAddress(),
                                 socket->localPort());
        reply(connection, encodeLinkHelloReply(answer));
        // Every frame after this reply, both ways, carries its tag (FrameCodec.h).
        connection->startTags(linkSessionKey(m_storeKey, hostNonce, *nonce), kHostFrameDirection);
        connection->setMaxFrameBytes(m_options.limits.maxFrameBytes);
        return;
    }
    // A station that greets again on a proven connection hears the host's details once more.
    reply(connection, encodeLinkHelloReply(helloReply(sequence)));
}

LinkHelloReply HostActionServer::helloReply(std::int64_t sequence) const
{
    return hostHelloReply(sequence, m_storeId, m_storeName, boundPort(), m_startedAt);
}

void HostActionServer::refuseUnauthenticated(FrameConnection *connection, std::int64_t command,
                                             std::int64_t sequence)
{
    const QString refused = QString::fromUtf8(kHostAuthRefused);
    if (command == linkCommands::kPing) {
        reply(connection, encodeRefusedPong(sequence, refused));
        return;
    }
    reply(connection, encodeActionFailure(sequence, refused));
}

ActionResult HostActionServer::dispatchHostAction(const Json &request)
{
    return m_service->dispatchHostAction(request);
}

void HostActionServer::refuseSettleOfOtherAmount(const SettleOrderRequest &settle)
{
    const std::optional<OpenTableOrder> order =
        m_service->store().openTableOrder(settle.tableId, settle.userId);
    if (!order || order->lines.empty())
        return; // the executor refuses the settle of a table without lines
    if (namesAnotherOccupancy(settle.openedAt, order->openedAt))
        return; // the executor refuses the settle of another occupancy
    if (settle.payableCents != order->subtotalCents())
        throw StateError("应付金额与主机挂单金额不一致，请刷新后重试");
}

void HostActionServer::serveAction(FrameConnection *connection, const Json &frame,
                                   std::int64_t sequence)
{
    ActionHead head;
    ActionResult result;
    // Look-up, execution and recording run back to back, with no suspension in between, so
    // actions execute one at a time in the order their frames arrived.
    try {
        head = decodeActionHead(frame);
        if (head.userId != m_merchantUserId)
            throw StateError("不是本店商户的操作，已拒绝");
        const QString &requestId = head.requestId;
        if (std::optional<Json> duplicate = m_service->duplicateReply(requestId)) {
            connection->sendEncoded(
                encodeFrameWithData(encodeActionReplyHead(sequence), dumpJson(*duplicate)));
            return;
        }
        if (head.actionType == hostActions::kListOpenOrders && requestId.isEmpty()) {
            serveListing(connection, sequence, head.userId);
            return;
        }
        result = m_service->executeAndRecord(
            frame, requestId,
            [this](const SettleOrderRequest &settle) { refuseSettleOfOtherAmount(settle); });
    } catch (const std::exception &e) {
        if (!isHostDecision(e)) {
            // Nothing decided (a refusal not remembered, a log or database that failed), and
            // not to be told refused: the station hears nothing, keeps the action unconfirmed and
            // asks again.
            qCWarning(lcHostServer).noquote() << "action failed, connection dropped: " + text(e);
            dropClient(connection);
            return;
        }
        qCWarning(lcHostServer).noquote() << "action failed: " + text(e);
        reply(connection, encodeActionFailure(sequence, text(e)));
        return;
    }

    const Json answer = encodeActionReplyHead(sequence);
    // The data goes out as the bytes the log recorded: serialised once for the log, the reply and
    // the push.
    if (!connection->sendEncoded(encodeFrameWithData(answer, result.dataText)))
        qCWarning(lcHostServer).noquote()
            << "action failed: reply not delivered: " + connection->endReason();

    // The action has committed: every station hears of it and the kitchen prints it, whatever
    // became of the reply to its sender. The sender's own push goes right behind its reply, and
    // both leave now: every other station's push is tagged with its own connection's key, and
    // that work is no part of the sender's round trip. On every connection the frames keep their
    // order.
    QByteArray push;
    if (result.placed || result.clearedTableId || result.openedOrder) {
        push = encodeFrameWithData(
            encodePushHead(static_cast<int>(head.actionType), head.userId, head.cashierUid),
            result.dataText);
        pushTo(connection, push);
    }
    connection->flush();
    if (!push.isEmpty()) {
        notifyHostClientsEncoded(push, connection);
        keepCommittedChange(result, head.userId, head.cashierUid);
    }
    // What the host keeps of its floor for this process and the next listing is brought up to
    // the action once the event loop is back, with every other action that came with it.
    if (!std::exchange(m_afterActionsPosted, true))
        QMetaObject::invokeMethod(this, &HostActionServer::afterActions, Qt::QueuedConnection);
    if (result.placed && !result.placed->lines.empty() && m_hook) {
        OrderPlacedEvent event;
        event.userId = head.userId;
        event.tableId = result.placed->order.tableId;
        event.placed = *result.placed;
        event.print = result.kitchenPrint;
        runOrderPlacedHook(m_hook, std::move(event));
    }
}

void HostActionServer::serveListing(FrameConnection *connection, std::int64_t sequence,
                                    std::int64_t userId)
{
    // Nothing to record, push or print: the listing is written into its frame at once.
    DataFrameWriter listing(encodeActionReplyHead(sequence));
    const std::size_t tables = m_service->writeOpenOrders(listing, userId);
    QByteArray frame = listing.finish();
    const std::int64_t bodyBytes = frame.size() - 4;
    // A station refuses a frame past its bound and would greet, ask and refuse again: it is told
    // in words instead, and the link stays.
    if (bodyBytes > m_options.maxListingFrameBytes) {
        if (!std::exchange(m_loggedListingTooLarge, true))
            qCWarning(lcHostServer).noquote()
                << QStringLiteral("open orders not listed: %1 tables make %2 bytes, over the %3 a "
                                  "station takes; every station that asks is told so (logged once)")
                       .arg(tables)
                       .arg(bodyBytes)
                       .arg(m_options.maxListingFrameBytes);
        reply(connection, encodeActionFailure(sequence, listingTooLargeText(tables)));
        return;
    }
    m_loggedListingTooLarge = false;
    if (!connection->hasRoomFor(frame.size())) {
        reply(connection, encodeActionFailure(sequence, listingBusyText()));
        return;
    }
    if (!connection->sendAsked(std::move(frame))) {
        qCWarning(lcHostServer).noquote()
            << "action failed: reply not delivered: " + connection->endReason();
        return;
    }
    // As an action's reply, it leaves now: queued for the event loop, it would wait behind
    // whatever that turn holds (the changes told to this process, pushes, the screens).
    connection->flush();
}

void HostActionServer::keepCommittedChange(const ActionResult &result, std::int64_t userId,
                                           std::int64_t cashierUid)
{
    if (m_changeListeners.empty())
        return;
    HostPushEvent event;
    event.userId = userId;
    event.cashierUid = cashierUid;
    if (result.placed)
        event.order = result.placed->order;
    else if (result.openedOrder)
        event.order = result.openedOrder;
    else
        event.clearedTableId = result.clearedTableId;
    event.voided = result.voided;
    m_untoldChanges.push_back(std::move(event));
}

void HostActionServer::afterActions()
{
    m_afterActionsPosted = false;
    m_service->noteListingWrites();
    tellUntoldChanges();
}

void HostActionServer::tellUntoldChanges()
{
    const std::vector<HostPushEvent> changes = std::exchange(m_untoldChanges, {});
    if (changes.empty())
        return;
    const auto listeners = m_changeListeners;
    for (const auto &[id, listener] : listeners) {
        try {
            listener(changes);
        } catch (const std::exception &e) {
            qCWarning(lcHostServer).noquote() << "changes not told in this process: " + text(e);
        } catch (...) {
            qCWarning(lcHostServer) << "changes not told in this process: unknown failure";
        }
    }
}

// The mark goes out as any change of an open order does, so that every station takes it as it
// takes the host's other pushes, an older one included: the order as the store holds it after the
// mark, which is newer than every push before it on each connection. It is no action: it names
// no cashier, and the change of lines of an order stands for its type.
void HostActionServer::tellKitchenPrinted(std::int64_t userId, const std::vector<QString> &lineIds)
{
    try {
        std::set<QString> told;
        for (const QString &lineId : lineIds) {
            if (told.count(lineId) != 0)
                continue;
            std::optional<OpenTableOrder> order =
                m_service->store().openOrderHoldingLine(lineId, userId);
            if (!order)
                continue;
            for (const OrderLine &line : order->lines)
                if (line.lineId)
                    told.insert(*line.lineId);
            notifyHostClientsEncoded(encodeFrameWithData(
                encodePushHead(hostActions::kModifyLines, userId, 0), encodeTicketResult(*order)));
            if (!m_changeListeners.empty()) {
                HostPushEvent event;
                event.userId = userId;
                event.order = std::move(order);
                m_untoldChanges.push_back(std::move(event));
            }
        }
    } catch (const std::exception &e) {
        qCWarning(lcHostServer).noquote() << "kitchen mark not told to the stations: " + text(e);
    }
    if (!m_untoldChanges.empty() && !std::exchange(m_afterActionsPosted, true))
        QMetaObject::invokeMethod(this, &HostActionServer::afterActions, Qt::QueuedConnection);
}

Subscription HostActionServer::onCommittedChanges(
    std::function<void(const std::vector<HostPushEvent> &)> listener)
{
    const int id = ++m_nextChangeListener;
    m_changeListeners[id] = std::move(listener);
    QPointer<HostActionServer> self(this);
    return Subscription([self, id] {
        if (self)
            self->m_changeListeners.erase(id);
    });
}

QString listingTooLargeText(std::size_t tables)
{
    return QStringLiteral("在台订单过多（%1 桌），超出一次可列出的上限，无法列出全部挂单")
        .arg(tables);
}

QString listingBusyText()
{
    return QStringLiteral("主机仍在发送上一份挂单列表，请稍后再试");
}

void HostActionServer::notifyHostClients(const Json &frame)
{
    notifyHostClientsEncoded(encodeFrame(frame));
}

void HostActionServer::notifyHostClientsEncoded(const QByteArray &bytes,
                                                const FrameConnection *except)
{
    const auto clients = m_clients;
    for (FrameConnection *connection : clients) {
        if (connection != except)
            pushTo(connection, bytes);
    }
}

void HostActionServer::pushTo(FrameConnection *connection, const QByteArray &bytes)
{
    if (connection->isOpen() && !connection->sendEncoded(bytes))
        qCWarning(lcHostServer).noquote() << "notify failed: " + connection->endReason();
}

} // namespace station
