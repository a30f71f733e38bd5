#include "station/hostlink/FrameConnection.h"

#include <QPointer>

namespace station {

namespace {
// Qt stops taking bytes from the operating system once this much is waiting to be read, so a
// flood is held back by TCP instead of piling up in memory.
constexpr qint64 kReadBufferBytes = 1024 * 1024;
} // namespace

FrameConnection::FrameConnection(QTcpSocket *socket, FrameLimits limits, QObject *parent)
    : QObject(parent), m_socket(socket), m_limits(limits), m_reader(limits.maxFrameBytes)
{
    m_socket->setParent(this);
    m_socket->setReadBufferSize(kReadBufferBytes);
    m_socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_peer = m_socket->peerAddress();

    m_frameTimer.setSingleShot(true);
    m_stallTimer.setSingleShot(true);
    connect(&m_frameTimer, &QTimer::timeout, this, [this] {
        end(true,
            QStringLiteral("frame not completed within %1 ms").arg(m_limits.frameDeadline.count()));
    });
    connect(&m_stallTimer, &QTimer::timeout, this, [this] {
        end(true, QStringLiteral("no write progress for %1 ms").arg(m_limits.stallTimeout.count()));
    });
    connect(m_socket, &QTcpSocket::readyRead, this, &FrameConnection::readAvailable);
    connect(m_socket, &QTcpSocket::bytesWritten, this, &FrameConnection::bytesWritten);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &FrameConnection::socketError);
    connect(m_socket, &QTcpSocket::disconnected, this,
            [this] { end(false, QStringLiteral("connection closed")); });

    // Bytes may have arrived before the socket was handed over.
    if (m_socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &FrameConnection::readAvailable, Qt::QueuedConnection);
}

FrameConnection::~FrameConnection()
{
    m_ended = true;
    m_socket->disconnect(this);
    m_socket->abort();
}

bool FrameConnection::send(const Json &object)
{
    return sendEncoded(encodeFrame(object));
}

void FrameConnection::startTags(const QByteArray &sessionKey, char sendDirection)
{
    const char receiveDirection =
        sendDirection == kHostFrameDirection ? kStationFrameDirection : kHostFrameDirection;
    m_sendTags = std::make_unique<FrameTagger>(sessionKey, sendDirection);
    m_reader.requireTags(sessionKey, receiveDirection);
}

bool FrameConnection::sendEncoded(QByteArray frame)
{
    return queue(std::move(frame), 0);
}

bool FrameConnection::hasRoomFor(qsizetype size)
{
    if (m_ended)
        return false;
    if (unsentBytes() > 0)
        m_socket->flush();
    const std::int64_t waiting = unsentBytes();
    return waiting == 0 ||
           waiting + size + (m_sendTags ? kFrameTagBytes : 0) <= m_limits.maxUnsentBytes;
}

bool FrameConnection::sendAsked(QByteArray frame)
{
    const std::int64_t allowance = frame.size() + (m_sendTags ? kFrameTagBytes : 0);
    return queue(std::move(frame), allowance);
}

bool FrameConnection::queue(QByteArray frame, std::int64_t allowance)
{
    if (m_ended)
        return false;
    const qsizetype size = frame.size() + (m_sendTags ? kFrameTagBytes : 0);
    if (unsentBytes() + size > m_limits.maxUnsentBytes + allowance) {
        end(true, QStringLiteral("more than %1 unsent bytes").arg(m_limits.maxUnsentBytes));
        return false;
    }
    // Frame and tag in one piece: a large frame and a small piece written behind it as two
    // pieces leave the socket's buffer far slower (measured: a reader at full speed fell behind
    // 1 MiB pushes every 5 ms) than a copy costs. A frame handed over whole takes its tag in the
    // room behind it without a copy, and the socket keeps the array itself, not its bytes.
    if (m_sendTags) {
        const QByteArray tag = m_sendTags->next(frame.constData(), frame.size());
        frame.append(tag);
    }
    if (m_socket->write(frame) != frame.size()) {
        end(true, m_socket->errorString());
        return false;
    }
    if (!m_stallTimer.isActive())
        m_stallTimer.start(m_limits.stallTimeout);
    return true;
}

void FrameConnection::flush()
{
    if (!m_ended)
        m_socket->flush();
}

std::int64_t FrameConnection::unsentBytes() const
{
    return m_socket->bytesToWrite();
}

void FrameConnection::close()
{
    if (m_ended)
        return;
    m_ended = true;
    m_endReason = QStringLiteral("closed");
    m_frameTimer.stop();
    m_stallTimer.stop();
    m_socket->abort();
}

void FrameConnection::closeAfterSending()
{
    if (m_ended)
        return;
    m_ended = true;
    m_endReason = QStringLiteral("closed");
    m_frameTimer.stop();
    m_socket->disconnect(this);
    connect(m_socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    connect(m_socket, &QTcpSocket::errorOccurred, this, &QObject::deleteLater);
    connect(&m_stallTimer, &QTimer::timeout, this, &QObject::deleteLater);
    m_stallTimer.start(m_limits.stallTimeout);
    m_socket->disconnectFromHost();
    if (m_socket->state() == QAbstractSocket::UnconnectedState)
        deleteLater();
}

void FrameConnection::readAvailable()
{
    if (m_ended)
        return;
    m_reader.append(m_socket->readAll());
    bool completed = false;
    try {
        while (!m_ended) {
            std::optional<Json> frame = m_reader.next();
            if (!frame)
                break;
            completed = true;
            if (onFrame)
                onFrame(*frame);
        }
    } catch (const std::exception &e) {
        end(true, QString::fromUtf8(errorText(e)));
        return;
    } catch (...) {
        end(true, QStringLiteral("unknown failure"));
        return;
    }
    if (m_ended)
        return;
    if (!m_reader.hasPartialFrame())
        m_frameTimer.stop();
    else if (completed || !m_frameTimer.isActive())
        m_frameTimer.start(m_limits.frameDeadline);
}

void FrameConnection::bytesWritten()
{
    if (m_ended)
        return;
    if (unsentBytes() > 0)
        m_stallTimer.start(m_limits.stallTimeout);
    else
        m_stallTimer.stop();
}

void FrameConnection::socketError(QAbstractSocket::SocketError error)
{
    if (error == QAbstractSocket::RemoteHostClosedError)
        end(false, QStringLiteral("connection closed"));
    else
        end(true, m_socket->errorString());
}

void FrameConnection::end(bool failure, const QString &reason)
{
    if (m_ended)
        return;
    m_ended = true;
    m_endReason = reason;
    m_frameTimer.stop();
    m_stallTimer.stop();
    m_socket->abort();
    // The owner usually destroys this object in onEnded; never do that inside a socket signal.
    QPointer<FrameConnection> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, failure, reason] {
            if (self && self->onEnded)
                self->onEnded(failure, reason);
        },
        Qt::QueuedConnection);
}

} // namespace station
