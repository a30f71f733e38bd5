#pragma once

// One TCP connection of the host link, the same at both ends: frames in through FrameReader,
// frames out through the socket's own buffer, with the bounds that keep one bad or stuck peer
// from costing more than its own connection.

#include "station/hostlink/FrameCodec.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTcpSocket>
#include <QTimer>

namespace station {

struct FrameLimits
{
    std::int64_t maxFrameBytes = kHostMaxFrameBytes;
    // Unsent bytes above this drop the connection (a peer that stopped reading).
    std::int64_t maxUnsentBytes = 8 * 1024 * 1024;
    // Unsent bytes that do not move for this long drop the connection.
    std::chrono::milliseconds stallTimeout = std::chrono::seconds(15);
    // A frame that has begun must be complete within this time.
    std::chrono::milliseconds frameDeadline = std::chrono::seconds(30);
};

class FrameConnection : public QObject
{
public:
    // Takes the connected (or connecting) socket over.
    FrameConnection(QTcpSocket *socket, FrameLimits limits, QObject *parent = nullptr);
    ~FrameConnection() override;

    // Called for every received object, in order; the handler may take the object's parts.
    std::function<void(Json &frame)> onFrame;
    // Called once, from the event loop, when the connection has ended: failure is false when the
    // peer closed it, true with a reason when the stream or the socket failed. Not called after
    // close().
    std::function<void(bool failure, const QString &reason)> onEnded;

    // Queues the frame behind every earlier one. False when the connection has ended or is
    // dropped now because its unsent bytes would pass the bound.
    bool send(const Json &object);
    // A frame handed over whole (not shared) gets its tag in place, in the room DataFrameWriter
    // keeps for it; a shared one is copied with its tag.
    bool sendEncoded(QByteArray frame);
    // Whether a frame of this size may go behind what waits now: what waits is handed to the
    // system first, and the frame fits the bound beside what still waits or goes alone. A frame
    // the peer asked for (the listing of a full floor) may pass the bound by itself; one that
    // would go behind another that waits is not taken.
    bool hasRoomFor(qsizetype size);
    // sendEncoded for a frame hasRoomFor took: the connection is not dropped for its size.
    bool sendAsked(QByteArray frame);

    // Hands what is queued to the system now rather than from the event loop.
    void flush();

    // Ends the greeting: every frame sent from now on carries its tag of sendDirection, and
    // every frame received must carry the other direction's (FrameCodec.h).
    void startTags(const QByteArray &sessionKey, char sendDirection);
    bool isTagged() const { return m_sendTags != nullptr; }
    void setMaxFrameBytes(std::int64_t maxFrameBytes) { m_reader.setMaxFrameBytes(maxFrameBytes); }
    // See FrameReader::setBodyReader.
    void setBodyReader(std::function<bool(std::string_view body)> reader)
    {
        m_reader.setBodyReader(std::move(reader));
    }
    // Serves the bytes that have arrived and not been read yet, now rather than from the event
    // loop.
    void readPending() { readAvailable(); }

    bool isOpen() const { return !m_ended; }
    // Ends the connection at once without calling onEnded.
    void close();
    // Reads nothing more, sends what is queued and then closes, without calling onEnded; the
    // object deletes itself once the socket has closed or stalled.
    void closeAfterSending();
    QHostAddress peerAddress() const { return m_peer; }
    std::int64_t unsentBytes() const;
    QTcpSocket *socket() const { return m_socket; }
    // Why the connection ended, once it has.
    const QString &endReason() const { return m_endReason; }

private:
    bool queue(QByteArray frame, std::int64_t allowance);
    void readAvailable();
    void bytesWritten();
    void socketError(QAbstractSocket::SocketError error);
    void end(bool failure, const QString &reason);

    QTcpSocket *m_socket;
    FrameLimits m_limits;
    FrameReader m_reader;
    std::unique_ptr<FrameTagger> m_sendTags;
    QHostAddress m_peer;
    QTimer m_frameTimer;
    QTimer m_stallTimer;
    bool m_ended = false;
    QString m_endReason;
};

} // namespace station
