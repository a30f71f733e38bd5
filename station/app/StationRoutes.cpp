/*
 * Holds the table of locations with their page builders, the rule that sends a location elsewhere
 * according to the session, and the provider that joins them into a router. The router is given
 * routerRedirect, which reads the session and leaves the decision to redirectForSession. Each
 * session change bumps the router's refresh, so signing in or out needs no navigation call from
 * the sign-in screens. Pages are made by lambdas that run when a route is built, well after the
 * table itself.
 */
#include "station/app/StationRoutes.h"

#include "station/app/shell/SectionPlaceholderPage.h"
#include "station/app/settings/SettingsPage.h"
#include "station/session/DeviceSessionStore.h"
#include "station/account/ui/HostStartScreen.h"
#include "station/account/ui/MerchantLoginScreen.h"
#include "station/account/ui/StaffLoginScreen.h"
#include "station/account/ui/StoreSyncScreen.h"
#include "station/core/DatabaseProviders.h"
#include "station/front/FrontNavigation.h"
#include "station/front/ui/FloorScreen.h"
#include "station/front/ui/OrderScreen.h"
#include "station/front/ui/PayScreen.h"
#include "station/front/ui/SalesScreen.h"
#include "station/front/ui/TablePage.h"
#include "station/front/ui/TableVoid.h"

#include <QProgressBar>
#include <QUrl>
#include <QVBoxLayout>

namespace station {

namespace {

QWidget *bootPage()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("bootPage"));
    page->setAttribute(Qt::WA_StyledBackground);
    auto *column = new QVBoxLayout(page);
    auto *spinner = new QProgressBar(page);
    spinner->setObjectName(QStringLiteral("bootProgress"));
    // An empty range turns the bar into a busy indicator without a percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedWidth(160);
    column->addStretch();
    column->addWidget(spinner, 0, Qt::AlignCenter);
    column->addStretch();
    return page;
}

} // namespace

// Being a provider, the value can be replaced by an override when a container is made.
const Provider<bool> customTitleBarProvider("customTitleBarProvider", [](Ref &) { return true; });

// Gives the location to go to, or nothing to stay. A loading session leads to the boot page, an
// unready one to the page of its phase, and a ready one out of the sign-in pages. With a ready
// session "/auth/staff" becomes "/tables", while "/tables/5/order" stays as it is.
std::optional<QString> redirectForSession(const SessionState &state,
                                          const std::function<std::optional<DeviceSession>()> &storedSession,
                                          const QString &location)
{
    const QString path = RouteLocation::parse(location).path;
    const QString boot = QStringLiteral("/auth/boot");
    // Already being on the target has to answer "stay"; otherwise the redirect would keep pointing
    // at itself. The phase check below does the same.
    if (state.isLoading())
        return path == boot ? std::nullopt : std::optional<QString>(boot);

    // Stays a default session when there is neither a value nor a stored copy. The stored one is
    // asked for only after an error, so the database is not read on ordinary navigation.
    DeviceSession session;
    if (state.hasValue())
        session = state.value();
    else if (state.hasError() && storedSession)
        session = storedSession().value_or(DeviceSession{});

    if (!isSessionReady(session)) {
        const QString target = phaseLocation(session);
        return path == target ? std::nullopt : std::optional<QString>(target);
    }
    if (path.startsWith(QStringLiteral("/auth")))
        return QStringLiteral("/tables");
    return std::nullopt;
}

std::optional<QString> routerRedirect(ProviderContainer &container, const QString &location)
{
    return redirectForSession(
        container.read(sessionProvider),
        [&container]() -> std::optional<DeviceSession> {
            // Reading the repository can throw as well as loading from it, so both sit inside the
            // try.
            try {
                return loadDeviceSession(*container.read(posRepositoryProvider));
            } catch (const std::exception &) {
                return std::nullopt; // no client database: the empty session decides
            }
        },
        location);
}

// An empty route and "/" both start at the merchant sign-in. A route such as "/tables?from=dishes"
// is returned whole, query included; only the test looks at the bare path.
QString initialRouterLocation(const QString &platformRoute)
{
    QString path = QUrl(platformRoute).path();
    if (path.isEmpty())
        path = QStringLiteral("/");
    return path == QStringLiteral("/") ? QStringLiteral("/auth/merchant") : platformRoute;
}

void bumpRouterRefresh(Router &router)
{
    router.bumpRefresh();
}

// What the front-of-house pages use to move between locations.
FrontNavigation frontNavigation(ProviderContainer &container)
{
    // Each function looks the router up when it is called and not when it is made. They hold the
    // container by reference, so it must outlive every page that keeps them.
    FrontNavigation nav;
    nav.push = [&container](const QString &location) { container.read(routerProvider)->push(location); };
    nav.pop = [&container] { container.read(routerProvider)->pop(); };
    nav.replace = [&container](const QString &location) {
        auto router = container.read(routerProvider);
        // The pop has to come first: after a push it would take the new location off again.
        router->pop();
        router->push(location);
    };
    nav.go = [&container](const QString &location) { container.read(routerProvider)->go(location); };
    return nav;
}

QWidget *buildDestinationPage(ProviderContainer &container, StationDestination destination)
{
    if (destination == StationDestination::tables)
        return new FloorScreen(container, frontNavigation(container));
    if (destination == StationDestination::settings)
        return new SettingsPage(container);
    if (destination == StationDestination::sales)
        return new SalesScreen(container);
    // A destination without a page of its own gets a placeholder bearing its title.
    return new SectionPlaceholderPage(destinationInfo(destination).title);
}

// Builds the table in two groups: top-level pages, which stand outside the shell and use the
// standard transition, and shell pages, which switch without one. This runs while the router is
// still being created, so the builders must not be called here.
std::vector<RouteDef> stationRoutes(ProviderContainer &container)
{
    std::vector<RouteDef> routes;
    const auto top = [&routes](const char *path, std::function<QWidget *(const RouteMatch &)> build) {
        routes.push_back({QString::fromLatin1(path), false, PageTransition::standard, std::move(build)});
    };
    const auto inShell = [&routes](const QString &path, std::function<QWidget *(const RouteMatch &)> build) {
        routes.push_back({path, true, PageTransition::none, std::move(build)});
    };

    // The builders outlive this function, so they copy this pointer; the container has to live as
    // long as the routes.
    ProviderContainer *c = &container;
    top("/auth/boot", [](const RouteMatch &) { return bootPage(); });
    top("/auth/merchant", [c](const RouteMatch &) { return new MerchantLoginScreen(*c); });
    top("/auth/host", [c](const RouteMatch &) { return new HostStartScreen(*c); });
    top("/auth/sync", [c](const RouteMatch &) { return new StoreSyncScreen(*c); });
    top("/auth/staff", [c](const RouteMatch &) { return new StaffLoginScreen(*c); });

    // The destination is captured by value because the loop variable is gone when the page is
    // built.
    for (StationDestination d : enabledDestinations())
        inShell(destinationInfo(d).path, [c, d](const RouteMatch &) { return buildDestinationPage(*c, d); });
    // For "/tables/12/order?from=dishes" the table id is "12" and the last argument is true;
    // without that query value it is false.
    inShell(QStringLiteral("/tables/:tableId/order"), [c](const RouteMatch &m) {
        return new OrderScreen(*c, frontNavigation(*c), m.param(QStringLiteral("tableId")),
                               m.queryValue(QStringLiteral("from")) == QStringLiteral("dishes"));
    });
    inShell(QStringLiteral("/tables/:tableId/dishes"), [c](const RouteMatch &m) {
        return new TablePage(*c, frontNavigation(*c), m.param(QStringLiteral("tableId")),
                             tableVoidHandler(*c, frontNavigation(*c)));
    });
    inShell(QStringLiteral("/tables/:tableId/checkout"), [c](const RouteMatch &m) {
        return new PayScreen(*c, frontNavigation(*c), m.param(QStringLiteral("tableId")));
    });
    return routes;
}

const Provider<std::shared_ptr<Router>> routerProvider("routerProvider", [](Ref &ref) {
    ProviderContainer &container = ref.container();
    // The session may change before the router exists (a restore that needs no waiting).
    auto holder = std::make_shared<std::weak_ptr<Router>>();
    // The listener holds the router weakly, so the subscription does not keep it alive. Until the
    // holder is filled below, lock gives null and a session change is ignored, which loses nothing
    // because the redirect reads the current session when it runs.
    ref.listen(sessionProvider, [holder] {
        if (auto router = holder->lock())
            bumpRouterRefresh(*router);
    });
    auto router = std::make_shared<Router>(
        stationRoutes(container), [&container](const QString &location) { return routerRedirect(container, location); },
        initialRouterLocation());
    *holder = router;
    return router;
});

} // namespace station
