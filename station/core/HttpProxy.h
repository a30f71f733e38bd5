#pragma once

// Which proxy a request goes through. The station decides it itself, from the same environment
// variables and rules as curl, and hands curl that decision: so it knows whether a request has
// a TLS session with a proxy before the one with the server, and whose refusal it was told.

#include <functional>
#include <optional>

#include <QByteArray>
#include <QString>

namespace station {

// A variable of the environment, none when it is not set (set and empty is an empty value).
using EnvironmentLookup = std::function<std::optional<QByteArray>(const char *name)>;
std::optional<QByteArray> processEnvironment(const char *name);

// The proxy for the URL, as written in the environment ("http://proxy:3128", "https://...",
// "socks5h://..."), or empty for none: "<scheme>_proxy" of the URL's scheme in lower case, for
// other schemes than http also in upper case, else "all_proxy" or "ALL_PROXY"; none when
// "no_proxy" (else "NO_PROXY") covers the URL's host: "*", a host name itself or a domain that
// contains it (a leading dot alike), an IP address, or an address range written as CIDR.
QString proxyForUrl(const QString &url, const EnvironmentLookup &environment = processEnvironment);

// A proxy reached over TLS: its own TLS session comes before the one with the server.
bool isTlsProxy(const QString &proxy);

} // namespace station
