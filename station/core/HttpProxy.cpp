/*
 * Picks the proxy for a URL from variables read through a lookup function the caller can replace.
 * proxyForUrl settles on one proxy variable first and then lets the no-proxy list overrule it.
 * noProxyCovers cuts that list into entries, and entryCovers judges them as addresses or as names,
 * depending on whether the host itself parses as an IP address. An empty result means no proxy.
 */
#include "station/core/HttpProxy.h"

#include <QHostAddress>
#include <QUrl>

namespace station {

namespace {

bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

// One entry of no_proxy against the host: a name matches itself and every name below it, an
// address matches itself, or the range its "/bits" give.
bool entryCovers(QString entry, const QString &host, const std::optional<QHostAddress> &address)
{
    // A host that is an address is matched by address alone: a name entry parses to a null address
    // here and covers nothing.
    if (address) {
        const qsizetype slash = entry.indexOf(QLatin1Char('/'));
        const QHostAddress network(slash < 0 ? entry : entry.left(slash));
        if (network.isNull() || network.protocol() != address->protocol())
            return false;
        const int width = address->protocol() == QAbstractSocket::IPv6Protocol ? 128 : 32;
        bool ok = true;
        int bits = slash < 0 ? 0 : entry.mid(slash + 1).toInt(&ok);
        if (!ok || bits < 0 || bits > width)
            return false;
        if (bits == 0)
            bits = width;
        return address->isInSubnet(network, bits);
    }
    if (entry.endsWith(QLatin1Char('.')))
        entry.chop(1);
    if (entry.startsWith(QLatin1Char('.')))
        entry.remove(0, 1);
    if (entry.isEmpty())
        return false;
    if (entry.size() == host.size())
        return entry.compare(host, Qt::CaseInsensitive) == 0;
    // The dot before the suffix keeps the match on a label boundary. With entry "example.com"
    // (11), host "api.example.com" (15) has a dot at index 3 and is covered, while
    // "badexample.com" (14) has "d" at index 2 and is not.
    return entry.size() < host.size() &&
           host.at(host.size() - entry.size() - 1) == QLatin1Char('.') &&
           host.endsWith(entry, Qt::CaseInsensitive);
}

bool noProxyCovers(const QString &noProxy, QString host)
{
    if (noProxy.isEmpty() || host.isEmpty())
        return false;
    if (noProxy == QLatin1String("*"))
        return true;
    std::optional<QHostAddress> address;
    if (QHostAddress parsed(host); !parsed.isNull())
        address = parsed;
    else if (host.endsWith(QLatin1Char('.')))
        host.chop(1);
    QString entry;
    // Judges the entry gathered so far and empties it for the next one. Separators in a row, as in
    // "a, b", leave an empty entry, which covers nothing.
    const auto check = [&] {
        const bool covered = !entry.isEmpty() && entryCovers(entry, host, address);
        entry.clear();
        return covered;
    };
    for (const QChar c : noProxy) {
        if (c == QLatin1Char(',') || isBlank(c)) {
            if (check())
                return true;
        } else {
            entry += c;
        }
    }
    // The last entry has no separator after it, so it is judged here.
    return check();
}

} // namespace

std::optional<QByteArray> processEnvironment(const char *name)
{
    // qgetenv alone gives an empty array for unset and empty alike; proxyForUrl needs the two
    // apart.
    if (!qEnvironmentVariableIsSet(name))
        return std::nullopt;
    return qgetenv(name);
}

QString proxyForUrl(const QString &url, const EnvironmentLookup &environment)
{
    const QUrl parsed(url);
    const QString scheme = parsed.scheme().toLower();
    if (scheme.isEmpty())
        return {};
    // Never HTTP_PROXY in upper case: a CGI program's environment carries the request's Proxy
    // header under that name.
    const QByteArray lower = scheme.toLatin1() + "_proxy";
    std::optional<QByteArray> proxy = environment(lower.constData());
    // The fallbacks run when a variable is unset, not when it is empty: an empty https_proxy ends
    // the search and gives no proxy, even with all_proxy set.
    if (!proxy && scheme != QLatin1String("http"))
        proxy = environment(lower.toUpper().constData());
    if (!proxy)
        proxy = environment("all_proxy");
    if (!proxy)
        proxy = environment("ALL_PROXY");
    if (!proxy || proxy->trimmed().isEmpty())
        return {};
    std::optional<QByteArray> noProxy = environment("no_proxy");
    if (!noProxy)
        noProxy = environment("NO_PROXY");
    if (noProxy && noProxyCovers(QString::fromUtf8(*noProxy), parsed.host()))
        return {};
    return QString::fromUtf8(proxy->trimmed());
}

bool isTlsProxy(const QString &proxy)
{
    return proxy.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

} // namespace station
