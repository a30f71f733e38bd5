#pragma once

// A scripted HTTP server on 127.0.0.1 for the tests of the HTTP client and its users. Qt HTTP
// Server reads one request per connection; this records it and plays the answer the test's handler
// gives on the connection itself: bytes written after pauses, then a close, a silence that keeps
// the connection open, or a drop right after the request was read; or nothing until the test gives
// the answer (held). With TLS files it speaks TLS and requires a client certificate signed by the
// given CA.

#include "tools/backoffice/ParsedRequest.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QAbstractHttpServer>
#include <QFile>
#include <QHostAddress>
#include <QHttpServerRequest>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/socket.h>

namespace station::test {

struct ScriptedStep
{
    std::chrono::milliseconds pause{0};
    QByteArray bytes;
};

struct ScriptedAnswer
{
    enum class End { close, stayOpen, held, reset };
    std::vector<ScriptedStep> steps;
    End end = End::close;

    // A complete answer with Content-Length, written at once.
    static ScriptedAnswer full(int status, const QByteArray &body,
                               const QByteArray &contentType = "text/xml; charset=utf-8")
    {
        QByteArray head = "HTTP/1.1 " + QByteArray::number(status) +
                          " Status\r\nContent-Type: " + contentType +
                          "\r\nContent-Length: " + QByteArray::number(body.size()) +
                          "\r\nConnection: close\r\n\r\n";
        return ScriptedAnswer{{{std::chrono::milliseconds(0), head + body}}, End::close};
    }
    // Nothing at all, the connection held open.
    static ScriptedAnswer silence() { return ScriptedAnswer{{}, End::stayOpen}; }
    // The connection closed as soon as the request is in.
    static ScriptedAnswer drop() { return ScriptedAnswer{{}, End::close}; }
    // Nothing until the test answers the held requests (ScriptedHttpServer::answerHeld).
    static ScriptedAnswer held() { return ScriptedAnswer{{}, End::held}; }
    // The connection reset (TCP RST, no TLS close) as soon as the request is in.
    static ScriptedAnswer reset() { return ScriptedAnswer{{}, End::reset}; }
};

struct TlsServerFiles
{
    QString caFile;
    QString certFile;
    QString keyFile;
    // TlsV1_2 or TlsV1_3 to speak only that version.
    QSsl::SslProtocol protocol = QSsl::TlsV1_2OrLater;
};

class ScriptedHttpServer : public QAbstractHttpServer
{
public:
    using Handler = std::function<ScriptedAnswer(const backoffice::ParsedRequest &)>;

    explicit ScriptedHttpServer(Handler handler, std::optional<TlsServerFiles> tls = std::nullopt)
        : m_handler(std::move(handler))
    {
        std::unique_ptr<QTcpServer> server;
        if (tls) {
            auto sslServer = std::make_unique<QSslServer>();
            sslServer->setSslConfiguration(serverConfiguration(*tls));
            // A handshake that fails (no client certificate, an unknown CA) ends that connection.
            sslServer->setHandshakeTimeout(5000);
            server = std::move(sslServer);
        } else {
            server = std::make_unique<QTcpServer>();
        }
        EXPECT_TRUE(server->listen(QHostAddress::LocalHost, 0));
        m_server = server.release();
        bind(m_server); // which takes it as its child
    }
    ~ScriptedHttpServer() override
    {
        m_server->close();
        for (const QPointer<QTcpSocket> &socket : m_sockets)
            if (socket)
                socket->abort();
    }

    quint16 port() const { return m_server->serverPort(); }
    QString url(const QString &scheme, const QString &path) const
    {
        return scheme + QStringLiteral("://127.0.0.1:") + QString::number(port()) + path;
    }
    // Every request read so far, in arrival order.
    const std::vector<backoffice::ParsedRequest> &requests() const { return m_requests; }
    // The common name of the client certificate each of them came with (empty without one).
    const std::vector<QString> &peerNames() const { return m_peerNames; }
    void setHandler(Handler handler) { m_handler = std::move(handler); }
    // How many requests wait for the test's answer.
    std::size_t heldCount() const
    {
        return static_cast<std::size_t>(
            std::count_if(m_held.begin(), m_held.end(),
                          [](const QPointer<QTcpSocket> &s) { return !s.isNull(); }));
    }
    // Plays the answer to every held request.
    void answerHeld(const ScriptedAnswer &answer)
    {
        std::vector<QPointer<QTcpSocket>> held = std::exchange(m_held, {});
        for (const QPointer<QTcpSocket> &socket : held)
            play(socket, answer, 0);
    }

private:
    static QSslConfiguration serverConfiguration(const TlsServerFiles &files)
    {
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setLocalCertificateChain(QSslCertificate::fromPath(files.certFile));
        QFile keyFile(files.keyFile);
        EXPECT_TRUE(keyFile.open(QIODevice::ReadOnly));
        config.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Rsa));
        config.setCaCertificates(QSslCertificate::fromPath(files.caFile));
        config.setPeerVerifyMode(QSslSocket::VerifyPeer);
        config.setProtocol(files.protocol);
        return config;
    }

    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override
    {
        // One request per connection: anything sent after it on the same one is not answered.
        if (std::find(m_sockets.begin(), m_sockets.end(), socket) != m_sockets.end())
            return true;
        m_sockets.push_back(socket);
        m_requests.push_back(backoffice::ParsedRequest::from(request));
        const auto *tls = qobject_cast<QSslSocket *>(socket);
        m_peerNames.push_back(
            tls ? tls->peerCertificate().subjectInfo(QSslCertificate::CommonName).value(0)
                : QString());
        play(socket, m_handler(m_requests.back()), 0);
        return true;
    }
    void missingHandler(const QHttpServerRequest &, QTcpSocket *) override {}

    void play(QPointer<QTcpSocket> socket, ScriptedAnswer answer, std::size_t index)
    {
        if (!socket)
            return;
        if (index == answer.steps.size()) {
            if (answer.end == ScriptedAnswer::End::close) {
                socket->disconnectFromHost();
            } else if (answer.end == ScriptedAnswer::End::reset) {
                // No linger: closing sends a reset instead of the end of the stream.
                const linger abortive{1, 0};
                setsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER,
                           &abortive, sizeof abortive);
                socket->abort();
            } else if (answer.end == ScriptedAnswer::End::held)
                m_held.push_back(socket);
            return;
        }
        const ScriptedStep step = answer.steps[index];
        QTimer::singleShot(step.pause, this,
                           [this, socket, answer = std::move(answer), index, step]() mutable {
                               if (!socket)
                                   return;
                               socket->write(step.bytes);
                               play(socket, std::move(answer), index + 1);
                           });
    }

    Handler m_handler;
    QTcpServer *m_server = nullptr;
    std::vector<QPointer<QTcpSocket>> m_sockets;
    std::vector<QPointer<QTcpSocket>> m_held;
    std::vector<backoffice::ParsedRequest> m_requests;
    std::vector<QString> m_peerNames;
};

} // namespace station::test
