/*
 * Keeps one authenticated connection to the host and runs requests over it as coroutines.
 * connectHostLink lets callers share one attempt, in which openConnection repeats greetOnce until
 * the host has proved itself or the tries end. After that exchangeFrame files a slot in m_pending
 * under the frame's sequence number, and handleHostMessage or readListingReply completes it when
 * the reply arrives. A lost link fails what is pending and tells the down listeners. Coroutines
 * here hold a QPointer to the client and test it after waiting, because the client may be
 * destroyed meanwhile.
 */
#include "station/hostlink/HostLinkClient.h"

#include "station/hostlink/HostLinkAuth.h"
#include "station/hostlink/HostLinkErrors.h"
#include "station/hostlink/HostLinkLogging.h"
#include "station/hostlink/ListedOrdersReader.h"

#include <algorithm>
#include <charconv>

#include <QLoggingCategory>
#include <QTcpSocket>
#include <QTimer>

namespace station {

// Doubles the first pause once per failure up to the longest: with 1 s and 10 s, three failures
// give 8 s and four give 10 s. The loop stops once the limit is reached, so a large failure count
// cannot overflow the pause. A longest pause below the first one is raised to it.
std::chrono::milliseconds reconnectPauseAfter(const HostLinkOptions &options, int failures)
{
    const auto first = options.reconnectFirstPause;
    const auto longest = std::max(first, options.reconnectLongestPause);
    auto pause = first;
    for (int i = 0; i < failures && pause < longest; ++i)
        pause *= 2;
    return std::min(pause, longest);
}

namespace {

const char *kNotConnected = "尚未连接主机";
// droppedByHost recognises a lost link by this text, so it must stay different from the other
// messages.
const char *kLinkLost = "主机连接已断开";
const char *kNotOurHost = "连接的不是本店主机";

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
std::exception_ptr helloFailure(const Json &frame, const HostLinkOptions &options,
                                const QString &stationNonce, const QString &hostNonce,
                                const QHostAddress &dialed, int dialedPort)
{
    // The checks go from general to particular: first whether this is a reply at all, then whether
    // it was accepted, then whether the system is the right one, and last the store and the proof.
    // The first check that fails decides the error.
    if (!frame.is_object())
        return std::make_exception_ptr(HostLinkException(kNotOurHost));
    const LinkHelloReply reply = decodeLinkHelloReply(frame);
    if (!reply.ok) {
        // The host of this system that did not take the proof.
        if (reply.message == QString::fromUtf8(kHostAuthRefused))
            return authFailed();
        return std::make_exception_ptr(HostLinkException(kNotOurHost));
    }
    if (!isHostOfThisSystem(reply))
        return std::make_exception_ptr(HostLinkException(kNotOurHost));
    // The store id is dereferenced without a test; openConnection does not start a greeting unless
    // it is set.
    const QString expected = hostProof(options.storeKey, stationNonce, hostNonce,
                                       *options.expectedStoreId, dialed, dialedPort);
    // A reply without a proof is compared as an empty text, which proofMatches refuses.
    if (reply.storeId != *options.expectedStoreId ||
        !proofMatches(expected, reply.proof.value_or(QString())))
        return authFailed();
    return nullptr;
}

// The connection ended before the greeting was through: the host dropped it.
bool droppedByHost(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const HostLinkException &e) {
        // Other failures share this exception type, such as the one for a foreign host, so the
        // type alone does not tell a drop.
        return e.message() == kLinkLost;
    } catch (...) {
        return false;
    }
}

} // namespace

// Sorts an error by its type, which for an exception pointer takes a rethrow. Types derived from
// these three count as well.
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
    : QObject(parent), m_host(std::move(host)), m_port(port), m_options(std::move(options)),
      m_idleTimer(new QTimer(this))
{
    // Single shot and started again by arriving frames, so it fires only after a full ping
    // interval of silence.
    m_idleTimer->setSingleShot(true);
    connect(m_idleTimer, &QTimer::timeout, this, [this] { pingIdleLink(); });
}

// Fails the slots directly and does not go through disconnectHostLink. The listeners are not
// called from here.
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

// Numbers stay between 1 and 0x7FFFFFFF. Zero is left out because m_helloSequence uses it for "no
// hello under way".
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
    // Queued before the attempt starts: without a store key openConnection runs to its end at
    // once, and a waiter added later would not be settled by it.
    m_connectWaiters.push_back(waiter);
    if (!m_connecting)
        openConnection(); // runs on its own and settles every waiter
    co_await waiter->wait();
}

QCoro::Task<void> HostLinkClient::openConnection()
{
    // Stays set through all the tries and the pauses between them, so callers arriving meanwhile
    // only add a waiter and do not dial a second time.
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
    const std::shared_ptr<const Clock> clock =
        m_options.clock ? m_options.clock : std::make_shared<SystemClock>();
    const std::int64_t started = clock->steadyMilliseconds();
    auto pause = m_options.greetingRetryPause;
    std::exception_ptr failure;
    for (;;) {
        const GreetingAttempt attempt = co_await greetOnce();
        if (!self)
            co_return;
        failure = attempt.failure;
        // Tries again only after a drop by the host, and only if the coming pause still ends
        // within the window. With a window of 2000 ms, 1600 ms gone and a pause of 500 ms, 2100
        // exceeds 2000 and the failure is reported.
        if (!failure || !attempt.dropped || disconnects != m_disconnects ||
            clock->steadyMilliseconds() - started + pause.count() >
                m_options.greetingRetryWindow.count())
            break;
        auto wait = AsyncSlot<bool>::create();
        // The pause borrows the slot of the dial, so that disconnectHostLink and the destructor
        // can end it early.
        m_tcpConnect = wait;
        QTimer::singleShot(pause, this, [wait] { wait->complete(true); });
        try {
            co_await wait->wait();
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self)
            co_return;
        // Cleared only if it is still this slot, so that a slot put there since is left alone.
        if (m_tcpConnect == wait)
            m_tcpConnect.reset();
        // The failure is still set at this point, so the waiters are failed and not told that the
        // link is up.
        if (disconnects != m_disconnects)
            break;
        pause *= 2;
    }
    // Cleared before waiters and listeners hear the outcome, so one that connects again straight
    // away starts a new attempt and does not join the finished one.
    m_connecting = false;
    if (failure) {
        qCWarning(lcHostLink).noquote()
            << "host link to " + m_host + ":" + QString::number(m_port) +
                   " not up: " + QString::fromStdString(errorText(failure));
        failConnectWaiters(failure);
        linkWentDown();
        co_return;
    }
    m_linkDown = false;
    // The list is emptied first; a waiter added from now on belongs to a later attempt.
    auto waiters = std::exchange(m_connectWaiters, {});
    for (auto &waiter : waiters)
        waiter->complete(true);
    // Iterates over a copy, because a listener may add or remove listeners while it runs. One
    // removed during the round can still be called once.
    const auto listeners = m_linkListeners;
    for (const auto &[id, listener] : listeners)
        listener();
}

// A greeting: the connection, the host's challenge, the station's hello with its proof, and the
// host's proof in the reply.
QCoro::Task<HostLinkClient::GreetingAttempt> HostLinkClient::greetOnce()
{
    QPointer<HostLinkClient> self(this);
    auto *socket = new QTcpSocket(this);
    GreetingAttempt attempt = co_await dialHost(socket);
    if (!self)
        co_return attempt;
    // No FrameConnection has taken the socket yet, so it is closed and deleted here.
    if (attempt.failure) {
        socket->abort();
        socket->deleteLater();
        co_return attempt;
    }

    // Kept to compare with m_connection after the waits: if the two differ, the connection was
    // dropped or replaced and must not be touched.
    FrameConnection *connection = takeConnection(socket);
    // The host speaks first: its challenge, then the station's proof in the hello.
    QString hostNonce;
    try {
        hostNonce = co_await hostChallenge();
    } catch (...) {
        attempt.failure = std::current_exception();
    }
    if (!self)
        co_return attempt;
    Json reply;
    if (!attempt.failure) {
        try {
            reply = co_await sendHello(hostNonce);
        } catch (...) {
            attempt.failure = std::current_exception();
        }
        if (!self)
            co_return attempt;
    }
    // The hello is over, whatever its outcome; no later reply may be taken for the hello's.
    m_helloSequence = 0;
    attempt.failure = helloOutcome(attempt.failure, reply, hostNonce, connection);
    if (attempt.failure) {
        // Tells openConnection whether another try makes sense. A timeout or a failed proof leaves
        // this false and ends the tries.
        attempt.dropped = droppedByHost(attempt.failure);
        // A host that did not prove itself ours is not used for anything else, and none of
        // what it sent is applied.
        if (m_connection == connection)
            failPendingRequests();
    }
    co_return attempt;
}

QCoro::Task<HostLinkClient::GreetingAttempt> HostLinkClient::dialHost(QTcpSocket *socket)
{
    QPointer<HostLinkClient> self(this);
    GreetingAttempt attempt;
    auto tcp = AsyncSlot<bool>::create();
    // Kept in a member so that a disconnect can end the dial. The connected signal, a socket error
    // and the time limit settle the same slot, so one wait covers them all.
    m_tcpConnect = tcp;
    connect(socket, &QTcpSocket::connected, socket, [tcp] { tcp->complete(true); });
    connect(socket, &QTcpSocket::errorOccurred, socket,
            [tcp, socket](QAbstractSocket::SocketError) {
                tcp->fail(
                    std::make_exception_ptr(HostSocketError(socket->errorString().toStdString())));
            });
    const QString where = m_host + QLatin1Char(':') + QString::number(m_port);
    tcp->failAfter(
        m_options.connectTimeout,
        [where] {
            return std::make_exception_ptr(
                HostSocketError(("connection to " + where + " timed out").toStdString()));
        },
        m_options.clock);
    // The local address must be bound before connecting, as it decides where the connection goes
    // out from.
    if (!m_options.bindAddress.isNull())
        socket->bind(m_options.bindAddress);
    socket->connectToHost(m_host, static_cast<quint16>(m_port));

    try {
        co_await tcp->wait();
    } catch (...) {
        // The failure is returned and not thrown, and "dropped" stays false: a host that cannot be
        // reached is not tried again at the short intervals.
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
    co_return attempt;
}

FrameConnection *HostLinkClient::takeConnection(QTcpSocket *socket)
{
    // The dial's two handlers have the socket as their context, and this removes them, so a later
    // socket error no longer reaches the finished dial.
    QObject::disconnect(socket, nullptr, socket, nullptr);
    // The address really reached, which may differ in form from m_host when that is a name. The
    // host's proof is checked against this one.
    m_dialed = socket->peerAddress();
    m_connection = new FrameConnection(socket, m_options.limits, this);
    // Lets exchangeFrame see that a request which timed out belonged to an earlier connection, and
    // leave the present one up.
    ++m_connectionNumber;
    m_connection->onFrame = [this](Json &frame) { handleHostMessage(frame); };
    // Both readers look at the raw text. The listing reader goes first, and the push reader is
    // asked only about a body the first did not take.
    m_connection->setBodyReader(
        [this](std::string_view body) { return readListingReply(body) || passUnheardPush(body); });
    FrameConnection *connection = m_connection;
    // The handler remembers its own connection, so a late end of an old one does not take down its
    // successor.
    m_connection->onEnded = [this, connection](bool failure, const QString &reason) {
        if (m_connection != connection)
            return;
        // A frame that failed its tag: someone on the way between here and the host.
        if (m_greeted)
            qCWarning(lcHostLink).noquote()
                << "host link to " + m_host + ":" + QString::number(m_port) +
                       " closed: " + (failure ? reason : QStringLiteral("by the host"));
        failPendingRequests();
    };
    return connection;
}

QCoro::Task<QString> HostLinkClient::hostChallenge()
{
    QPointer<HostLinkClient> self(this);
    auto challenge = AsyncSlot<QString>::create();
    // greetOnce gets here from takeConnection without waiting, so the slot is in place before the
    // event loop can deliver the challenge. A challenge that finds no slot is ignored.
    m_challenge = challenge;
    const auto timeout = m_options.replyTimeout;
    challenge->failAfter(
        timeout,
        [timeout] {
            return std::make_exception_ptr(HostTimeoutError(
                "no challenge from the host within " + std::to_string(timeout.count()) + " ms"));
        },
        m_options.clock);
    QString hostNonce;
    std::exception_ptr failure;
    try {
        hostNonce = co_await challenge->wait();
    } catch (...) {
        // Held back until the slot has been cleared, then thrown on to greetOnce.
        failure = std::current_exception();
    }
    if (self && m_challenge == challenge)
        m_challenge.reset();
    if (failure)
        std::rethrow_exception(failure);
    co_return hostNonce;
}

QCoro::Task<Json> HostLinkClient::sendHello(const QString &hostNonce)
{
    // Both nonces and the sequence are kept in members, because handleHostMessage checks the reply
    // with them before this coroutine resumes.
    m_hostNonce = hostNonce;
    m_stationNonce = newLinkNonce();
    m_helloSequence = nextSequence();
    LinkHello hello;
    hello.sequence = m_helloSequence;
    hello.nonce = m_stationNonce;
    hello.deviceNumber = m_options.deviceNumber;
    hello.proof = stationProof(m_options.storeKey, hostNonce, m_stationNonce,
                               *m_options.expectedStoreId, m_options.deviceNumber);
    co_return co_await hostLinkRequest(encodeLinkHello(hello));
}

// Settles what the greeting came to. An earlier failure is kept, then a changed connection counts
// as lost. If the link was not greeted, helloFailure names the reason; should it find none, the
// greeting still fails as unproved, so only m_greeted lets it succeed.
std::exception_ptr HostLinkClient::helloOutcome(std::exception_ptr failure, const Json &reply,
                                                const QString &hostNonce,
                                                const FrameConnection *connection) const
{
    if (!failure && m_connection != connection)
        failure = linkLost();
    if (!failure && !m_greeted) {
        failure = helloFailure(reply, m_options, m_stationNonce, hostNonce, m_dialed, m_port);
        if (!failure)
            failure = authFailed();
    }
    return failure;
}

void HostLinkClient::linkWentDown()
{
    // Set before the listeners run, so they see the link as down.
    m_linkDown = true;
    const auto listeners = m_downListeners;
    for (const auto &[id, listener] : listeners)
        listener();
}

// Takes the list before failing anything, as the success path does, so no waiter is settled twice.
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
    return exchangeFrame(std::move(frame), m_options.replyTimeout);
}

// Sends one frame and waits for its reply. The slot can be completed by an arriving reply, or
// failed by the time limit or by the loss of the connection. Failures reach the caller as
// exceptions after the entry in m_pending has been cleaned up.
QCoro::Task<HostLinkClient::ReceivedFrame>
HostLinkClient::exchangeFrame(Json frame, std::chrono::milliseconds timeout)
{
    if (!m_connection)
        throw HostLinkException(kNotConnected);
    std::int64_t sequence = 0;
    // A sequence already in the frame has to stay: the hello is recognised by it in
    // m_helloSequence, and a listing in m_listings.
    if (const std::optional<std::int64_t> given = givenSequenceOf(frame))
        sequence = *given;
    else
        sequence = nextSequence();
    auto slot = AsyncSlot<ReceivedFrame>::create();
    // Filed before sending, so a reply cannot arrive ahead of its slot.
    m_pending[sequence] = slot;
    const std::uint64_t connection = m_connectionNumber;
    const std::int64_t command = commandOf(frame);
    slot->failAfter(
        timeout,
        [timeout] {
            return std::make_exception_ptr(HostTimeoutError(
                "no reply from the host within " + std::to_string(timeout.count()) + " ms"));
        },
        m_options.clock);
    setSequence(frame, sequence);
    // Nothing will answer a frame that did not go out, so the entry is removed at once and the
    // wait is skipped.
    if (!m_connection->send(frame)) {
        m_pending.erase(sequence);
        throw HostLinkException(kLinkLost);
    }

    QPointer<HostLinkClient> self(this);
    std::exception_ptr failure;
    ReceivedFrame reply;
    bool timedOut = false;
    try {
        reply = co_await slot->wait();
    } catch (const HostTimeoutError &) {
        failure = std::current_exception();
        timedOut = true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        // When a reply came or the link was dropped the entry is already gone. The slot is
        // compared as well, so an entry filed later under the same number survives.
        auto it = m_pending.find(sequence);
        if (it != m_pending.end() && it->second == slot)
            m_pending.erase(it);
        // The reply may still come, or never, and everything behind it with it: the greeted
        // connection is given up and the link comes back as after a cut, the floor listed again.
        // A hello that times out ends its own connection (greetOnce).
        if (timedOut && m_greeted && m_connection && connection == m_connectionNumber)
            takeLinkDown(QStringLiteral("no reply to command %1 within %2 ms")
                             .arg(command)
                             .arg(timeout.count()));
    }
    if (failure)
        std::rethrow_exception(failure);
    co_return reply;
}

// Gives up a link that is up and does nothing otherwise. All other requests waiting on the
// connection fail with it, and the down listeners are told.
void HostLinkClient::takeLinkDown(const QString &reason)
{
    if (!isConnected())
        return;
    qCWarning(lcHostLink).noquote()
        << "host link to " + m_host + ":" + QString::number(m_port) + " taken down: " + reason;
    failPendingRequests();
}

// Asks a link that has been quiet whether the host still hears it; the reply's time limit does
// the rest (exchangeFrame).
QCoro::Task<void> HostLinkClient::pingIdleLink()
{
    // One ping at a time. The timer is not started again here: the ping's reply passes through
    // handleHostMessage, which does that.
    if (!isConnected() || m_pinging)
        co_return;
    QPointer<HostLinkClient> self(this);
    m_pinging = true;
    try {
        co_await exchangeFrame(encodeLinkPing(), m_options.pingReplyTimeout);
    } catch (const std::exception &e) {
        // A ping not answered in time has taken the link down, a lost link has been told.
        qCInfo(lcHostLink).noquote()
            << "ping of the host link failed: " + QString::fromStdString(errorText(e));
    }
    if (self)
        m_pinging = false;
}

// Sorts a parsed frame three ways: a challenge goes to the greeting, a push to the listeners, and
// anything else counts as a reply and is matched by its sequence number.
void HostLinkClient::handleHostMessage(Json &frame)
{
    // Frames are numbered as they arrive, and both replies and push events carry the number. A
    // push numbered 8 is thus known to be newer than a listing numbered 7.
    const std::uint64_t arrival = ++m_framesReceived;
    // Any frame shows that the host is alive, so the wait for the next ping begins anew.
    if (m_greeted)
        m_idleTimer->start(m_options.pingInterval);
    const std::int64_t command = commandOf(frame);
    if (command == linkCommands::kChallenge) {
        // Taking the slot out means one challenge is used per greeting; a second finds nothing to
        // complete.
        if (auto challenge = std::exchange(m_challenge, nullptr)) {
            // A missing or malformed nonce fails as an authentication error and not as a lost
            // link, so openConnection does not try again.
            const std::optional<QString> nonce = challengeNonceOf(frame);
            if (nonce && isLinkNonce(*nonce))
                challenge->complete(*nonce);
            else
                challenge->fail(authFailed());
        }
        return;
    }
    // Until the host has proved the key, nothing it pushes is taken.
    if (command == linkCommands::kPush && !m_greeted)
        return;
    if (command != linkCommands::kPush) {
        const std::int64_t sequence = sequenceOf(frame);
        auto it = m_pending.find(sequence);
        // The request behind this reply is no longer waiting, so there is nobody to give it to.
        if (it == m_pending.end())
            return;
        // The hello's reply is judged here, before the frame is moved into the slot below.
        // helloFailure returns null for a good reply, hence the negation.
        if (m_helloSequence != 0 && sequence == m_helloSequence && m_connection) {
            m_greeted =
                !helloFailure(frame, m_options, m_stationNonce, m_hostNonce, m_dialed, m_port);
            // Before the next frame is read: the host tags every frame after this reply.
            if (m_greeted) {
                m_connection->startTags(
                    linkSessionKey(m_options.storeKey, m_hostNonce, m_stationNonce),
                    kStationFrameDirection);
                m_idleTimer->start(m_options.pingInterval);
            }
        }
        auto slot = it->second;
        // The iterator must not be used after this line; the slot was copied out for that reason.
        m_pending.erase(it);
        // A listing runs to megabytes: its objects are handed on, not copied.
        slot->complete(ReceivedFrame{std::move(frame), arrival});
        return;
    }

    HostPushEvent event;
    event.arrival = arrival;
    try {
        std::optional<LinkPush> push = decodePush(frame);
        // A push that decodes to nothing is passed over without an event.
        if (!push)
            return;
        event.userId = push->userId;
        event.cashierUid = push->cashierUid;
        event.order = std::move(push->order);
        event.clearedTableId = std::move(push->clearedTableId);
        event.voided = push->voided;
    } catch (const StationError &e) {
        // What the host holds for that table is no longer known here: the listeners hear of it
        // and list the floor again.
        qCWarning(lcHostLink).noquote()
            << "push from the host not read: " + QString::fromStdString(errorText(e));
        // An unread event carries no order and no cleared table, only its arrival number and the
        // flag.
        event.order.reset();
        event.clearedTableId.reset();
        event.unread = true;
    }
    // A copy again, since a listener may end its own subscription while handling the event.
    const auto listeners = m_pushListeners;
    for (const auto &[id, listener] : listeners)
        listener(event);
}

// Reads a listing straight from its text into orders, without building a Json tree first. It
// returns false as soon as the text departs from the expected form, and up to that point has
// changed nothing, so the body can still be handled another way.
bool HostLinkClient::readListingReply(std::string_view body)
{
    // The reply as the host writes it: its head, then the data of the listing, then its end.
    constexpr std::string_view kHead = kListingReplyHead;
    constexpr std::string_view kData = kListingReplyData;
    constexpr std::string_view kEnd = kListingReplyEnd;
    // Without a listing under way the text is not looked at further, which keeps the cost for
    // other frames low.
    if (m_listings.empty() || !m_greeted || !body.starts_with(kHead))
        return false;
    std::int64_t sequence = 0;
    const char *digits = body.data() + kHead.size();
    const auto [after, ec] = std::from_chars(digits, body.data() + body.size(), sequence);
    // No digits after the head, or a number too large for the type, means this is not the expected
    // form.
    if (ec != std::errc() || after == digits)
        return false;
    std::string_view rest = body.substr(static_cast<std::size_t>(after - body.data()));
    // Only a sequence that exchangeAction has entered as a listing is read this way; other replies
    // must keep their Json.
    if (!m_listings.count(sequence) || !rest.starts_with(kData))
        return false;
    const auto pending = m_pending.find(sequence);
    if (pending == m_pending.end())
        return false;
    rest.remove_prefix(kData.size());
    std::size_t consumed = 0;
    std::optional<std::vector<OpenTableOrder>> orders = ListedOrdersReader::read(rest, consumed);
    // The rest after the orders must equal the closing text exactly, so a reply with anything
    // added is not accepted in part.
    if (!orders || rest.substr(consumed) != kEnd)
        return false;
    // From here on the frame counts as taken. It gets its arrival number here, because
    // handleHostMessage does not run for it.
    const std::uint64_t arrival = ++m_framesReceived;
    m_idleTimer->start(m_options.pingInterval);
    auto slot = pending->second;
    m_pending.erase(pending);
    // The Json stays an empty object; the orders pointer tells exchangeAction that the reply has
    // been read already.
    slot->complete(
        ReceivedFrame{Json::object(), arrival,
                      std::make_shared<std::vector<OpenTableOrder>>(std::move(*orders))});
    return true;
}

// Spares parsing a push when nobody listens. Before the greeting it returns false, and
// handleHostMessage ignores such a push.
bool HostLinkClient::passUnheardPush(std::string_view body)
{
    if (!m_greeted || !m_pushListeners.empty() || !body.starts_with(kPushTextHead))
        return false;
    // Counted all the same, so arrival numbers do not depend on whether there are listeners.
    ++m_framesReceived;
    m_idleTimer->start(m_options.pingInterval);
    return true;
}

void HostLinkClient::failPendingRequests()
{
    // Read before dropConnection clears it. The down listeners are told here only of a link that
    // was up; a failed greeting is reported by openConnection, and a wanted disconnect is not
    // reported here.
    const bool wasUp = m_greeted;
    dropConnection();
    if (wasUp && !m_disconnecting)
        linkWentDown();
}

void HostLinkClient::dropConnection()
{
    if (m_connection) {
        // The handlers are cleared before closing, so that closing cannot lead back into this
        // method. The object is deleted later because this may run inside one of its own handlers.
        m_connection->onFrame = nullptr;
        m_connection->onEnded = nullptr;
        m_connection->close();
        m_connection->deleteLater();
        m_connection = nullptr;
    }
    m_greeted = false;
    m_idleTimer->stop();
    if (auto challenge = std::exchange(m_challenge, nullptr))
        challenge->fail(linkLost());
    // The map is emptied before the slots are failed, so the loop works on entries nobody else can
    // reach.
    auto pending = std::exchange(m_pending, {});
    for (auto &[sequence, slot] : pending)
        slot->fail(linkLost());
}

void HostLinkClient::disconnectHostLink()
{
    // openConnection compares this count with the one it noted, and so learns of a disconnect even
    // when it falls between two waits.
    ++m_disconnects;
    if (m_tcpConnect)
        m_tcpConnect->fail(linkLost());
    // Set only around this call, to keep the down listeners from hearing of a disconnect that was
    // asked for.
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
    // Connects on demand, so callers need not connect first; a failed attempt is thrown from here.
    co_await connectHostLink();
    if (!self)
        throw HostLinkException(kLinkLost);

    // A listing's reply is read from its text when it comes as the host writes it.
    const bool listing =
        readListing && actionType == hostActions::kListOpenOrders && requestId.isEmpty();
    // Chosen here and not in exchangeFrame, because the number must be in m_listings before the
    // reply can arrive.
    const std::int64_t sequence = nextSequence();
    Json request = encodeActionRequest(
        ActionHead{actionType, userId, cashierUid, std::move(deviceId), std::move(requestId)},
        sequence, std::move(actionData));
    if (listing)
        m_listings.insert(sequence);
    ReceivedFrame received;
    std::exception_ptr failure;
    try {
        received = co_await exchangeFrame(std::move(request));
    } catch (...) {
        failure = std::current_exception();
    }
    // Removed after success and failure alike, so the set holds only listings still under way.
    if (listing && self)
        m_listings.erase(sequence);
    if (failure)
        std::rethrow_exception(failure);
    // Orders read from the text have no reply envelope left to decode.
    if (received.orders)
        co_return received;
    ActionReply reply = decodeActionReply(std::move(received.frame));
    // A code other than 0 is the host's refusal, thrown with the host's message or, failing that,
    // a general one.
    if (reply.code != 0)
        throw HostActionException(reply.message ? reply.message->toStdString()
                                                : std::string("主机操作失败"),
                                  static_cast<int>(reply.code));
    co_return ReceivedFrame{std::move(reply.data), received.arrival};
}

QCoro::Task<OpenTableOrder> HostLinkClient::hostSubmitOrderAction(SubmitOrderRequest request)
{
    // Refused before connecting, so an order without lines causes no traffic.
    if (request.lines.empty())
        throw StateError("请先选择菜品");
    const Json reply = co_await sendHostAction(encodeSubmitOrderData(request), request.actionType(),
                                               request.cashierUid, request.deviceId, request.userId,
                                               request.requestId);
    std::optional<OpenTableOrder> order = decodeTicketResult(reply);
    // The host must return the order as it now stands; an accepted reply without one is still an
    // error to the caller.
    if (!order)
        throw StateError("主机未返回挂单");
    co_return std::move(*order);
}

QCoro::Task<TicketMap> HostLinkClient::hostListPendingTickets(std::int64_t userId)
{
    co_return (co_await listOpenOrders(userId)).tickets;
}

// Asks for all open orders and returns them by table, with the arrival number of the reply. The
// orders come either ready from readListingReply or as Json to decode, and both ways end in the
// same map.
QCoro::Task<OpenOrdersListing> HostLinkClient::listOpenOrders(std::int64_t userId)
{
    ReceivedFrame received = co_await exchangeAction(Json::object(), hostActions::kListOpenOrders,
                                                     0, QString(), userId, QString(), true);
    OpenOrdersListing listing;
    listing.arrival = received.arrival;
    if (received.orders) {
        for (OpenTableOrder &order : *received.orders) {
            // Copied first, because the order is moved on the next line and its table id with it.
            // If two orders name the same table, the later one stays.
            QString tableId = order.tableId;
            listing.tickets[tableId] = std::move(order);
        }
        co_return listing;
    }
    listing.tickets = decodeListingResult(received.frame);
    co_return listing;
}

// The reply's data is not used. Returning without an exception means that the host answered with
// code 0.
QCoro::Task<void> HostLinkClient::hostVoidAction(VoidOrderRequest request)
{
    co_await sendHostAction(encodeVoidOrderData(request), hostActions::kVoidOrder,
                            request.cashierUid, request.deviceId, request.userId,
                            request.requestId);
}

// As with a void, a refusal or a lost link shows only as an exception.
QCoro::Task<void> HostLinkClient::hostSettleAction(SettleOrderRequest request)
{
    co_await sendHostAction(encodeSettleData(request), hostActions::kSettleOrder,
                            request.cashierUid, request.deviceId, request.userId,
                            request.requestId);
}

template <class L>
Subscription HostLinkClient::addListener(QPointer<HostLinkClient> self,
                                         std::map<int, L> HostLinkClient::*list, L listener)
{
    // The three lists share one counter, so an id is not used in two of them. The removal checks
    // the QPointer, so a subscription may outlive the client.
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

// The listener runs after a completed greeting. It is not called at once for a link that is
// already up.
Subscription HostLinkClient::onLinkEstablished(std::function<void()> listener)
{
    return addListener(QPointer<HostLinkClient>(this), &HostLinkClient::m_linkListeners,
                       std::move(listener));
}

// Also called when an attempt to connect fails, even if the link was never up, so a listener can
// plan the next try from this alone. Calling disconnectHostLink on a link that is up does not
// trigger it.
Subscription HostLinkClient::onLinkDown(std::function<void()> listener)
{
    return addListener(QPointer<HostLinkClient>(this), &HostLinkClient::m_downListeners,
                       std::move(listener));
}

std::shared_ptr<HostLinkClient> createHostLinkClient(const QString &address,
                                                     HostLinkOptions options)
{
    // Only reads the address; nothing is dialed until connectHostLink or the first action.
    const HostAddress parsed = parseHostAddress(address);
    // Destroyed from the event loop: the last owner may let go inside one of the client's own
    // signal handlers.
    return std::shared_ptr<HostLinkClient>(
        new HostLinkClient(normalizeHostAddress(parsed.host), parsed.port, std::move(options)),
        [](HostLinkClient *client) { client->deleteLater(); });
}

} // namespace station
