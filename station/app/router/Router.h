#pragma once

// A small declarative router: a table of paths with ":name" parameters, routes that are shown
// inside the station shell, a guard that may send a location elsewhere and is run again on
// every refresh, and a stack of locations whose covered pages stay alive.

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

class QWidget;

namespace station {

// Percent-encodes one path parameter (everything but letters, digits and "-._~").
QString encodeRouteParam(const QString &value);

// A location split at its first "?": the path as written (segments still encoded) and the query.
struct RouteLocation
{
    QString path;
    QString query;

    static RouteLocation parse(const QString &text);
    // The first value of a query key, decoded; none when the key is absent.
    std::optional<QString> queryValue(const QString &key) const;
};

enum class PageTransition { standard, none };

struct RouteMatch;

struct RouteDef
{
    QString pattern;
    bool inShell = false;
    PageTransition transition = PageTransition::standard;
    std::function<QWidget *(const RouteMatch &)> build;
};

struct RouteMatch
{
    QString location;
    QString path;
    std::map<QString, QString> params; // decoded
    RouteLocation parsed;
    const RouteDef *route = nullptr;

    QString param(const QString &name) const;
    std::optional<QString> queryValue(const QString &key) const { return parsed.queryValue(key); }
};

// Answers the location to go to instead, or none to stay.
using RouterRedirect = std::function<std::optional<QString>(const QString &location)>;

class Router : public QObject
{
    Q_OBJECT

public:
    struct Entry
    {
        std::uint64_t id = 0;
        QString location;
        std::optional<RouteMatch> match; // none: no route, the error page shows
        QString error;
    };

    Router(std::vector<RouteDef> routes, RouterRedirect redirect, const QString &initialLocation,
           QObject *parent = nullptr);

    const std::vector<Entry> &stack() const { return m_stack; }
    const Entry &top() const { return m_stack.back(); }
    QString location() const { return m_stack.back().location; }
    const std::vector<RouteDef> &routes() const { return m_routes; }

    // Replaces the whole stack with the (guarded) location.
    void go(const QString &location);
    // Puts the (guarded) location over the current one, which stays alive underneath.
    void push(const QString &location);
    void pop();

    int refreshCounter() const { return m_refreshCounter; }
    // Adds 1 to the refresh counter; the guard runs again for the current location.
    void bumpRefresh();

    std::optional<RouteMatch> match(const QString &location) const;

signals:
    void stackChanged();

private:
    enum class Mode { go, push };
    void navigate(const QString &location, Mode mode);
    void apply(const QString &location, Mode mode);
    void refresh();
    void flushPending();

    std::vector<RouteDef> m_routes;
    RouterRedirect m_redirect;
    std::vector<Entry> m_stack;
    std::uint64_t m_nextId = 1;
    int m_refreshCounter = 0;
    bool m_notifying = false;
    std::vector<std::function<void()>> m_pending;
};

} // namespace station
