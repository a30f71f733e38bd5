#pragma once

// A stranger on the guest network that connects to the host again as soon as it is closed, from
// a loopback address of its own: the flood the host must keep its stations safe from.

#include <QByteArray>
#include <QHostAddress>
#include <QMetaObject>
#include <QTcpSocket>

namespace station::test {

// It holds half a frame until it is dropped, or closes as soon as the challenge is in.
class ReconnectingStranger
{
public:
    enum Kind { holdsHalfAFrame, closesAfterTheChallenge };

    ReconnectingStranger(int port, QHostAddress from, Kind kind)
        : m_port(port), m_from(std::move(from)), m_kind(kind)
    {
        QObject::connect(&m_socket, &QTcpSocket::readyRead, &m_socket, [this] {
            m_socket.readAll();
            if (m_kind == closesAfterTheChallenge)
                m_socket.abort();
            else if (!m_sentHalf)
                m_socket.write(QByteArray::fromHex("0000012C") + QByteArray(100, '{'));
            m_sentHalf = true;
        });
        QObject::connect(&m_socket, &QTcpSocket::stateChanged, &m_socket,
                         [this](QAbstractSocket::SocketState state) {
                             if (state == QAbstractSocket::UnconnectedState && !m_stopped)
                                 QMetaObject::invokeMethod(
                                     &m_socket, [this] { connectAgain(); }, Qt::QueuedConnection);
                         });
        connectAgain();
    }
    ~ReconnectingStranger()
    {
        m_stopped = true;
        m_socket.abort();
    }
    int connects() const { return m_connects; }

private:
    void connectAgain()
    {
        if (m_stopped || m_socket.state() != QAbstractSocket::UnconnectedState)
            return;
        ++m_connects;
        m_sentHalf = false;
        m_socket.bind(m_from);
        m_socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(m_port));
    }

    int m_port;
    QHostAddress m_from;
    Kind m_kind;
    QTcpSocket m_socket;
    bool m_sentHalf = false;
    bool m_stopped = false;
    int m_connects = 0;
};

inline QHostAddress loopbackAddress(int last)
{
    return QHostAddress(QStringLiteral("127.0.0.%1").arg(last));
}

} // namespace station::test
