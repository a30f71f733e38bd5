#pragma once

// Pieces shared by the link, server and gateway tests: a host on 127.0.0.1 over a temporary
// host database, raw peers that speak bytes, and a way to run a coroutine to its end.

#include "tests/support/TaskSupport.h"
#include "station/core/Errors.h"
#include "station/hostlink/FrameCodec.h"
#include "station/hostlink/HostActionServer.h"
#include "station/hostlink/HostLinkAuth.h"
#include "station/hostlink/HostLinkClient.h"
#include "station/platform/AppPaths.h"
#include "tests/support/LinkRelay.h"
#include "tests/support/ReconnectingStranger.h"
#include "tests/support/TestSupport.h"

#include <memory>
#include <string>
#include <vector>

#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

namespace station::test {

inline constexpr std::int64_t kLinkUser = 7;
inline constexpr const char *kLinkStore = "7";
inline constexpr const char *kLinkDevice = "D-TEST-1";

inline HostLinkOptions shortLinkOptions(QByteArray key = testStoreKey())
{
    HostLinkOptions options;
    options.connectTimeout = std::chrono::milliseconds(1000);
    options.replyTimeout = std::chrono::milliseconds(1500);
    options.expectedStoreId = QString::fromLatin1(kLinkStore);
    options.storeKey = std::move(key);
    options.deviceNumber = QString::fromLatin1(kLinkDevice);
    return options;
}

// The station's hello that answers the host's challenge with the key.
inline Json provenHello(const QString &hostNonce, std::int64_t sequence = 1,
                        const QByteArray &key = testStoreKey())
{
    const QString nonce = newLinkNonce();
    return Json{{"command", 110},
                {"sequence", sequence},
                {"nonce", nonce},
                {"deviceNumber", kLinkDevice},
                {"proof", stationProof(key, hostNonce, nonce, QString::fromLatin1(kLinkStore),
                                       QString::fromLatin1(kLinkDevice))}};
}

// Runs the task to its end; the failure's text form, or "ok".
template <class T> std::string failureOf(QCoro::Task<T> task)
{
    return failureTextOf(std::move(task)).value_or(std::string("ok"));
}

inline Json lineJson(const char *productId, const char *name, std::int64_t cents,
                     std::int64_t quantity)
{
    return Json{{"productId", productId},
                {"name", name},
                {"unitPriceCents", cents},
                {"quantity", quantity}};
}

inline Json openAndAddData(const QString &tableId, Json extra = Json::object())
{
    Json data = Json::object();
    data["tableId"] = tableId;
    data["defaultSeats"] = 2;
    data["lines"] =
        Json::array({lineJson("11", "宫保鸡丁", 1250, 2), lineJson("12", "米饭", 200, 1)});
    for (auto it = extra.begin(); it != extra.end(); ++it)
        data[it.key()] = it.value();
    return data;
}

// A peer that writes raw bytes and collects the frames the host sends back. A proven peer
// answers the host's challenge with the test key first and then starts with no frames; an
// unproven one keeps the challenge as its first frame. Once its hello is answered with the
// host's proof, send() tags its frames and the frames it reads must carry theirs. A local
// address other than 127.0.0.1 makes it another machine to the host.
class RawPeer
{
public:
    enum Greeting { proven, unproven };

    explicit RawPeer(int port, Greeting greeting = proven,
                     std::int64_t maxFrame = kClientMaxFrameBytes,
                     const QHostAddress &local = QHostAddress::LocalHost)
        : m_reader(maxFrame)
    {
        QObject::connect(&m_socket, &QTcpSocket::readyRead, &m_socket, [this] {
            const QByteArray chunk = m_socket.readAll();
            bytes += chunk;
            m_reader.append(chunk);
            try {
                while (std::optional<Json> f = m_reader.next()) {
                    frames.push_back(std::move(*f));
                    helloAnswered(frames.back());
                }
            } catch (const StationError &) {
                readFailed = true;
            }
        });
        if (local != QHostAddress::LocalHost)
            m_socket.bind(local);
        m_socket.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port));
        waitUntil([this] { return m_socket.state() == QAbstractSocket::ConnectedState; });
        if (greeting == proven && waitFrames(1)) {
            greet();
            waitFrames(2);
            frames.clear();
        }
    }
    // The host's nonce from its first frame.
    QString challenge() const
    {
        return frames.empty()
                   ? QString()
                   : QString::fromStdString(frames.front().value("nonce", std::string()));
    }
    // Answers the challenge with a proven hello; the tags start with the host's answer.
    void greet(std::int64_t sequence = 1)
    {
        m_hostNonce = challenge();
        Json hello = provenHello(m_hostNonce, sequence);
        m_stationNonce = QString::fromStdString(hello["nonce"].get<std::string>());
        m_helloSequence = sequence;
        send(hello);
    }
    void write(const QByteArray &bytes) { m_socket.write(bytes); }
    void send(const Json &frame) { write(tagged(encodeFrame(frame))); }
    bool isTagged() const { return m_sendTags != nullptr; }
    // The frame with the tag it takes as the next one this peer sends.
    QByteArray tagged(const QByteArray &frame)
    {
        return m_sendTags ? frame + m_sendTags->next(frame.constData(), frame.size()) : frame;
    }
    bool waitFrames(std::size_t n, std::chrono::milliseconds t = kStateWaitLimit)
    {
        return waitUntil([&] { return frames.size() >= n; }, t);
    }
    bool waitClosed(std::chrono::milliseconds t = kStateWaitLimit)
    {
        return waitUntil([&] { return m_socket.state() == QAbstractSocket::UnconnectedState; }, t);
    }
    bool isConnected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }
    QTcpSocket &socket() { return m_socket; }

    std::vector<Json> frames;
    // Every byte received, as it came.
    QByteArray bytes;
    bool readFailed = false;

private:
    void helloAnswered(const Json &frame)
    {
        if (m_helloSequence == 0 || jsonInt64Or(frame, "command", 0) != 110 ||
            jsonInt64Or(frame, "sequence", 0) != m_helloSequence)
            return;
        m_helloSequence = 0;
        if (frame.value("ok", false) != true || !frame.contains("proof"))
            return;
        const QByteArray session = linkSessionKey(testStoreKey(), m_hostNonce, m_stationNonce);
        m_reader.requireTags(session, kHostFrameDirection);
        m_sendTags = std::make_unique<FrameTagger>(session, kStationFrameDirection);
    }

    QTcpSocket m_socket;
    FrameReader m_reader;
    std::unique_ptr<FrameTagger> m_sendTags;
    QString m_hostNonce;
    QString m_stationNonce;
    std::int64_t m_helloSequence = 0;
};

// Collects the host server's warnings while it lives.
class HostWarnings
{
public:
    HostWarnings()
    {
        s_lines = &lines;
        m_previous = qInstallMessageHandler(
            [](QtMsgType type, const QMessageLogContext &ctx, const QString &msg) {
                if (type == QtWarningMsg && ctx.category &&
                    std::string(ctx.category) == "VavAreHostServer")
                    s_lines->push_back(msg.toStdString());
            });
    }
    ~HostWarnings()
    {
        qInstallMessageHandler(m_previous);
        s_lines = nullptr;
    }
    std::vector<std::string> lines;

private:
    static inline std::vector<std::string> *s_lines = nullptr;
    QtMessageHandler m_previous;
};

// The host: a temporary host database, its executor and a server on 127.0.0.1.
class TestHost
{
public:
    explicit TestHost(HostServerOptions options = {}, QString storeId = QStringLiteral("7"),
                      QByteArray key = testStoreKey())
    {
        AppPaths::overrideDirs(m_dir.filePath("support"), m_dir.filePath("config"));
        database = openDatabases(VavAreDatabaseRole::host);
        service = std::make_shared<HostActionService>(std::make_shared<PosRepository>(database));
        options.bindHost = QHostAddress::LocalHost;
        if (options.preferredPort == kDefaultHostPort)
            options.preferredPort = 0;
        if (options.preferredPort == 0)
            options.portAttempts = 1;
        server = std::make_unique<HostActionServer>(
            [this](OrderPlacedEvent event) -> QCoro::Task<void> {
                hookEvents.push_back(event);
                co_return;
            },
            storeId, QStringLiteral("测试店"), service, kLinkUser, std::move(key), options);
        server->bindHostServer();
    }
    ~TestHost()
    {
        server.reset();
        service.reset();
        closePosDatabase(*database);
        AppPaths::clearOverride();
    }
    int port() const { return server->boundPort(); }
    std::shared_ptr<HostLinkClient> client(HostLinkOptions options = shortLinkOptions())
    {
        return createHostLinkClient(QStringLiteral("127.0.0.1:%1").arg(port()), options);
    }
    int pendingLines()
    {
        Statement q = posDbHandle(*database).prepare("SELECT COUNT(*) FROM pendingOrderItem");
        q.step();
        return static_cast<int>(*q.int64At(0));
    }

    QTemporaryDir m_dir;
    PosDatabasePtr database;
    std::shared_ptr<HostActionService> service;
    std::unique_ptr<HostActionServer> server;
    std::vector<OrderPlacedEvent> hookEvents;
};

// A scripted host for the client's view of odd replies: challenges each connection with a
// nonce of its own and answers each frame with handler().
class ScriptedHost
{
public:
    std::function<void(FrameConnection &, const Json &)> handler;
    // The nonce every connection is challenged with.
    static QString nonce() { return QStringLiteral("c2NyaXB0ZWQtbm9uY2UhIQ=="); }

    ScriptedHost()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket *s = m_server.nextPendingConnection()) {
                // Connected before the connection's own reader: the bytes as they came, before
                // they are read away.
                QObject::connect(s, &QTcpSocket::readyRead, s,
                                 [this, s] { raw += s->peek(s->bytesAvailable()); });
                auto *c = new FrameConnection(s, FrameLimits{}, &m_server);
                connections.push_back(c);
                c->send(Json{{"command", kHostChallengeCommand}, {"nonce", nonce()}});
                c->onFrame = [this, c](const Json &f) {
                    received.push_back(f);
                    if (handler)
                        handler(*c, f);
                };
            }
        });
    }
    int port() const { return m_server.serverPort(); }
    // The usual hello reply with the host's proof over the station's nonce for this host's
    // address and port, so that the client accepts this host.
    Json helloReply(const Json &hello, const char *product = "VAVAre", const char *storeId = "7",
                    const QByteArray &key = testStoreKey()) const
    {
        return helloReplyFor(hello, QHostAddress::LocalHost, port(), product, storeId, key);
    }
    static Json helloReplyFor(const Json &hello, const QHostAddress &address, int port,
                              const char *product = "VAVAre", const char *storeId = "7",
                              const QByteArray &key = testStoreKey())
    {
        const QString stationNonce = QString::fromStdString(hello.value("nonce", std::string()));
        return Json{{"command", 110},
                    {"sequence", hello["sequence"]},
                    {"ok", true},
                    {"product", product},
                    {"name", "卡沃Pos"},
                    {"role", "host"},
                    {"storeId", storeId},
                    {"storeName", "店"},
                    {"port", port},
                    {"startedAt", nullptr},
                    {"proof", hostProof(key, stationNonce, nonce(), QString::fromLatin1(storeId),
                                        address, port)}};
    }
    // Sends the reply to the station's hello and, when it is one the station takes, tags every
    // frame after it as the host does.
    static void answerHello(FrameConnection &c, const Json &hello, const Json &reply,
                            const QByteArray &key = testStoreKey())
    {
        c.send(reply);
        if (reply.value("ok", false) == true && reply.contains("proof"))
            c.startTags(linkSessionKey(key, nonce(),
                                       QString::fromStdString(hello.value("nonce", std::string()))),
                        kHostFrameDirection);
    }
    void answerHello(FrameConnection &c, const Json &hello) const
    {
        answerHello(c, hello, helloReply(hello));
    }

    std::vector<FrameConnection *> connections;
    std::vector<Json> received;
    // Every byte the stations sent, as it came (frames, and tags after the greeting).
    QByteArray raw;

private:
    QTcpServer m_server;
};

} // namespace station::test
