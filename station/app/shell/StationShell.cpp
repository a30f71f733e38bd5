#include "station/app/shell/StationShell.h"

#include "station/app/shell/StationNavRail.h"
#include "station/app/shell/StationTopBar.h"
#include "station/account/SessionNotifier.h"
#include "station/core/Errors.h"
#include "station/hostlink/HostOrderGateway.h"
#include "station/printing/KitchenPrintNotice.h"
#include "station/widgets/Snackbar.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace station {

void logoutStaffFromChip(ProviderContainer &container)
{
    try {
        container.notifier(sessionProvider).clearSessionStaff();
    } catch (const std::exception &e) {
        // The chip has no place to show it; the staff member simply stays logged in.
        qWarning().noquote() << "staff switch failed:" << QString::fromStdString(errorText(e));
    }
}

StationShell::StationShell(ProviderContainer &container, WindowController *window, Hooks hooks, QWidget *parent)
    : ShellFrame(parent), m_container(container), m_hooks(std::move(hooks))
{
    setObjectName(QStringLiteral("stationShell"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_topBar = new StationTopBar(container, window, [&container] { logoutStaffFromChip(container); }, this);
    column->addWidget(m_topBar);

    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_rail = new StationNavRail(m_current, [this](StationDestination d) {
        if (m_hooks.navigate)
            m_hooks.navigate(destinationInfo(d).path);
    }, this);
    row->addWidget(m_rail);
    auto *pageHost = new QWidget(this);
    pageHost->setObjectName(QStringLiteral("shellPageHost"));
    m_pages = new QStackedLayout(pageHost);
    m_pages->setContentsMargins(0, 0, 0, 0);
    row->addWidget(pageHost, 1);
    column->addLayout(row, 1);

    // A kitchen ticket that did not print, or waits in a paused queue, is told on whatever page
    // the cashier is; it stays a little longer than other messages.
    m_kitchenNotice = container.listen(kitchenPrintNoticeProvider, [this] {
        if (const std::optional<KitchenPrintNotice> &notice =
                m_container.read(kitchenPrintNoticeProvider))
            showSnackbar(this, notice->text, 8000);
    });
    // What the host said of the open orders it could not list (a floor too large to list).
    m_linkNotice = container.listen(hostLinkNoticeProvider, [this] {
        if (const std::optional<HostLinkNotice> &notice = m_container.read(hostLinkNoticeProvider))
            showSnackbar(this, notice->text, 8000);
    });
}

void StationShell::setLocation(const QString &location)
{
    const bool first = m_location.isEmpty();
    m_location = location;
    const StationDestination next = currentDestination(location);
    if (!first && next == m_current)
        return;
    m_current = next;
    m_rail->setCurrent(next);
    if (next == StationDestination::tables && m_hooks.floorStrip)
        m_topBar->setFloorStrip(m_hooks.floorStrip(m_container));
    else
        m_topBar->setFloorStrip(nullptr);
}

} // namespace station
