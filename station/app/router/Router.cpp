/*
 * Resolves locations to routes and keeps the stack of what is shown. go() and push() run through
 * navigate() into apply(), which follows the guard to its final location, matches that against the
 * table and emits stackChanged; bumpRefresh() asks the guard again about the top location. While
 * that signal is being delivered, m_notifying makes further navigation wait in m_pending, which is
 * worked off in order afterwards. The stack holds at least one entry once the constructor is done.
 */
#include "station/app/router/Router.h"

#include <QUrl>
#include <QUrlQuery>

namespace station {

namespace {

// Redirects that keep pointing elsewhere past this many hops are a loop.
constexpr int kRedirectLimit = 5;

// A slash at either end does not count: "/tables/" and "/tables" both give one segment, and "/"
// gives none. An empty segment in the middle is kept.
QStringList segmentsOf(const QString &path)
{
    QStringList out = path.split(QLatin1Char('/'));
    if (!out.isEmpty() && out.front().isEmpty())
        out.pop_front();
    if (!out.isEmpty() && out.back().isEmpty())
        out.pop_back();
    return out;
}

} // namespace

QString encodeRouteParam(const QString &value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

RouteLocation RouteLocation::parse(const QString &text)
{
    RouteLocation out;
    QString rest = text;
    const qsizetype hash = rest.indexOf(QLatin1Char('#'));
    if (hash >= 0)
        rest.truncate(hash);
    const qsizetype q = rest.indexOf(QLatin1Char('?'));
    out.path = q >= 0 ? rest.left(q) : rest;
    out.query = q >= 0 ? rest.mid(q + 1) : QString();
    if (out.path.isEmpty())
        out.path = QStringLiteral("/");
    return out;
}

std::optional<QString> RouteLocation::queryValue(const QString &key) const
{
    for (const QString &pair : query.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        const qsizetype eq = pair.indexOf(QLatin1Char('='));
        const QString name = QUrl::fromPercentEncoding((eq >= 0 ? pair.left(eq) : pair).toUtf8());
        if (name != key)
            continue;
        QString value = eq >= 0 ? pair.mid(eq + 1) : QString();
        // Done before the decoding, so that an encoded plus survives: "a%2Bb+c" becomes "a+b c".
        value.replace(QLatin1Char('+'), QLatin1Char(' '));
        return QUrl::fromPercentEncoding(value.toUtf8());
    }
    return std::nullopt;
}

QString RouteMatch::param(const QString &name) const
{
    auto it = params.find(name);
    return it == params.end() ? QString() : it->second;
}

Router::Router(std::vector<RouteDef> routes, RouterRedirect redirect, const QString &initialLocation, QObject *parent)
    : QObject(parent), m_routes(std::move(routes)), m_redirect(std::move(redirect))
{
    apply(initialLocation, Mode::go);
}

// The first fitting route in table order wins, so a fixed path must stand before a parameter
// pattern of the same length that would also fit it.
std::optional<RouteMatch> Router::match(const QString &location) const
{
    const RouteLocation parsed = RouteLocation::parse(location);
    const QStringList segments = segmentsOf(parsed.path);
    for (const RouteDef &route : m_routes) {
        const QStringList pattern = segmentsOf(route.pattern);
        if (pattern.size() != segments.size())
            continue;
        RouteMatch m;
        bool ok = true;
        for (qsizetype i = 0; i < pattern.size() && ok; ++i) {
            if (pattern[i].startsWith(QLatin1Char(':'))) {
                // Decoded only after the split, so an encoded slash stays inside its parameter:
                // "a%2Fb" is one segment and yields "a/b".
                const QString value = QUrl::fromPercentEncoding(segments[i].toUtf8());
                if (value.isEmpty())
                    ok = false;
                else
                    m.params[pattern[i].mid(1)] = value;
            } else if (pattern[i] != segments[i]) {
                ok = false;
            }
        }
        if (!ok)
            continue;
        m.location = location;
        m.path = parsed.path;
        m.parsed = parsed;
        // Points into m_routes, which is not changed after construction; a copy of the match must
        // not outlive the router.
        m.route = &route;
        return m;
    }
    return std::nullopt;
}

void Router::go(const QString &location)
{
    navigate(location, Mode::go);
}

void Router::push(const QString &location)
{
    navigate(location, Mode::push);
}

void Router::pop()
{
    if (m_notifying) {
        m_pending.push_back([this] { pop(); });
        return;
    }
    if (m_stack.size() <= 1)
        return;
    m_stack.pop_back();
    m_notifying = true;
    emit stackChanged();
    m_notifying = false;
    flushPending();
}

void Router::bumpRefresh()
{
    ++m_refreshCounter;
    if (m_notifying) {
        m_pending.push_back([this] { refresh(); });
        return;
    }
    refresh();
}

void Router::refresh()
{
    if (m_stack.empty())
        return;
    const QString current = location();
    // The guard is asked about the top location only. When it answers another one, go replaces the
    // whole stack, covered pages included.
    if (auto target = m_redirect ? m_redirect(current) : std::nullopt; target && *target != current)
        navigate(*target, Mode::go);
}

void Router::navigate(const QString &location, Mode mode)
{
    // A navigation asked for while the pages are being rebuilt runs right after.
    if (m_notifying) {
        m_pending.push_back([this, location, mode] { navigate(location, mode); });
        return;
    }
    apply(location, mode);
    flushPending();
}

void Router::apply(const QString &requested, Mode mode)
{
    QString target = requested;
    QString error;
    for (int hops = 0;; ++hops) {
        auto next = m_redirect ? m_redirect(target) : std::nullopt;
        if (!next || *next == target)
            break;
        // Five redirects are followed, at hops 0 to 4; if the sixth answer still points elsewhere,
        // the entry gets an error and no match.
        if (hops >= kRedirectLimit) {
            error = QStringLiteral("重定向次数过多：") + requested;
            break;
        }
        target = *next;
    }

    Entry entry;
    entry.location = target;
    if (error.isEmpty())
        entry.match = match(target);
    entry.error = error;

    if (mode == Mode::go) {
        // Going to the location already shown keeps its page as it is.
        if (m_stack.size() == 1 && m_stack.back().location == target && m_stack.back().error.isEmpty())
            return;
        m_stack.clear();
    }
    // Ids are not reused, so the same location pushed twice makes two separate entries.
    entry.id = m_nextId++;
    m_stack.push_back(std::move(entry));
    m_notifying = true;
    emit stackChanged();
    m_notifying = false;
}

void Router::flushPending()
{
    while (!m_pending.empty()) {
        auto next = std::move(m_pending.front());
        // Taken out before it runs, because the call can queue more or enter this loop again
        // through navigate().
        m_pending.erase(m_pending.begin());
        next();
    }
}

} // namespace station
