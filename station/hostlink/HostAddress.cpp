/*
 * Turns address text in several forms into a host and port, and tells whether a peer sits on a
 * local network. Plain text takes the default port at once, other text goes through a strict URL
 * parse, and what that refuses is split at its colon. The peer test stands apart and works on
 * address bits alone.
 */
#include "station/hostlink/HostAddress.h"

#include <QStringList>
#include <QUrl>

namespace station {

QString normalizeHostAddress(const QString &text)
{
    QString s = text.trimmed();
    if (s.startsWith(QLatin1String("http://")))
        s = s.mid(7);
    if (s.startsWith(QLatin1String("https://")))
        s = s.mid(8);
    if (qsizetype slash = s.indexOf(QLatin1Char('/')); slash >= 0)
        s = s.left(slash);
    if (qsizetype colon = s.indexOf(QLatin1Char(':')); colon >= 0)
        s = s.left(colon);
    return s;
}

HostAddress parseHostAddress(const QString &text)
{
    const QString s = text.trimmed();
    const bool hasScheme = s.startsWith(QLatin1String("http://")) || s.startsWith(QLatin1String("https://"));
    if (!hasScheme && !s.contains(QLatin1Char(':')) && !s.contains(QLatin1Char('/')))
        return {normalizeHostAddress(s), kDefaultHostPort};

    // A text that names its own scheme ("tcp://host:port") is read as it stands.
    const bool named = s.startsWith(QLatin1String("http")) || s.contains(QLatin1String("://"));
    const QUrl url(named ? s : QStringLiteral("tcp://") + s, QUrl::StrictMode);
    if (url.isValid()) {
        QString host = url.host();
        if (host.isEmpty())
            host = normalizeHostAddress(s);
        const int port = url.port(-1);
        return {host, port < 0 ? kDefaultHostPort : port};
    }

    // Reached when the strict parse refuses the text: "till:abc" gives host "till" and the default
    // port.
    const QStringList parts = s.split(QLatin1Char(':'));
    if (parts.size() == 2) {
        bool ok = false;
        const int port = parts[1].toInt(&ok);
        return {parts[0], ok ? port : kDefaultHostPort};
    }
    return {normalizeHostAddress(s), kDefaultHostPort};
}

bool isLanPeerAddress(const QHostAddress &address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4); // also unwraps ::ffff:a.b.c.d
    if (isV4) {
        const auto inNet = [v4](quint32 net, int bits) { return (v4 >> (32 - bits)) == (net >> (32 - bits)); };
        return inNet(0x7F000000u, 8) || inNet(0x0A000000u, 8) || inNet(0xAC100000u, 12) ||
               inNet(0xC0A80000u, 16) || inNet(0xA9FE0000u, 16) || inNet(0x64400000u, 10);
    }
    if (address.protocol() != QAbstractSocket::IPv6Protocol)
        return false;
    if (address.isLoopback())
        return true;
    const Q_IPV6ADDR v6 = address.toIPv6Address();
    const bool linkLocal = v6[0] == 0xFE && (v6[1] & 0xC0) == 0x80;
    const bool uniqueLocal = (v6[0] & 0xFE) == 0xFC;
    return linkLocal || uniqueLocal;
}

} // namespace station
