#pragma once

// Host addresses as the session and the role screen write them, and which peers the host
// accepts on its port.

#include <cstdint>

#include <QHostAddress>
#include <QString>

namespace station {

inline constexpr int kDefaultHostPort = 9316;

struct HostAddress
{
    QString host;
    int port = kDefaultHostPort;
    bool operator==(const HostAddress &) const = default;
};

// "192.168.1.10", "192.168.1.10:9400", "http://127.0.0.1:9317", "tcp://10.0.0.2:9320/x", ...
HostAddress parseHostAddress(const QString &text);
QString normalizeHostAddress(const QString &text);

// Loopback, private IPv4 (10/8, 172.16/12, 192.168/16), the shared address space that LAN
// overlays hand out (100.64/10), link-local (169.254/16, fe80::/10) and IPv6 unique-local
// (fc00::/7); an IPv4 address carried in IPv6 counts as that IPv4 address.
bool isLanPeerAddress(const QHostAddress &address);

} // namespace station
