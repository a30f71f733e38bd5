#include "station/app/StationApp.h"

#include "station/app/window/AuthFrame.h"
#include "station/account/PushLogPoller.h"
#include "station/fiscal/FiscalRetryWorker.h"
#include "station/front/OfflineOrderSender.h"
#include "station/front/SettleRoad.h"
#include "station/front/VoidRoad.h"
#include "station/app/router/RouterView.h"
#include "station/app/StationRoutes.h"
#include "station/app/shell/StationShell.h"
#include "station/front/ui/FloorStatsHeader.h"
#include "station/hostlink/HostPushListener.h"
#include "station/hostlink/HostService.h"
#include "station/printing/StationKitchenPrintService.h"

#include <QVBoxLayout>

namespace station {

StationApp::StationApp(ProviderContainer &container, WindowController *window, QWidget *parent)
    : QWidget(parent), m_container(container)
{
    setObjectName(QStringLiteral("stationApp"));
    // Subscribing creates each service now and keeps it for the life of the application.
    // Widgets show no state of theirs, so a change needs no rebuild here.
    m_services.push_back(container.listen(hostPushListenerProvider, [] {}));
    m_services.push_back(container.listen(pushLogPollerProvider, [] {}));
    m_services.push_back(container.listen(offlineSenderProvider, [] {}));
    // Settles a stopped station left unfinished are taken up at start and on every link-back.
    m_services.push_back(container.listen(settleJournalResolverProvider, [] {}));
    m_services.push_back(container.listen(fiscalRetryWorkerProvider, [] {}));
    // Voids whose answer was lost are finished when the host is back.
    m_services.push_back(container.listen(voidJournalResolverProvider, [] {}));
    m_services.push_back(container.listen(routerProvider, [] {}));
    // Lines an earlier run left unprinted are told once, when this run's host has started.
    m_services.push_back(container.listen(hostServiceProvider, [this] {
        const HostService &host = m_container.notifier(hostServiceProvider);
        if (m_toldUnprinted || !host.state().running || !host.actionService() || !host.server())
            return;
        m_toldUnprinted = true;
        m_container.read(stationKitchenPrintServiceProvider)
            ->tellTablesLeftUnprinted(host.actionService(), host.server()->merchantUserId());
    }));

    Router &router = *container.read(routerProvider);
    ProviderContainer *c = &container;
    RouterView::Frames frames;
    frames.topLevel = [c, window](QWidget *page) -> QWidget * { return new AuthFrame(*c, window, page); };
    frames.shell = [c, window, &router]() -> ShellFrame * {
        StationShell::Hooks hooks;
        hooks.navigate = [&router](const QString &location) { router.go(location); };
        hooks.floorStrip = [](ProviderContainer &container) -> QWidget * { return new FloorStatsHeader(container); };
        return new StationShell(*c, window, hooks);
    };
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_view = new RouterView(router, frames, this);
    column->addWidget(m_view);
}

} // namespace station
