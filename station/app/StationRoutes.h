#pragma once

// The station's route table, its guard by the session's phase, and the router provider.

#include "station/app/router/Router.h"
#include "station/app/shell/StationDestination.h"
#include "station/account/SessionNotifier.h"
#include "station/core/Providers.h"

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace station {

class WindowController;

// Always true: the station draws its own caption in the sign-in frame and the shell's top bar.
extern const Provider<bool> customTitleBarProvider;

// The one router of the container; every change of the session re-runs its guard.
extern const Provider<std::shared_ptr<Router>> routerProvider;

// The guard over a session state: "/auth/boot" while loading, the page of the missing step
// while the session is not ready, "/tables" for "/auth" paths once it is; none to stay.
// storedSession is read only when the state is an error without a value.
std::optional<QString> redirectForSession(const SessionState &state,
                                          const std::function<std::optional<DeviceSession>()> &storedSession,
                                          const QString &location);
// The guard as the router runs it, reading the session from the container.
std::optional<QString> routerRedirect(ProviderContainer &container, const QString &location);

// The first location from the platform's route name; on the desktop always "/auth/merchant".
QString initialRouterLocation(const QString &platformRoute = QStringLiteral("/"));

void bumpRouterRefresh(Router &router);

std::vector<RouteDef> stationRoutes(ProviderContainer &container);
QWidget *buildDestinationPage(ProviderContainer &container, StationDestination destination);

} // namespace station
