#pragma once

// A scripted HTTP server on 127.0.0.1 for the tests of the HTTP client and its users. It reads
// one request per connection, records it, and plays the answer the test's handler gives: bytes
// written after pauses, then a close, a silence that keeps the connection open, or a drop right
// after the request was read; or nothing until the test gives the answer (held). With TLS files it
// speaks TLS and requires a client certificate signed by the given CA.

#include "tools/backoffice/HttpRequestParser.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QFile>
#include <QHostAddress>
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

class ScriptedHttpServer : public QObject
{
public:
    using Handler = std::function<ScriptedAnswer(const backoffice::ParsedRequest &)>;

    explicit ScriptedHttpServer(Handler handler, std::optional<TlsServerFiles> tls = std::nullopt)
        : m_handler(std::move(handler))
    {
        if (tls) {
            auto server = std::make_unique<QSslServer>();
            server->setSslConfiguration(serverConfiguration(*tls));
            // A handshake that fails (no client certificate, an unknown CA) ends that connection.
            server->setHandshakeTimeout(5000);
            m_server = std::move(server);
        } else {
            m_server = std::make_unique<QTcpServer>();
        }
        QObject::connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, this,
                         [this] { accept(); });
        EXPECT_TRUE(m_server->listen(QHostAddress::LocalHost, 0));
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

    void accept()
    {
        while (QTcpSocket *socket = m_server->nextPendingConnection()) {
            m_sockets.push_back(socket);
            auto parser = std::make_shared<backoffice::HttpRequestParser>();
            QPointer<QTcpSocket> guard(socket);
            auto read = [this, guard, parser] {
                if (!guard || parser->state() != backoffice::HttpRequestParser::State::incomplete)
                    return;
                if (parser->feed(guard->readAll()) ==
                    backoffice::HttpRequestParser::State::complete) {
                    m_requests.push_back(parser->request());
                    play(guard, m_handler(parser->request()), 0);
                }
            };
            QObject::connect(socket, &QTcpSocket::readyRead, this, read);
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            read();
        }
    }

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
    std::unique_ptr<QTcpServer> m_server;
    std::vector<QPointer<QTcpSocket>> m_sockets;
    std::vector<QPointer<QTcpSocket>> m_held;
    std::vector<backoffice::ParsedRequest> m_requests;
};

} // namespace station::test
