#include "station/hostlink/HostLinkClient.h"

#include "station/hostlink/HostActions.h"
#include "station/hostlink/HostLinkAuth.h"
#include "station/hostlink/HostLinkErrors.h"
#include "station/hostlink/ListedOrdersReader.h"

#include <charconv>

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTcpSocket>
#include <QTimer>

namespace station {

namespace {

const char *kNotConnected = "尚未连接主机";
const char *kLinkLost = "主机连接已断开";
const char *kNotOurHost = "连接的不是本店主机";

Q_LOGGING_CATEGORY(lcLinkClient, "VavAreHostLink")

std::exception_ptr linkLost()
{
    return std::make_exception_ptr(HostLinkException(kLinkLost));
}

std::exception_ptr authFailed()
{
    return std::make_exception_ptr(HostAuthError(kHostAuthFailed));
}

// The hello reply must come from a host of this system that holds this station's store key and
// answers at the address and port this station dialed: none when it does, else why not. A relay
// elsewhere can pass the host's proof on but cannot make one for its own address.
std::exception_ptr helloFailure(const Json &reply, const HostLinkOptions &options,
                                const QString &stationNonce, const QString &hostNonce,
                                const QHostAddress &dialed, int dialedPort)
{
    if (!reply.is_object())
        return std::make_exception_ptr(HostLinkException(kNotOurHost));
    const auto ok = reply.find("ok");
    if (ok == reply.end() || !ok->is_boolean() || !ok->get<bool>()) {
        // The host of this system that did not take the proof.
        if (jsonOptText(reply, "message") == QString::fromUtf8(kHostAuthRefused))
            return authFailed();
        return std::make_exception_ptr(HostLinkException(kNotOurHost));
    }
    if (jsonOptText(reply, "product") != QStringLiteral("VAVAre") ||
        jsonOptText(reply, "role") != QStringLiteral("host"))
        return std::make_exception_ptr(HostLinkException(kNotOurHost));
    const QString expected = hostProof(options.storeKey, stationNonce, hostNonce,
                                       *options.expectedStoreId, dialed, dialedPort);
    if (jsonOptText(reply, "storeId") != *options.expectedStoreId ||
        !proofMatches(expected, jsonOptText(reply, "proof").value_or(QString())))
        return authFailed();
    return nullptr;
}

} // namespace

bool isHostLinkFailure(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const HostLinkException &) {
        return true;
    } catch (const HostSocketError &) {
        return true;
    } catch (const HostTimeoutError &) {
        return true;
    } catch (...) {
        return false;
    }
}

HostLinkClient::HostLinkClient(QString host, int port, HostLinkOptions options, QObject *parent)
    : QObject(parent), m_host(std::move(host)), m_port(port), m_options(std::move(options))
{
}

HostLinkClient::~HostLinkClient()
{
    // Waiting coroutines resume from the event loop, find this object gone and fail.
    if (m_tcpConnect)
        m_tcpConnect->fail(linkLost());
    if (m_challenge)
        m_challenge->fail(linkLost());
    failConnectWaiters(linkLost());
    for (auto &[sequence, slot] : m_pending)
        slot->fail(linkLost());
    m_pending.clear();
}

int HostLinkClient::nextSequence()
{
    m_sequence = (m_sequence + 1) & 0x7FFFFFFF;
    if (m_sequence == 0)
        m_sequence = 1;
    return m_sequence;
}

QCoro::Task<void> HostLinkClient::connectHostLink()
{
    if (isConnected())
        co_return;
    auto waiter = AsyncSlot<bool>::create();
    m_connectWaiters.push_back(waiter);
    if (!m_connecting)
        openConnection(); // runs on its own and settles every waiter
    co_await waiter->wait();
}

QCoro::Task<void> HostLinkClient::openConnection()
{
    m_connecting = true;
    QPointer<HostLinkClient> self(this);
    if (!m_options.expectedStoreId || m_options.storeKey.size() != kStoreKeyBytes) {
        // Nothing this station could prove: it has not signed its merchant in.
        m_connecting = false;
        failConnectWaiters(authFailed());
        linkWentDown();
        co_return;
    }
    // A host under a flood of strangers may drop a greeting under way: it is tried again a few
    // times at short intervals before anyone hears of it. A disconnect ends the tries.
    const std::uint64_t disconnects = m_disconnects;
    QElapsedTimer since;
    since.start();
    auto pause = m_options.greetingRetryPause;
    std::exception_ptr failure;
    for (;;) {
        const GreetingAttempt attempt = co_await greetOnce();
        if (!self)
            co_return;
        failure = attempt.failure;
        if (!failure || !attempt.dropped || disconnects != m_disconnects ||
            since.elapsed() + pause.count() > m_options.greetingRetryWindow.count())
            break;
        auto wait = AsyncSlot<bool>::create();
        m_tcpConnect = wait;
        QTimer::singleShot(pause, this, [wait] { wait->complete(true); });
        try {
            co_await wait->wait();
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            co_return;
        if (m_tcpConnect == wait)
            m_tcpConnect.reset();
        if (disconnects != m_disconnects)
            break;
        pause *= 2;
    }
    m_connecting = false;
    if (failure) {
        failConnectWaiters(failure);
        linkWentDown();
        co_return;
    }
    m_linkDown = false;
    auto waiters = std::exchange(m_connectWaiters, {});
    for (auto &waiter : waiters)
        waiter->complete(true);
    const auto listeners = m_linkListeners;
    for (const auto &[id, listener] : listeners)
        listener();
}

QCoro::Task<HostLinkClient::GreetingAttempt> HostLinkClient::greetOnce()
{
    QPointer<HostLinkClient> self(this);
    GreetingAttempt attempt;
    auto *socket = new QTcpSocket(this);
    auto tcp = AsyncSlot<bool>::create();
    m_tcpConnect = tcp;
    connect(socket, &QTcpSocket::connected, socket, [tcp] { tcp->complete(true); });
    connect(socket, &QTcpSocket::errorOccurred, socket,
            [tcp, socket](QAbstractSocket::SocketError) {
                tcp->fail(
                    std::make_exception_ptr(HostSocketError(socket->errorString().toStdString())));
            });
    const QString where = m_host + QLatin1Char(':') + QString::number(m_port);
    tcp->failAfter(m_options.connectTimeout, [where] {
        return std::make_exception_ptr(
            HostSocketError(("connection to " + where + " timed out").toStdString()));
    });
    if (!m_options.bindAddress.isNull())
        socket->bind(m_options.bindAddress);
    socket->connectToHost(m_host, static_cast<quint16>(m_port));

    try {
        co_await tcp->wait();
    } catch (...) {
        attempt.failure = std::current_exception();
    }
    if (!self)
        co_return attempt;
    if (m_tcpConnect == tcp)
        m_tcpConnect.reset();
    // The host may have closed the connection again before this coroutine resumed.
    if (!attempt.failure && socket->state() != QAbstractSocket::ConnectedState) {
        attempt.failure = linkLost();
        attempt.dropped = true;
    }
    if (attempt.failure) {
        socket->abort();
        socket->deleteLater();
        co_return attempt;
    }

    QObject::disconnect(socket, nullptr, socket, nullptr);
    m_dialed = socket->peerAddress();
    m_connection = new FrameConnection(socket, m_options.limits, this);
    m_connection->onFrame = [this](Json &frame) { handleHostMessage(frame); };
    m_connection->setBodyReader([this](std::string_view body) { return readListingReply(body); });
    FrameConnection *connection = m_connection;
    m_connection->onEnded = [this, connection](bool failure, const QString &reason) {
        if (m_connection != connection)
            return;
        // A frame that failed its tag: someone on the way between here and the host.
        if (failure && m_greeted)
            qCWarning(lcLinkClient).noquote()
                << "host link to " + m_host + ":" + QString::number(m_port) + " closed: " + reason;
        failPendingRequests();
    };

    // The host speaks first: its challenge, then the station's proof in the hello.
    auto challenge = AsyncSlot<QString>::create();
    m_challenge = challenge;
    const auto timeout = m_options.replyTimeout;
    challenge->failAfter(timeout, [timeout] {
        return std::make_exception_ptr(HostTimeoutError("no challenge from the host within " +
                                                        std::to_string(timeout.count()) + " ms"));
    });
    QString hostNonce;
    try {
        hostNonce = co_await challenge->wait();
    } catch (...) {
        attempt.failure = std::current_exception();
    }
    if (!self)
        co_return attempt;
    if (m_challenge == challenge)
        m_challenge.reset();
    Json reply;
    if (!attempt.failure) {
        try {
            m_hostNonce = hostNonce;
            m_stationNonce = newLinkNonce();
            m_helloSequence = nextSequence();
            Json hello = Json::object();
            hello["command"] = 110;
            hello["sequence"] = m_helloSequence;
            hello["nonce"] = m_stationNonce;
            hello["deviceNumber"] = m_options.deviceNumber;
            hello["proof"] = stationProof(m_options.storeKey, hostNonce, m_stationNonce,
                                          *m_options.expectedStoreId, m_options.deviceNumber);
            reply = co_await hostLinkRequest(std::move(hello));
        } catch (...) {
            attempt.failure = std::current_exception();
        }
        if (!self)
            co_return attempt;
    }
    m_helloSequence = 0;
    if (!attempt.failure && m_connection != connection)
        attempt.failure = linkLost();
    if (!attempt.failure && !m_greeted) {
        attempt.failure =
            helloFailure(reply, m_options, m_stationNonce, hostNonce, m_dialed, m_port);
        if (!attempt.failure)
            attempt.failure = authFailed();
    }
    if (attempt.failure) {
        // The connection ended before the greeting was through: the host dropped it.
        try {
            std::rethrow_exception(attempt.failure);
        } catch (const HostLinkException &e) {
            attempt.dropped = e.message() == kLinkLost;
        } catch (...) {
        }
        // A host that did not prove itself ours is not used for anything else, and none of
        // what it sent is applied.
        if (m_connection == connection)
            failPendingRequests();
    }
    co_return attempt;
}

void HostLinkClient::linkWentDown()
{
    m_linkDown = true;
    const auto listeners = m_downListeners;
    for (const auto &[id, listener] : listeners)
        listener();
}

void HostLinkClient::failConnectWaiters(std::exception_ptr error)
{
    auto waiters = std::exchange(m_connectWaiters, {});
    for (auto &waiter : waiters)
        waiter->fail(error);
}

QCoro::Task<Json> HostLinkClient::hostLinkRequest(Json frame)
{
    co_return (co_await exchangeFrame(std::move(frame))).frame;
}

QCoro::Task<HostLinkClient::ReceivedFrame> HostLinkClient::exchangeFrame(Json frame)
{
    if (!m_connection)
        throw HostLinkException(kNotConnected);
    std::int64_t sequence = 0;
    if (frame.is_object() && frame.contains("sequence") && frame["sequence"].is_number())
        sequence = jsonToInt64(frame["sequence"]);
    else
        sequence = nextSequence();
    auto slot = AsyncSlot<ReceivedFrame>::create();
    m_pending[sequence] = slot;
    const auto timeout = m_options.replyTimeout;
    slot->failAfter(timeout, [timeout] {
        return std::make_exception_ptr(HostTimeoutError("no reply from the host within " +
                                                        std::to_string(timeout.count()) + " ms"));
    });
    frame["sequence"] = sequence;
    if (!m_connection->send(frame)) {
        m_pending.erase(sequence);
        throw HostLinkException(kLinkLost);
    }

    QPointer<HostLinkClient> self(this);
    std::exception_ptr failure;
    ReceivedFrame reply;
    try {
        reply = co_await slot->wait();
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        auto it = m_pending.find(sequence);
        if (it != m_pending.end() && it->second == slot)
            m_pending.erase(it);
    }
    if (failure)
        std::rethrow_exception(failure);
    co_return reply;
}

void HostLinkClient::handleHostMessage(Json &frame)
{
    const std::uint64_t arrival = ++m_framesReceived;
    const std::int64_t command = jsonInt64Or(frame, "command", 0);
    if (command == kHostChallengeCommand) {
        if (auto challenge = std::exchange(m_challenge, nullptr)) {
            const std::optional<QString> nonce = jsonOptText(frame, "nonce");
            if (nonce && isLinkNonce(*nonce))
                challenge->complete(*nonce);
            else
                challenge->fail(authFailed());
        }
        return;
    }
    // Until the host has proved the key, nothing it pushes is taken.
    if (command == 200 && !m_greeted)
        return;
    if (command != 200) {
        const std::int64_t sequence = jsonInt64Or(frame, "sequence", 0);
        auto it = m_pending.find(sequence);
        if (it == m_pending.end())
            return;
        if (m_helloSequence != 0 && sequence == m_helloSequence && m_connection) {
            m_greeted =
                !helloFailure(frame, m_options, m_stationNonce, m_hostNonce, m_dialed, m_port);
            // Before the next frame is read: the host tags every frame after this reply.
            if (m_greeted)
                m_connection->startTags(
                    linkSessionKey(m_options.storeKey, m_hostNonce, m_stationNonce),
                    kStationFrameDirection);
        }
        auto slot = it->second;
        m_pending.erase(it);
        // A listing runs to megabytes: its objects are handed on, not copied.
        slot->complete(ReceivedFrame{std::move(frame), arrival});
        return;
    }

    HostPushEvent event;
    event.arrival = arrival;
    try {
        event.userId = jsonInt64Or(frame, "userId", 0);
        event.cashierUid = jsonInt64Or(frame, "cashierUid", 0);
        const auto data = frame.find("data");
        if (data == frame.end() || !data->is_object())
            return;
        const auto ticket = data->find("ticket");
        if (ticket != data->end() && ticket->is_object()) {
            event.order = tableOrderFromJson(*ticket);
        } else {
            const std::optional<QString> cleared = jsonOptText(*data, "clearedTableId");
            if (!cleared || cleared->isEmpty())
                return;
            event.clearedTableId = *cleared;
        }
    } catch (const StationError &) {
        return; // a push that does not read is skipped; the next listing brings the table back
    }
    const auto listeners = m_pushListeners;
    for (const auto &[id, listener] : listeners)
        listener(event);
}

bool HostLinkClient::readListingReply(std::string_view body)
{
    // The reply as the host writes it: its head, then the data of the listing, then its end.
    constexpr std::string_view kHead = R"({"command":141,"sequence":)";
    constexpr std::string_view kData = R"(,"code":0,"message":"","data":{"tickets":)";
    constexpr std::string_view kEnd = "}}";
    if (m_listings.empty() || !m_greeted || !body.starts_with(kHead))
        return false;
    std::int64_t sequence = 0;
    const char *digits = body.data() + kHead.size();
    const auto [after, ec] = std::from_chars(digits, body.data() + body.size(), sequence);
    if (ec != std::errc() || after == digits)
        return false;
    std::string_view rest = body.substr(static_cast<std::size_t>(after - body.data()));
    if (!m_listings.count(sequence) || !rest.starts_with(kData))
        return false;
    const auto pending = m_pending.find(sequence);
    if (pending == m_pending.end())
        return false;
    rest.remove_prefix(kData.size());
    std::size_t consumed = 0;
    std::optional<std::vector<OpenTableOrder>> orders = ListedOrdersReader::read(rest, consumed);
    if (!orders || rest.substr(consumed) != kEnd)
        return false;
    const std::uint64_t arrival = ++m_framesReceived;
    auto slot = pending->second;
    m_pending.erase(pending);
    slot->complete(
        ReceivedFrame{Json::object(), arrival,
                      std::make_shared<std::vector<OpenTableOrder>>(std::move(*orders))});
    return true;
}

void HostLinkClient::failPendingRequests()
{
    const bool wasUp = m_greeted;
    dropConnection();
    if (wasUp && !m_disconnecting)
        linkWentDown();
}

void HostLinkClient::dropConnection()
{
    if (m_connection) {
        m_connection->onFrame = nullptr;
        m_connection->onEnded = nullptr;
        m_connection->close();
        m_connection->deleteLater();
        m_connection = nullptr;
    }
    m_greeted = false;
    if (auto challenge = std::exchange(m_challenge, nullptr))
        challenge->fail(linkLost());
    auto pending = std::exchange(m_pending, {});
    for (auto &[sequence, slot] : pending)
        slot->fail(linkLost());
}

void HostLinkClient::disconnectHostLink()
{
    ++m_disconnects;
    if (m_tcpConnect)
        m_tcpConnect->fail(linkLost());
    m_disconnecting = true;
    failPendingRequests();
    m_disconnecting = false;
}

QCoro::Task<Json> HostLinkClient::sendHostAction(Json actionData, int actionType,
                                                 std::int64_t cashierUid, QString deviceId,
                                                 std::int64_t userId, QString requestId)
{
    co_return (co_await exchangeAction(std::move(actionData), actionType, cashierUid,
                                       std::move(deviceId), userId, std::move(requestId)))
        .frame;
}

// The action round trip; the reply's data object with the reply's arrival.
QCoro::Task<HostLinkClient::ReceivedFrame>
HostLinkClient::exchangeAction(Json actionData, int actionType, std::int64_t cashierUid,
                               QString deviceId, std::int64_t userId, QString requestId,
                               bool readListing)
{
    QPointer<HostLinkClient> self(this);
    co_await connectHostLink();
    if (!self)
        throw HostLinkException(kLinkLost);

    Json request = Json::object();
    request["command"] = 140;
    request["sequence"] = nextSequence();
    request["actionType"] = actionType;
    request["userId"] = userId;
    request["cashierUid"] = cashierUid;
    request["deviceId"] = deviceId;
    if (!requestId.isEmpty())
        request["requestId"] = requestId;
    request["actionData"] = actionData.is_object() ? std::move(actionData) : Json::object();
    // A listing's reply is read from its text when it comes as the host writes it.
    const std::int64_t sequence = jsonToInt64(request["sequence"]);
    const bool listing =
        readListing && actionType == hostActions::kListOpenOrders && requestId.isEmpty();
    if (listing)
        m_listings.insert(sequence);
    ReceivedFrame received;
    std::exception_ptr failure;
    try {
        received = co_await exchangeFrame(std::move(request));
    } catch (...) {
        failure = std::current_exception();
    }
    if (listing && self)
        m_listings.erase(sequence);
    if (failure)
        std::rethrow_exception(failure);
    if (received.orders)
        co_return received;
    Json &reply = received.frame;

    const std::optional<std::int64_t> command = jsonOptInt64(reply, "command");
    if (!command || *command != 141)
        throw StateError("主机响应命令异常");
    const std::int64_t code = jsonInt64Or(reply, "code", -1);
    if (code != 0) {
        const std::optional<QString> message = jsonOptText(reply, "message");
        throw HostActionException(message ? message->toStdString() : std::string("主机操作失败"),
                                  static_cast<int>(code));
    }
    const auto data = reply.find("data");
    if (data != reply.end() && data->is_object())
        co_return ReceivedFrame{std::move(*data), received.arrival};
    co_return ReceivedFrame{Json::object(), received.arrival};
}

QCoro::Task<OpenTableOrder> HostLinkClient::hostSubmitOrderAction(SubmitOrderRequest request)
{
    if (request.lines.empty())
        throw StateError("请先选择菜品");
    Json data = Json::object();
    data["tableId"] = request.tableId;
    if (request.guests)
        data["guests"] = *request.guests;
    data["defaultSeats"] = request.defaultSeats;
    data["isKitchenPrintOnPendingOrder"] = 1;
    Json lines = Json::array();
    for (const OrderLine &line : request.lines)
        lines.push_back(orderLineToJson(line));
    data["lines"] = std::move(lines);
    const int action = request.openTable  ? hostActions::kOpenAndAddLines
                       : request.hasLines ? hostActions::kModifyLines
                                          : hostActions::kAddLines;
    const Json reply = co_await sendHostAction(std::move(data), action, request.cashierUid,
                                               request.deviceId, request.userId, request.requestId);
    const auto ticket = reply.find("ticket");
    if (ticket == reply.end() || !ticket->is_object())
        throw StateError("主机未返回挂单");
    co_return tableOrderFromJson(*ticket);
}

QCoro::Task<TicketMap> HostLinkClient::hostListPendingTickets(std::int64_t userId)
{
    co_return (co_await listOpenOrders(userId)).tickets;
}

QCoro::Task<OpenOrdersListing> HostLinkClient::listOpenOrders(std::int64_t userId)
{
    ReceivedFrame received = co_await exchangeAction(Json::object(), hostActions::kListOpenOrders,
                                                     0, QString(), userId, QString(), true);
    const Json &reply = received.frame;
    OpenOrdersListing listing;
    listing.arrival = received.arrival;
    if (received.orders) {
        for (OpenTableOrder &order : *received.orders) {
            QString tableId = order.tableId;
            listing.tickets[tableId] = std::move(order);
        }
        co_return listing;
    }
    const auto tickets = reply.find("tickets");
    if (tickets == reply.end() || !tickets->is_array())
        co_return listing;
    for (const Json &ticket : *tickets) {
        if (!ticket.is_object())
            continue;
        OpenTableOrder order = tableOrderFromJson(ticket);
        QString tableId = order.tableId;
        listing.tickets[tableId] = std::move(order);
    }
    co_return listing;
}

QCoro::Task<void> HostLinkClient::hostVoidAction(VoidOrderRequest request)
{
    Json data = Json::object();
    data["tableId"] = request.tableId;
    if (request.openedAt)
        data["openedAt"] = *request.openedAt;
    co_await sendHostAction(std::move(data), hostActions::kVoidOrder, request.cashierUid,
                            request.deviceId, request.userId, request.requestId);
}

QCoro::Task<void> HostLinkClient::hostSettleAction(SettleOrderRequest request)
{
    Json data = Json::object();
    data["tableId"] = request.tableId;
    data["payMethod"] = request.payMethod;
    data["receivedCents"] = request.receivedCents;
    data["payableCents"] = request.payableCents;
    if (request.remark && !request.remark->isEmpty())
        data["remark"] = *request.remark;
    if (request.openedAt)
        data["openedAt"] = *request.openedAt;
    co_await sendHostAction(std::move(data), hostActions::kSettleOrder, request.cashierUid,
                            request.deviceId, request.userId, request.requestId);
}

template <class L>
Subscription HostLinkClient::addListener(QPointer<HostLinkClient> self,
                                         std::map<int, L> HostLinkClient::*list, L listener)
{
    const int id = ++self->m_nextListenerId;
    ((*self).*list)[id] = std::move(listener);
    return Subscription([self, list, id] {
        if (self)
            ((*self).*list).erase(id);
    });
}

Subscription HostLinkClient::hostPushEvents(std::function<void(const HostPushEvent &)> listener)
{
    return addListener(QPointer<HostLinkClient>(this), &HostLinkClient::m_pushListeners,
                       std::move(listener));
}

Subscription HostLinkClient::onLinkEstablished(std::function<void()> listener)
{
    return addListener(QPointer<HostLinkClient>(this), &HostLinkClient::m_linkListeners,
                       std::move(listener));
}

Subscription HostLinkClient::onLinkDown(std::function<void()> listener)
{
    return addListener(QPointer<HostLinkClient>(this), &HostLinkClient::m_downListeners,
                       std::move(listener));
}

std::shared_ptr<HostLinkClient> createHostLinkClient(const QString &address,
                                                     HostLinkOptions options)
{
    const HostAddress parsed = parseHostAddress(address);
    // Destroyed from the event loop: the last owner may let go inside one of the client's own
    // signal handlers.
    return std::shared_ptr<HostLinkClient>(
        new HostLinkClient(normalizeHostAddress(parsed.host), parsed.port, std::move(options)),
        [](HostLinkClient *client) { client->deleteLater(); });
}

} // namespace station
