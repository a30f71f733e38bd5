#include "station/hostlink/HostActionServer.h"

#include "station/hostlink/HostActions.h"
#include "station/hostlink/HostLinkAuth.h"
#include "station/hostlink/HostLinkErrors.h"

#include <algorithm>

#include <QTcpSocket>

Q_LOGGING_CATEGORY(lcHostServer, "VavAreHostServer")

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

Json failureReply(std::int64_t sequence, const QString &message)
{
    Json reply = Json::object();
    reply["command"] = 141;
    reply["sequence"] = sequence;
    reply["code"] = -1;
    reply["message"] = message;
    return reply;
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

} // namespace

bool kitchenPrintWanted(const Json &actionData)
{
    if (!actionData.is_object())
        return true;
    const auto it = actionData.find("isKitchenPrintOnPendingOrder");
    if (it == actionData.end() || it->is_null())
        return true;
    if (it->is_boolean())
        return it->get<bool>();
    if (it->is_number())
        return it->get<double>() == 1.0;
    if (it->is_string())
        return it->get_ref<const std::string &>() == "1";
    return false;
}

HostActionServer::HostActionServer(OrderPlacedHook hook, QString storeId, QString storeName,
                                   std::shared_ptr<HostActionService> service,
                                   std::int64_t merchantUserId, QByteArray storeKey,
                                   HostServerOptions options, QObject *parent)
    : QObject(parent), m_hook(std::move(hook)), m_storeId(std::move(storeId)),
      m_storeName(std::move(storeName)), m_service(std::move(service)),
      m_merchantUserId(merchantUserId), m_storeKey(std::move(storeKey)),
      m_options(std::move(options))
{
    if (!m_options.clock)
        m_options.clock = std::make_shared<SystemClock>();
}

HostActionServer::~HostActionServer()
{
    stopHostServer();
}

void HostActionServer::bindHostServer()
{
    if (m_server)
        return;
    auto *server = new QTcpServer(this);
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
    connect(m_server, &QTcpServer::newConnection, this, &HostActionServer::acceptHostClients);
    connect(m_server, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError) {
        qCWarning(lcHostServer).noquote()
            << "accept error: " + (m_server ? m_server->errorString() : QString());
    });
}

int HostActionServer::boundPort() const
{
    return m_server ? m_server->serverPort() : kDefaultHostPort;
}

void HostActionServer::stopHostServer()
{
    for (auto &[connection, pending] : std::exchange(m_unauthenticated, {}))
        pending.deadline->stop();
    const auto clients = std::exchange(m_clients, {});
    for (FrameConnection *connection : clients) {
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
    while (m_server && m_server->hasPendingConnections()) {
        QTcpSocket *socket = m_server->nextPendingConnection();
        if (!socket)
            break;
        const QHostAddress peer = socket->peerAddress();
        if (!isLanPeerAddress(peer)) {
            qCWarning(lcHostServer).noquote()
                << "refused connection from " + peer.toString() + ": not a local address";
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // Nobody without the key may keep a station out: a newcomer of a full share, or of a full
        // pool, takes the place of the oldest connection there that has not proved the key.
        if (unauthenticatedFrom(peer) >= m_options.maxUnauthenticatedPerPeer)
            dropOldestUnauthenticated(&peer);
        else if (unauthenticatedCount() >= m_options.maxUnauthenticated)
            dropOldestUnauthenticated(nullptr);
        QString nonce;
        try {
            if (clientCount() >= m_options.maxConnections)
                throw StateError("too many connections");
            nonce = newLinkNonce();
        } catch (const std::exception &e) {
            qCWarning(lcHostServer).noquote()
                << "refused connection from " + peer.toString() + ": " + text(e);
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto *connection = new FrameConnection(socket, m_options.limits, this);
        m_clients.push_back(connection);
        qCInfo(lcHostServer).noquote() << "client connected " + peer.toString();
        connection->onFrame = [this, connection](const Json &frame) {
            dispatchHostRequest(connection, frame);
        };
        connection->onEnded = [this, connection](bool failure, const QString &reason) {
            if (failure)
                qCWarning(lcHostServer).noquote() << "client error: " + reason;
            dropClient(connection);
        };
        auto *deadline = new QTimer(connection);
        deadline->setSingleShot(true);
        connect(deadline, &QTimer::timeout, this, [this, connection] {
            qCWarning(lcHostServer).noquote()
                << QStringLiteral("client %1 closed: no proven hello within %2 ms")
                       .arg(connection->peerAddress().toString())
                       .arg(m_options.helloDeadline.count());
            dropClient(connection);
        });
        deadline->start(m_options.helloDeadline);
        m_unauthenticated.emplace(connection, Unauthenticated{nonce, deadline});
        connection->send(Json{{"command", kHostChallengeCommand}, {"nonce", nonce}});
    }
}

int HostActionServer::unauthenticatedFrom(const QHostAddress &peer) const
{
    return static_cast<int>(
        std::count_if(m_unauthenticated.begin(), m_unauthenticated.end(), [&](const auto &entry) {
            return entry.first->peerAddress().isEqual(peer, QHostAddress::TolerantConversion);
        }));
}

void HostActionServer::dropOldestUnauthenticated(const QHostAddress *peer)
{
    for (FrameConnection *connection : m_clients) {
        if (!m_unauthenticated.count(connection))
            continue;
        if (peer && !connection->peerAddress().isEqual(*peer, QHostAddress::TolerantConversion))
            continue;
        qCWarning(lcHostServer).noquote()
            << "dropped connection from " + connection->peerAddress().toString() +
                   ": not proven, too many waiting " +
                   (peer ? QStringLiteral("from this address") : QStringLiteral("in all"));
        dropClient(connection);
        return;
    }
}

void HostActionServer::authenticated(FrameConnection *connection)
{
    const auto it = m_unauthenticated.find(connection);
    if (it == m_unauthenticated.end())
        return;
    it->second.deadline->stop();
    m_unauthenticated.erase(it);
}

void HostActionServer::dropClient(FrameConnection *connection, bool sendQueued)
{
    const auto it = std::find(m_clients.begin(), m_clients.end(), connection);
    if (it == m_clients.end())
        return;
    m_clients.erase(it);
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

void HostActionServer::reply(FrameConnection *connection, const Json &frame)
{
    connection->send(frame);
}

void HostActionServer::dispatchHostRequest(FrameConnection *connection, const Json &frame)
{
    // A command or sequence that is not a readable number makes the frame malformed: the
    // exception ends this connection (FrameConnection) and nothing else.
    const std::int64_t command = jsonInt64Or(frame, "command", 0);
    const std::int64_t sequence = jsonInt64Or(frame, "sequence", 0);
    try {
        if (command != 110 && m_unauthenticated.count(connection)) {
            refuseUnauthenticated(connection, command, sequence);
            return;
        }
        switch (command) {
        case 6: {
            Json pong = Json::object();
            pong["command"] = 6;
            pong["sequence"] = sequence;
            pong["ok"] = true;
            reply(connection, pong);
            return;
        }
        case 110:
            serveHello(connection, frame, sequence);
            return;
        case 140:
            serveAction(connection, frame, sequence);
            return;
        default:
            reply(connection, failureReply(sequence, QStringLiteral("未知命令 %1").arg(command)));
            return;
        }
    } catch (const std::exception &e) {
        qCWarning(lcHostServer).noquote() << "client error: " + text(e);
        dropClient(connection);
    }
}

void HostActionServer::serveHello(FrameConnection *connection, const Json &frame,
                                  std::int64_t sequence)
{
    const auto pending = m_unauthenticated.find(connection);
    if (pending != m_unauthenticated.end()) {
        const std::optional<QString> nonce = jsonOptText(frame, "nonce");
        const QString deviceNumber = jsonOptText(frame, "deviceNumber").value_or(QString());
        const QString proof = jsonOptText(frame, "proof").value_or(QString());
        const bool proven = nonce && isLinkNonce(*nonce) &&
                            proofMatches(stationProof(m_storeKey, pending->second.nonce, *nonce,
                                                      m_storeId, deviceNumber),
                                         proof);
        if (!proven) {
            // One line for whoever looks after the store, and never the key or a proof.
            qCWarning(lcHostServer).noquote()
                << "client " + connection->peerAddress().toString() +
                       " closed: its hello did not prove the store key";
            connection->send(Json{{"command", 110},
                                  {"sequence", sequence},
                                  {"ok", false},
                                  {"message", kHostAuthRefused}});
            dropClient(connection, true);
            return;
        }
        const QString hostNonce = pending->second.nonce;
        authenticated(connection);
        qCInfo(lcHostServer).noquote()
            << "client " + connection->peerAddress().toString() + " proved the store key";
        // The proof names this end of the connection: the address and port the station dialed.
        const QTcpSocket *socket = connection->socket();
        Json hello = helloReply(sequence);
        hello["proof"] = hostProof(m_storeKey, *nonce, hostNonce, m_storeId, socket->localAddress(),
                                   socket->localPort());
        reply(connection, hello);
        // Every frame after this reply, both ways, carries its tag (FrameCodec.h).
        connection->startTags(linkSessionKey(m_storeKey, hostNonce, *nonce), kHostFrameDirection);
        connection->setMaxFrameBytes(m_options.limits.maxFrameBytes);
        return;
    }
    // A station that greets again on a proven connection hears the host's details once more.
    reply(connection, helloReply(sequence));
}

Json HostActionServer::helloReply(std::int64_t sequence) const
{
    Json hello = Json::object();
    hello["command"] = 110;
    hello["sequence"] = sequence;
    hello["ok"] = true;
    hello["product"] = "VAVAre";
    hello["name"] = "卡沃Pos";
    hello["role"] = "host";
    hello["storeId"] = m_storeId;
    hello["storeName"] = m_storeName;
    hello["port"] = boundPort();
    hello["startedAt"] = m_startedAt ? Json(m_startedAt->toIsoText()) : Json(nullptr);
    return hello;
}

void HostActionServer::refuseUnauthenticated(FrameConnection *connection, std::int64_t command,
                                             std::int64_t sequence)
{
    if (command == 6) {
        reply(connection, Json{{"command", 6},
                               {"sequence", sequence},
                               {"ok", false},
                               {"message", kHostAuthRefused}});
        return;
    }
    reply(connection, failureReply(sequence, QString::fromUtf8(kHostAuthRefused)));
}

ActionResult HostActionServer::dispatchHostAction(const Json &request)
{
    return m_service->dispatchHostAction(request);
}

void HostActionServer::refuseSettleOfOtherAmount(const Json &frame, std::int64_t actionType,
                                                 std::int64_t userId)
{
    if (actionType != hostActions::kSettleOrder)
        return;
    const auto data = frame.find("actionData");
    if (data == frame.end() || !data->is_object())
        return;
    const QString tableId = jsonTextOr(*data, "tableId");
    if (tableId.isEmpty())
        return;
    std::int64_t payable = 0;
    try {
        payable = jsonInt64Or(*data, "payableCents", 0);
    } catch (const StationError &) {
        return; // the executor reports the unreadable amount
    }
    const std::optional<OpenTableOrder> order = m_service->store().openTableOrder(tableId, userId);
    if (!order || order->lines.empty())
        return; // the executor refuses the settle of a table without lines
    if (namesAnotherOccupancy(*data, order->openedAt))
        return; // the executor refuses the settle of another occupancy
    if (payable != order->subtotalCents())
        throw StateError("应付金额与主机挂单金额不一致，请刷新后重试");
}

void HostActionServer::serveAction(FrameConnection *connection, const Json &frame,
                                   std::int64_t sequence)
{
    std::int64_t actionType = 0;
    std::int64_t userId = 0;
    std::int64_t cashierUid = 0;
    ActionResult result;
    // Look-up, execution and recording run back to back, with no suspension in between, so
    // actions execute one at a time in the order their frames arrived.
    try {
        actionType = jsonInt64Or(frame, "actionType", 0);
        userId = jsonInt64Or(frame, "userId", 0);
        cashierUid = jsonInt64Or(frame, "cashierUid", 0);
        if (userId != m_merchantUserId)
            throw StateError("不是本店商户的操作，已拒绝");
        const QString requestId = HostActionService::requestIdOf(frame);
        if (std::optional<Json> duplicate = m_service->duplicateReply(requestId)) {
            Json answer = Json::object();
            answer["command"] = 141;
            answer["sequence"] = sequence;
            answer["code"] = 0;
            answer["message"] = "";
            answer["data"] = std::move(*duplicate);
            reply(connection, answer);
            return;
        }
        refuseSettleOfOtherAmount(frame, actionType, userId);
        result = m_service->executeAndRecord(frame, requestId);
    } catch (const std::exception &e) {
        qCWarning(lcHostServer).noquote() << "action failed: " + text(e);
        reply(connection, failureReply(sequence, text(e)));
        return;
    }

    Json answer = Json::object();
    answer["command"] = 141;
    answer["sequence"] = sequence;
    answer["code"] = 0;
    answer["message"] = "";
    // The data goes out as the bytes the log recorded: serialised once for the log, the reply and
    // the push.
    if (!connection->sendEncoded(encodeFrameWithData(answer, result.dataText)))
        qCWarning(lcHostServer).noquote()
            << "action failed: reply not delivered: " + connection->endReason();

    // The action has committed: every station hears of it and the kitchen prints it, whatever
    // became of the reply to its sender.
    if (result.placed || result.clearedTableId || result.openedOrder) {
        Json push = Json::object();
        push["command"] = 200;
        push["actionType"] = actionType;
        push["userId"] = userId;
        push["cashierUid"] = cashierUid;
        notifyHostClientsEncoded(encodeFrameWithData(push, result.dataText));
    }
    if (result.placed && !result.placed->lines.empty() && m_hook) {
        OrderPlacedEvent event;
        event.userId = userId;
        event.tableId = result.placed->order.tableId;
        event.placed = *result.placed;
        const auto data = frame.find("actionData");
        event.print = kitchenPrintWanted(data == frame.end() ? Json() : *data);
        runOrderPlacedHook(m_hook, std::move(event));
    }
}

void HostActionServer::notifyHostClients(const Json &frame)
{
    notifyHostClientsEncoded(encodeFrame(frame));
}

void HostActionServer::notifyHostClientsEncoded(const QByteArray &bytes)
{
    const auto clients = m_clients;
    for (FrameConnection *connection : clients) {
        // Only the store's own stations hear of its orders.
        if (!connection->isOpen() || m_unauthenticated.count(connection))
            continue;
        if (!connection->sendEncoded(bytes))
            qCWarning(lcHostServer).noquote() << "notify failed: " + connection->endReason();
    }
}

} // namespace station
