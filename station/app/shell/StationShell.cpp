#include "station/app/shell/StationShell.h"

#include "station/app/AppLogging.h"
#include "station/app/shell/StationNavRail.h"
#include "station/app/shell/StationTopBar.h"
#include "station/account/PushLogPoller.h"
#include "station/account/SessionNotifier.h"
#include "station/core/Errors.h"
#include "station/front/ui/JournalNoticeView.h"
#include "station/hostlink/HostLinkNotice.h"
#include "station/printing/KitchenPrintNotice.h"
#include "station/printing/ui/UnprintedTablesDialog.h"
#include "station/widgets/Snackbar.h"

#include <QLoggingCategory>
#include <QHBoxLayout>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace station {

namespace {

// A notice of the station's own, not the answer to a tap: it waits its turn and stays a little
// longer than other messages.
SnackbarMessage shellNotice(const QString &text)
{
    SnackbarMessage message;
    message.text = text;
    message.shownFor = std::chrono::milliseconds(8000);
    message.turn = SnackbarTurn::inTurn;
    return message;
}

} // namespace

void logoutStaffFromChip(ProviderContainer &container)
{
    try {
        container.notifier(sessionProvider).clearSessionStaff();
    } catch (const std::exception &e) {
        // The chip has no place to show it; the staff member simply stays logged in.
        qCWarning(lcApp).noquote()
            << "staff switch failed:" << QString::fromStdString(errorText(e));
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
    // the cashier is, and stays its time when the cashier signs out.
    const auto showNotice = [this] {
        if (const std::optional<KitchenPrintNotice> notice =
                m_container.notifier(kitchenPrintNoticeProvider).takeUnshown())
            showSnackbar(this, shellNotice(notice->text));
    };
    m_kitchenNotice = container.listen(kitchenPrintNoticeProvider, showNotice);
    // One told before this shell was made (at start, before the cashier signed in) is shown once
    // the shell is in its window.
    QTimer::singleShot(0, this, showNotice);
    m_unprintedNotice =
        container.listen(unprintedTablesProvider, [this] { tellUnprintedTables(); });
    QTimer::singleShot(0, this, [this] { tellUnprintedTables(); });
    // Back-office changes that stopped arriving are told once for each run of failed pulls,
    // here as on the settings' push sync row, which keeps saying it.
    m_pushNotice = container.listen(pushLogPollerProvider, [this] { tellPushFailures(); });
    tellPushFailures();
    // Settles and voids the journal finished or dropped after their answer was lost.
    new JournalNoticeView(container, this);
    // What the host said of the open orders it could not list (a floor too large to list).
    m_linkNotice = container.listen(hostLinkNoticeProvider, [this] {
        if (const std::optional<HostLinkNotice> &notice = m_container.read(hostLinkNoticeProvider))
            showSnackbar(this, shellNotice(notice->text));
    });
}

void StationShell::tellPushFailures()
{
    const PushLogPullState &state = m_container.read(pushLogPollerProvider);
    if (state.failedPulls == 0) {
        m_pushFailureTold = false;
        return;
    }
    const QString notice = pushFailureNotice(state);
    if (m_pushFailureTold || notice.isEmpty())
        return;
    m_pushFailureTold = true;
    // Told again by the next shell while the failures go on: it goes with this one.
    SnackbarMessage message = shellNotice(notice);
    message.sender = this;
    showSnackbar(this, std::move(message));
}

StationShell::~StationShell()
{
    // Closed when this shell has gone, the dialog must not call back into what is left of it;
    // the tables stay told, for the next shell.
    if (m_unprintedDialog)
        m_unprintedDialog->disconnect(this);
}

void StationShell::tellUnprintedTables()
{
    const QStringList &tables = m_container.read(unprintedTablesProvider);
    if (tables.isEmpty() || m_unprintedDialog)
        return;
    auto *dialog = new UnprintedTablesDialog(this, tables);
    m_unprintedDialog = dialog;
    connect(dialog, &QDialog::finished, this, [this](int result) {
        m_unprintedDialog = nullptr;
        if (result == QDialog::Accepted) {
            m_container.notifier(unprintedTablesProvider).dismiss();
            return;
        }
        // Put aside by a press beside it or Escape: it comes back, as nothing has been seen to.
        QTimer::singleShot(0, this, [this] { tellUnprintedTables(); });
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
