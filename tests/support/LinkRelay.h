#pragma once

// A relay between stations and the host, on loopback: it passes the bytes of each connection on
// as the host link's frames (FrameCodec.h: the greeting untagged, every frame after it with its
// tag), and a filter may drop, hold, repeat or add frames on their way. What an attacker on the
// path would do, or a network that loses replies.

#include "station/core/Json.h"
#include "station/hostlink/FrameCodec.h"
#include "station/hostlink/HostLinkAuth.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QHostAddress>
#include <QMetaObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

namespace station::test {

class LinkRelay
{
public:
    enum class Way { toHost, toStation };

    struct WireFrame
    {
        Way way = Way::toHost;
        // The relayed connection, numbered from 0 in order of acceptance.
        int connection = 0;
        // Its number in its way among the tagged frames, -1 for a frame of the greeting.
        int number = -1;
        // The frame as it travels: length, body and, after the greeting, its tag.
        QByteArray bytes;
        Json body;
    };
    // What goes on in place of the frame: nothing drops it.
    using Filter = std::function<std::vector<QByteArray>(const WireFrame &)>;

    explicit LinkRelay(int hostPort, QHostAddress listenOn = QHostAddress::LocalHost,
                       quint16 listenPort = 0)
        : m_hostPort(hostPort)
    {
        m_server.listen(listenOn, listenPort);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket *s = m_server.nextPendingConnection())
                accept(s);
        });
    }
    ~LinkRelay()
    {
        for (auto &pair : m_pairs) {
            if (pair->station)
                pair->station->abort();
            if (pair->host)
                pair->host->abort();
        }
    }

    bool isListening() const { return m_server.isListening(); }
    int port() const { return m_server.serverPort(); }
    QString address() const { return m_server.serverAddress().toString(); }
    QString url() const { return QStringLiteral("http://%1:%2").arg(address()).arg(port()); }

    // Gives the station a host proof over the relay's own address and port, made with the key:
    // what a relay at the host's own address (a spoofed network, say) would pass on unchanged.
    void standInForHost(QByteArray key, QString storeId)
    {
        m_standInKey = std::move(key);
        m_standInStore = std::move(storeId);
    }

    // Cuts every station off and stops listening: the host is out of reach from here until
    // resume() listens on the same port again.
    void pause()
    {
        stopListening();
        for (int i = 0; i < connections(); ++i)
            cut(i);
    }
    // Takes no new connection until resume(); the ones open go on as they are.
    void stopListening()
    {
        m_listenPort = static_cast<quint16>(port());
        m_listenOn = m_server.serverAddress();
        m_server.close();
    }
    bool resume() { return m_server.listen(m_listenOn, m_listenPort); }

    // Cuts the station off at once and closes the host's side after what was passed on to it;
    // nothing more goes either way.
    void cut(int connection)
    {
        if (connection < 0 || connection >= static_cast<int>(m_pairs.size()))
            return;
        Pair &pair = *m_pairs[static_cast<std::size_t>(connection)];
        pair.cut = true;
        if (pair.station)
            pair.station->abort();
        // After the frame a filter is passing on as it cuts.
        QPointer<QTcpSocket> host = pair.host;
        QMetaObject::invokeMethod(
            &m_server,
            [host] {
                if (host)
                    host->disconnectFromHost();
            },
            Qt::QueuedConnection);
    }
    // Cuts the station off at once but keeps the host's side open, as a hop that holds what it
    // was given, or a socket the host reads late: what is injected toHost afterwards reaches the
    // host on that connection, and the host's answers there are seen and go nowhere.
    void cutStationKeepingHost(int connection)
    {
        if (connection < 0 || connection >= static_cast<int>(m_pairs.size()))
            return;
        Pair &pair = *m_pairs[static_cast<std::size_t>(connection)];
        pair.cut = true;
        pair.hostKept = true;
        if (pair.station)
            pair.station->abort();
    }
    int connections() const { return static_cast<int>(m_pairs.size()); }
    bool stationSideOpen(int connection) const
    {
        const Pair &pair = *m_pairs.at(static_cast<std::size_t>(connection));
        return pair.station && pair.station->state() == QAbstractSocket::ConnectedState;
    }
    // Writes bytes on a way of a relayed connection as they are.
    void inject(int connection, Way way, const QByteArray &bytes)
    {
        Pair &pair = *m_pairs.at(static_cast<std::size_t>(connection));
        QTcpSocket *to = way == Way::toHost ? pair.host.data() : pair.station.data();
        if (to)
            to->write(bytes);
    }

    Filter filter;
    // Every frame that reached the relay, in order of arrival.
    std::vector<WireFrame> seen;

private:
    // Splits one way's bytes into frames: the first `greeting` of them untagged, the rest tagged.
    struct Splitter
    {
        int greeting = 1;
        int count = 0;
        bool tagsFollow = true;
        QByteArray buffer;
    };
    struct Pair
    {
        int index = 0;
        QPointer<QTcpSocket> station;
        QPointer<QTcpSocket> host;
        Splitter toHost{1};
        Splitter toStation{2};
        QString stationNonce;
        QString hostNonce;
        bool cut = false;
        bool hostKept = false;
    };

    void accept(QTcpSocket *station)
    {
        auto pair = std::make_shared<Pair>();
        pair->index = static_cast<int>(m_pairs.size());
        pair->station = station;
        auto *host = new QTcpSocket(station);
        pair->host = host;
        m_pairs.push_back(pair);
        host->connectToHost(QHostAddress::LocalHost, static_cast<quint16>(m_hostPort));
        Pair *p = pair.get();
        QObject::connect(station, &QTcpSocket::readyRead, station,
                         [this, p] { pass(*p, Way::toHost); });
        QObject::connect(host, &QTcpSocket::readyRead, station,
                         [this, p] { pass(*p, Way::toStation); });
        QObject::connect(station, &QTcpSocket::disconnected, host, [host, p] {
            if (!p->cut) // a cut closes the host's side itself, after the frame it passes on
                host->disconnectFromHost();
        });
        QObject::connect(host, &QTcpSocket::disconnected, station,
                         [station] { station->disconnectFromHost(); });
    }

    static std::uint32_t lengthAt(const QByteArray &b)
    {
        const auto *p = reinterpret_cast<const unsigned char *>(b.constData());
        return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) |
               (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]);
    }

    void pass(Pair &pair, Way way)
    {
        QTcpSocket *from = way == Way::toHost ? pair.station.data() : pair.host.data();
        QTcpSocket *to = way == Way::toHost ? pair.host.data() : pair.station.data();
        // From a host kept for a station cut off, frames are still read and seen.
        const bool onlySeen = pair.hostKept && way == Way::toStation;
        if (!from || !to || (pair.cut && !onlySeen))
            return;
        Splitter &split = way == Way::toHost ? pair.toHost : pair.toStation;
        split.buffer.append(from->readAll());
        for (;;) {
            if (split.buffer.size() < 4)
                return;
            const bool tagged = split.count >= split.greeting && split.tagsFollow;
            const qsizetype size =
                4 + static_cast<qsizetype>(lengthAt(split.buffer)) + (tagged ? kFrameTagBytes : 0);
            if (split.buffer.size() < size)
                return;
            WireFrame frame;
            frame.way = way;
            frame.connection = pair.index;
            frame.number = tagged ? split.count - split.greeting : -1;
            frame.bytes = split.buffer.left(size);
            split.buffer.remove(0, size);
            ++split.count;
            const std::string_view body(frame.bytes.constData() + 4, lengthAt(frame.bytes));
            frame.body = tryParseJson(body).value_or(Json());
            if (!tagged)
                greetingFrame(pair, frame);
            seen.push_back(frame);
            if (onlySeen)
                continue;
            const std::vector<QByteArray> out =
                filter ? filter(frame) : std::vector<QByteArray>{frame.bytes};
            // A filter may cut the connection right after the frame it passes on.
            if (!to || to->state() != QAbstractSocket::ConnectedState)
                return;
            for (const QByteArray &bytes : out)
                to->write(bytes);
            if (pair.cut)
                return;
        }
    }

    // Notes the nonces, stops looking for tags after a refused hello, and stands in for the host
    // when told to.
    void greetingFrame(Pair &pair, WireFrame &frame)
    {
        const Json &body = frame.body;
        if (!body.is_object())
            return;
        const std::int64_t command = jsonInt64Or(body, "command", 0);
        if (frame.way == Way::toStation && command == kHostChallengeCommand)
            pair.hostNonce = jsonTextOr(body, "nonce");
        if (frame.way == Way::toHost && command == 110)
            pair.stationNonce = jsonTextOr(body, "nonce");
        if (frame.way != Way::toStation || command != 110)
            return;
        const bool ok = body.value("ok", false) == true;
        pair.toStation.tagsFollow = ok;
        pair.toHost.tagsFollow = ok;
        if (!ok || m_standInKey.isEmpty())
            return;
        Json reply = body;
        reply["proof"] = hostProof(m_standInKey, pair.stationNonce, pair.hostNonce, m_standInStore,
                                   m_server.serverAddress(), port());
        frame.body = reply;
        frame.bytes = encodeFrame(reply);
    }

    int m_hostPort;
    QTcpServer m_server;
    QHostAddress m_listenOn;
    quint16 m_listenPort = 0;
    QByteArray m_standInKey;
    QString m_standInStore;
    std::vector<std::shared_ptr<Pair>> m_pairs;
};

} // namespace station::test
