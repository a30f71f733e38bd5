#pragma once

// A SOCKS5 proxy on 127.0.0.1 for the tests of clients behind one: it asks for a user name and
// password (RFC 1929) when given a login, refuses a greeting that offers no way to give one,
// answers a CONNECT with the reply the test sets or, for a target on 127.0.0.1, with success
// once the target is reached, and then passes bytes both ways untouched; an end on one side ends
// the other.

#include <memory>

#include <QByteArray>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <gtest/gtest.h>

namespace station::test {

class SocksProxy : public QObject
{
public:
    // The login it asks for; none: it asks for none.
    SocksProxy(QByteArray user = {}, QByteArray password = {})
        : m_user(std::move(user)), m_password(std::move(password))
    {
        connect(&m_server, &QTcpServer::pendingConnectionAvailable, this, [this] { accept(); });
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost, 0));
    }
    ~SocksProxy() override { m_server.close(); }

    // The proxy as the environment names it, with the login given to it.
    QString url(const QString &user = {}, const QString &password = {}) const
    {
        QUrl url;
        url.setScheme(QStringLiteral("socks5"));
        url.setHost(QStringLiteral("127.0.0.1"));
        url.setPort(m_server.serverPort());
        url.setUserName(user);
        url.setPassword(password);
        return url.toString();
    }
    // Tunnels opened to a target so far, and logins refused.
    int tunnels = 0;
    int refusedLogins = 0;
    // When not 0, the reply code to every CONNECT (2: not allowed by the rules, 5: the target
    // refused the connection), and no tunnel.
    char reply = 0;

private:
    enum class Step { greeting, login, request, connecting, tunnel };
    struct Peer
    {
        Step step = Step::greeting;
        QByteArray in;
        QPointer<QTcpSocket> up;
    };

    void accept()
    {
        while (QTcpSocket *client = m_server.nextPendingConnection()) {
            client->setParent(this);
            auto peer = std::make_shared<Peer>();
            QPointer<QTcpSocket> down(client);
            connect(client, &QTcpSocket::readyRead, this, [this, down, peer] {
                if (down)
                    read(down, peer);
            });
            connect(client, &QTcpSocket::disconnected, this, [peer] {
                if (peer->up)
                    peer->up->disconnectFromHost();
            });
        }
    }

    static void refuse(QTcpSocket *down, const QByteArray &answer)
    {
        down->write(answer);
        down->disconnectFromHost();
    }

    void read(QTcpSocket *down, const std::shared_ptr<Peer> &shared)
    {
        Peer &peer = *shared;
        peer.in += down->readAll();
        for (;;) {
            QByteArray &in = peer.in;
            switch (peer.step) {
            case Step::connecting:
                return;
            case Step::tunnel:
                if (peer.up && !in.isEmpty())
                    peer.up->write(std::exchange(in, {}));
                return;
            case Step::greeting: {
                if (in.size() < 2 || in.size() < 2 + static_cast<unsigned char>(in[1]))
                    return;
                const QByteArray methods = in.mid(2, static_cast<unsigned char>(in[1]));
                in.remove(0, 2 + methods.size());
                const char wanted = m_user.isEmpty() ? '\x00' : '\x02';
                if (!methods.contains(wanted))
                    return refuse(down, QByteArray("\x05\xff", 2));
                down->write(QByteArray("\x05", 1) + wanted);
                peer.step = m_user.isEmpty() ? Step::request : Step::login;
                break;
            }
            case Step::login: {
                if (in.size() < 2)
                    return;
                const int userLength = static_cast<unsigned char>(in[1]);
                if (in.size() < 3 + userLength)
                    return;
                const int passwordLength = static_cast<unsigned char>(in[2 + userLength]);
                if (in.size() < 3 + userLength + passwordLength)
                    return;
                const QByteArray user = in.mid(2, userLength);
                const QByteArray password = in.mid(3 + userLength, passwordLength);
                in.remove(0, 3 + userLength + passwordLength);
                if (user != m_user || password != m_password) {
                    ++refusedLogins;
                    return refuse(down, QByteArray("\x01\x01", 2));
                }
                down->write(QByteArray("\x01\x00", 2));
                peer.step = Step::request;
                break;
            }
            case Step::request: {
                // VER CMD RSV ATYP, then an IPv4 address (curl resolves the name itself for
                // "socks5://") and the port.
                if (in.size() < 10)
                    return;
                const bool ipv4Connect = in[0] == '\x05' && in[1] == '\x01' && in[3] == '\x01';
                const QHostAddress target(
                    (static_cast<quint32>(static_cast<unsigned char>(in[4])) << 24) |
                    (static_cast<quint32>(static_cast<unsigned char>(in[5])) << 16) |
                    (static_cast<quint32>(static_cast<unsigned char>(in[6])) << 8) |
                    static_cast<unsigned char>(in[7]));
                const quint16 port = static_cast<quint16>((static_cast<unsigned char>(in[8]) << 8) |
                                                          static_cast<unsigned char>(in[9]));
                in.remove(0, 10);
                const char refusal = reply                                                 ? reply
                                     : (!ipv4Connect || target != QHostAddress::LocalHost) ? '\x02'
                                                                                           : '\x00';
                if (refusal)
                    return refuse(down, QByteArray("\x05", 1) + refusal +
                                            QByteArray("\x00\x01\x00\x00\x00\x00\x00\x00", 8));
                peer.step = Step::connecting;
                open(down, shared, port);
                return;
            }
            }
        }
    }

    void open(QTcpSocket *down, const std::shared_ptr<Peer> &peer, quint16 port)
    {
        auto *up = new QTcpSocket(this);
        peer->up = up;
        QPointer<QTcpSocket> downGuard(down);
        QPointer<QTcpSocket> upGuard(up);
        connect(up, &QTcpSocket::connected, this, [this, downGuard, upGuard, peer] {
            ++tunnels;
            if (!downGuard || !upGuard)
                return;
            downGuard->write(QByteArray("\x05\x00\x00\x01\x7f\x00\x00\x01", 8) +
                             QByteArray(2, '\0'));
            peer->step = Step::tunnel;
            if (!peer->in.isEmpty())
                upGuard->write(std::exchange(peer->in, {}));
        });
        connect(up, &QTcpSocket::readyRead, this, [downGuard, upGuard] {
            if (downGuard && upGuard)
                downGuard->write(upGuard->readAll());
        });
        connect(up, &QTcpSocket::disconnected, this, [downGuard, upGuard] {
            if (downGuard && upGuard)
                downGuard->write(upGuard->readAll());
            if (downGuard)
                downGuard->disconnectFromHost();
        });
        connect(up, &QTcpSocket::errorOccurred, this, [downGuard] {
            if (downGuard)
                downGuard->disconnectFromHost();
        });
        up->connectToHost(QHostAddress::LocalHost, port);
    }

    QByteArray m_user;
    QByteArray m_password;
    QTcpServer m_server;
};

} // namespace station::test
