#pragma once

// The frame of every working page: the top bar over a row of the navigation rail and the page.

#include "station/app/router/RouterView.h"
#include "station/app/shell/StationDestination.h"
#include "station/core/Providers.h"

#include <functional>

#include <QPointer>

class QStackedLayout;

namespace station {

class StationNavRail;
class StationTopBar;
class WindowController;

class StationShell : public ShellFrame
{
    Q_OBJECT

public:
    struct Hooks
    {
        std::function<void(const QString &location)> navigate;
        // The floor totals strip shown in the top bar on the tables destination; none leaves it out.
        std::function<QWidget *(ProviderContainer &)> floorStrip;
    };

    StationShell(ProviderContainer &container, WindowController *window, Hooks hooks, QWidget *parent = nullptr);
    // The dialog of the tables left unprinted closes with the shell, which then hears nothing of
    // it.
    ~StationShell() override;

    void setLocation(const QString &location) override;
    QStackedLayout *pageStack() override { return m_pages; }

    const QString &location() const { return m_location; }
    StationDestination current() const { return m_current; }
    StationTopBar *topBar() const { return m_topBar; }
    StationNavRail *navRail() const { return m_rail; }

private:
    void tellPushFailures();
    // Opens the tables left unprinted while there are any and none is open; they stay until the
    // cashier presses "知道了".
    void tellUnprintedTables();

    ProviderContainer &m_container;
    Hooks m_hooks;
    QString m_location;
    StationDestination m_current = StationDestination::tables;
    StationTopBar *m_topBar;
    StationNavRail *m_rail;
    QStackedLayout *m_pages;
    Subscription m_kitchenNotice;
    Subscription m_pushNotice;
    bool m_pushFailureTold = false; // of the failures in a row now running
    Subscription m_linkNotice;
    Subscription m_unprintedNotice;
    QPointer<QWidget> m_unprintedDialog;
};

// The staff chip's confirm action: the session loses its staff member.
void logoutStaffFromChip(ProviderContainer &container);

} // namespace station
