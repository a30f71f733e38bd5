#pragma once

// An HTTP CONNECT proxy on 127.0.0.1 for the tests of TLS clients behind a proxy: it answers
// "HTTP/1.1 200 Connection established" once it reaches the target (only 127.0.0.1) and then
// passes bytes both ways untouched; an end on one side ends the other. While a ProxyScope
// lives, this process's https requests go through it (the https_proxy variable).

#include <iterator>
#include <memory>
#include <vector>

#include <QByteArray>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

namespace station::test {

class ConnectProxy : public QObject
{
public:
    ConnectProxy()
    {
        connect(&m_server, &QTcpServer::pendingConnectionAvailable, this, [this] { accept(); });
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost, 0));
    }
    ~ConnectProxy() override { m_server.close(); }

    quint16 port() const { return m_server.serverPort(); }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(port()); }
    // Tunnels opened to a target so far.
    int tunnels = 0;
    // When set, the answer to every CONNECT ("HTTP/1.1 403 Forbidden"), and no tunnel.
    QByteArray refusal;

private:
    void accept()
    {
        while (QTcpSocket *client = m_server.nextPendingConnection()) {
            client->setParent(this);
            auto head = std::make_shared<QByteArray>();
            auto upstream = std::make_shared<QPointer<QTcpSocket>>();
            QPointer<QTcpSocket> down(client);
            connect(client, &QTcpSocket::readyRead, this, [this, down, head, upstream] {
                if (!down)
                    return;
                if (*upstream) {
                    (*upstream)->write(down->readAll());
                    return;
                }
                *head += down->readAll();
                const qsizetype end = head->indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                const QByteArray line = head->left(head->indexOf("\r\n"));
                const QList<QByteArray> parts = line.split(' ');
                const QByteArray target =
                    parts.size() == 3 && parts[0] == "CONNECT" ? parts[1] : "";
                const qsizetype colon = target.lastIndexOf(':');
                if (!refusal.isEmpty() || colon <= 0 || target.left(colon) != "127.0.0.1") {
                    down->write(
                        (refusal.isEmpty() ? QByteArray("HTTP/1.1 403 Forbidden") : refusal) +
                        "\r\nContent-Length: 0\r\n\r\n");
                    down->disconnectFromHost();
                    return;
                }
                const QByteArray early = head->mid(end + 4);
                auto *up = new QTcpSocket(this);
                *upstream = up;
                QPointer<QTcpSocket> upGuard(up);
                connect(up, &QTcpSocket::connected, this, [this, down, upGuard, early] {
                    ++tunnels;
                    if (down)
                        down->write("HTTP/1.1 200 Connection established\r\n\r\n");
                    if (upGuard && !early.isEmpty())
                        upGuard->write(early);
                });
                connect(up, &QTcpSocket::readyRead, this, [down, upGuard] {
                    if (down && upGuard)
                        down->write(upGuard->readAll());
                });
                connect(up, &QTcpSocket::disconnected, this, [down, upGuard] {
                    if (down && upGuard)
                        down->write(upGuard->readAll());
                    if (down)
                        down->disconnectFromHost();
                });
                connect(up, &QTcpSocket::errorOccurred, this, [down] {
                    if (down)
                        down->disconnectFromHost();
                });
                connect(down, &QTcpSocket::disconnected, up, [upGuard] {
                    if (upGuard)
                        upGuard->disconnectFromHost();
                });
                up->connectToHost(QHostAddress::LocalHost, target.mid(colon + 1).toUShort());
            });
        }
    }

    QTcpServer m_server;
};

// Sends this process's https requests through the proxy for as long as it lives; none: direct.
class ProxyScope
{
public:
    explicit ProxyScope(const ConnectProxy *proxy) : ProxyScope(proxy ? proxy->url() : QString()) {}
    // Through the proxy at that URL ("https://127.0.0.1:port" for one spoken to over TLS).
    explicit ProxyScope(const QString &url)
    {
        for (const char *name : kNames) {
            m_saved.push_back(qgetenv(name));
            qunsetenv(name);
        }
        if (!url.isEmpty())
            qputenv("https_proxy", url.toLatin1());
    }
    ~ProxyScope()
    {
        for (std::size_t i = 0; i < std::size(kNames); ++i) {
            qunsetenv(kNames[i]);
            if (!m_saved[i].isEmpty())
                qputenv(kNames[i], m_saved[i]);
        }
    }
    ProxyScope(const ProxyScope &) = delete;
    ProxyScope &operator=(const ProxyScope &) = delete;

private:
    static constexpr const char *kNames[] = {"https_proxy", "HTTPS_PROXY", "all_proxy",
                                             "ALL_PROXY",   "no_proxy",    "NO_PROXY"};
    std::vector<QByteArray> m_saved;
};

} // namespace station::test
