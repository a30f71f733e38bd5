#pragma once

// The station on screen as a cashier finds it: signed in against the local back office as its
// store's host on 127.0.0.1, its store downloaded, a staff member in, the floor shown in a window.

#include "StationFixture.h"

#include "station/account/SessionNotifier.h"
#include "station/account/StoreSync.h"
#include "station/app/StationApp.h"
#include "station/app/StationRoutes.h"
#include "station/app/window/WidgetWindowController.h"
#include "station/hostlink/HostLinkClient.h"
#include "station/hostlink/HostLinkDownNotifier.h"
#include "station/hostlink/HostLinkReconnector.h"
#include "station/hostlink/HostLinkProvider.h"
#include "station/widgets/StationTheme.h"
#include "tests/support/TapSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QStyleHints>
#include <QTest>
#include <QWindow>
#include <QVBoxLayout>

namespace station::test {

template <class W = QWidget> W *shown(QWidget *root, const QString &name)
{
    for (W *w : root->findChildren<W *>(name))
        if (w->isVisible())
            return w;
    return nullptr;
}

class ReadyStation : public ::testing::Test
{
protected:
    void SetUp() override
    {
        applyStationTheme(*qApp, buildStationTheme());
        ProviderContainer &c = fixture.start();
        ASSERT_TRUE(waitUntil([&] { return !c.read(sessionProvider).isLoading(); }));
        SessionNotifier &session = c.notifier(sessionProvider);
        ASSERT_EQ(runWithin(session.merchantLoginFlow(QString::fromLatin1(kDemoAccount),
                                                      QString::fromLatin1(kDemoPassword))),
                  "");
        ASSERT_EQ(
            runWithin(syncStoreData(c, session.storeSyncHooks(), [](double, const QString &) {})),
            "");
        session.staffLogin(QStringLiteral("002"), QStringLiteral("2222"));
        showStation();
    }

    // The station stopped and started again over the same folders and database: the merchant
    // is back from the device session, the same staff member signs in again.
    void restart()
    {
        window.reset();
        router = nullptr;
        ProviderContainer &c = fixture.start();
        ASSERT_TRUE(waitUntil([&] { return !c.read(sessionProvider).isLoading(); }));
        c.notifier(sessionProvider).staffLogin(QStringLiteral("002"), QStringLiteral("2222"));
        showStation();
    }

    // The signed-in station in its window, at its floor, its link to the host up.
    void showStation()
    {
        ProviderContainer &c = *fixture.container;
        window = std::make_unique<QWidget>();
        auto *controller = new WidgetWindowController(window.get());
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new StationApp(c, controller, window.get()));
        window->resize(1366, 768);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        router = c.read(routerProvider).get();
        ASSERT_TRUE(waitUntil([&] { return router->location() == QStringLiteral("/tables"); }));
        // The floor as the host holds it, before a test lays tickets of its own over it.
        ASSERT_TRUE(waitUntil([&] {
            const std::shared_ptr<HostLinkClient> link = c.read(hostLinkProvider);
            return link && link->isConnected() && !c.read(hostLinkDownProvider);
        }));
        runPendingEvents();
    }

    ProviderContainer &c() { return *fixture.container; }
    // The window at a size once the window system has given it and its content is laid out at
    // it: at once offscreen, after the window manager's answer on an X server (an answer to an
    // earlier size arriving late would take the window back to that one).
    void resizeTo(QSize size)
    {
        window->resize(size);
        QWidget *content = window->layout()->itemAt(0)->widget();
        EXPECT_TRUE(waitUntil([&] {
            return window->windowHandle()->geometry().size() == size && content->size() == size;
        })) << size.width();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
    static int interval() { return QGuiApplication::styleHints()->mouseDoubleClickInterval(); }
    // Waits until the page is up and settled.
    QWidget *settledPage(const char *name)
    {
        QWidget *page = nullptr;
        EXPECT_TRUE(
            waitUntil([&] { return (page = shown(window.get(), QString::fromLatin1(name))); }));
        settle();
        return page;
    }

    // What the last step showed, settled: the page before it faded out, what was posted run,
    // and its first interval let pass on the test's time.
    void settle()
    {
        EXPECT_TRUE(waitUntil([&] {
            return window->findChild<QWidget *>(QStringLiteral("pageFadeOverlay")) == nullptr;
        }));
        runPendingEvents();
        freshPages.pass();
    }

    // First: every page of the station is fresh on the test's time.
    FreshPageTime freshPages;
    StationFixture fixture;
    std::unique_ptr<QWidget> window;
    Router *router = nullptr;
};

} // namespace station::test
