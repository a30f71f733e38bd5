#pragma once

// Pieces shared by the link, server and gateway tests: a host on 127.0.0.1 over a temporary
// host database, raw peers that speak bytes, and a way to run a coroutine to its end.

#include "tests/support/TaskSupport.h"
#include "station/core/Errors.h"
#include "station/hostlink/FrameCodec.h"
#include "station/hostlink/HostActionServer.h"
#include "station/hostlink/HostLinkClient.h"
#include "station/platform/AppPaths.h"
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

inline HostLinkOptions shortLinkOptions()
{
    HostLinkOptions options;
    options.connectTimeout = std::chrono::milliseconds(1000);
    options.replyTimeout = std::chrono::milliseconds(1500);
    return options;
}

// Runs the task to its end; the failure's text form, or "ok".
template <class T> std::string failureOf(QCoro::Task<T> task)
{
    return failureTextOf(std::move(task)).value_or(std::string("ok"));
}

inline Json lineJson(const char *productId, const char *name, std::int64_t cents, std::int64_t quantity)
{
    return Json{{"productId", productId}, {"name", name}, {"unitPriceCents", cents}, {"quantity", quantity}};
}

inline Json openAndAddData(const QString &tableId, Json extra = Json::object())
{
    Json data = Json::object();
    data["tableId"] = tableId;
    data["defaultSeats"] = 2;
    data["lines"] = Json::array({lineJson("11", "宫保鸡丁", 1250, 2), lineJson("12", "米饭", 200, 1)});
    for (auto it = extra.begin(); it != extra.end(); ++it)
        data[it.key()] = it.value();
    return data;
}

// A peer that writes raw bytes and collects the frames the host sends back.
class RawPeer
{
public:
    explicit RawPeer(int port, std::int64_t maxFrame = kClientMaxFrameBytes) : m_reader(maxFrame)
    {
        QObject::connect(&m_socket, &QTcpSocket::readyRead, &m_socket, [this] {
            m_reader.append(m_socket.readAll());
            try {
                while (std::optional<Json> f = m_reader.next())
                    frames.push_back(std::move(*f));
            } catch (const StationError &) {
                readFailed = true;
            }
        });
        m_socket.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port));
        waitUntil([this] { return m_socket.state() == QAbstractSocket::ConnectedState; });
    }
    void write(const QByteArray &bytes) { m_socket.write(bytes); }
    void send(const Json &frame) { write(encodeFrame(frame)); }
    bool waitFrames(std::size_t n, std::chrono::milliseconds t = std::chrono::seconds(5))
    {
        return waitUntil([&] { return frames.size() >= n; }, t);
    }
    bool waitClosed(std::chrono::milliseconds t = std::chrono::seconds(5))
    {
        return waitUntil([&] { return m_socket.state() == QAbstractSocket::UnconnectedState; }, t);
    }
    bool isConnected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }
    QTcpSocket &socket() { return m_socket; }

    std::vector<Json> frames;
    bool readFailed = false;

private:
    QTcpSocket m_socket;
    FrameReader m_reader;
};

// The host: a temporary host database, its executor and a server on 127.0.0.1.
class TestHost
{
public:
    explicit TestHost(HostServerOptions options = {}, QString storeId = QStringLiteral("7"))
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
            storeId, QStringLiteral("测试店"), service, kLinkUser, options);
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

// A scripted host for the client's view of odd replies: answers each frame with handler().
class ScriptedHost
{
public:
    std::function<void(FrameConnection &, const Json &)> handler;

    ScriptedHost()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket *s = m_server.nextPendingConnection()) {
                auto *c = new FrameConnection(s, FrameLimits{}, &m_server);
                connections.push_back(c);
                c->onFrame = [this, c](const Json &f) {
                    received.push_back(f);
                    if (handler)
                        handler(*c, f);
                };
            }
        });
    }
    int port() const { return m_server.serverPort(); }
    // The usual hello reply, so that the client accepts this host.
    static Json helloReply(const Json &hello, const char *product = "VAVAre", const char *storeId = "7")
    {
        return Json{{"command", 110}, {"sequence", hello["sequence"]}, {"ok", true}, {"product", product},
                    {"name", "卡沃Pos"}, {"role", "host"}, {"storeId", storeId}, {"storeName", "店"},
                    {"port", 1}, {"startedAt", nullptr}};
    }

    std::vector<FrameConnection *> connections;
    std::vector<Json> received;

private:
    QTcpServer m_server;
};

} // namespace station::test
