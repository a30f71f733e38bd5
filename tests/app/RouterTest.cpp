// The router: paths and parameters, the guard by the session's phase, covered pages, error
// pages, page changes, and pages that navigate away from themselves.

#include "station/front/FrontLocations.h"
#include "station/app/router/RouterView.h"
#include "station/app/shell/StationDestination.h"
#include "station/app/StationRoutes.h"
#include "tests/support/TapSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedLayout>
#include <QStyleHints>
#include <QVBoxLayout>

using namespace station;

namespace {

// The steps follow the order of the phases, and the return for a phase comes before the field that
// would end it. So storeRequired holds a merchant but no store, and syncRequired holds merchant,
// store, role and host address but no lastSyncedAt. ready is not tested for: it falls through to
// the last line and gets the staff member too. A new phase needs its return at its own place in
// this order, or the sessions after it would miss a field.
DeviceSession sessionAt(AuthPhase phase)
{
    DeviceSession s;
    if (phase == AuthPhase::merchantRequired)
        return s;
    s.merchant = MerchantAccount{"880001", "示例", "demo", std::nullopt, std::nullopt, std::nullopt};
    if (phase == AuthPhase::storeRequired)
        return s;
    s.store = StoreRef{"880001", "示例店", "880001"};
    if (phase == AuthPhase::hostRequired)
        return s;
    s.role = NodeRole::host;
    s.hostBaseUrl = QStringLiteral("http://127.0.0.1:9316");
    if (phase == AuthPhase::syncRequired)
        return s;
    s.lastSyncedAt = DateTime::local(2026, 12, 1, 9, 30);
    if (phase == AuthPhase::staffRequired)
        return s;
    s.staff = StaffMember{"1001", "880001", "001", "王芳", ""};
    return s;
}

} // namespace

TEST(RouterRedirect, EveryPhaseAndSessionState)
{
    // The stored session is handed to the guard as a function, not as a value, so that the guard
    // decides whether it is read at all. The last check of this test relies on that.
    const auto noStored = [] { return std::optional<DeviceSession>(); };
    const auto storedReady = [] { return std::optional<DeviceSession>(sessionAt(AuthPhase::ready)); };
    struct Row
    {
        const char *name;
        SessionState state;
        std::function<std::optional<DeviceSession>()> stored;
        const char *location;
        std::optional<QString> expected;
    };
    using S = SessionState;
    const auto data = [](AuthPhase p) { return S::data(sessionAt(p)); };
    // In the last column nullopt means "stay here". A station already on the page its phase asks
    // for must get nullopt and not that page again, as the rows "loading stays on boot" and "no
    // merchant on its page" show. The query does not count for this: /auth/staff?x=1 is still the
    // staff page. Rows before ready also show that an auth page further along is no way in: with
    // no store, /auth/staff leads back to /auth/merchant.
    const std::vector<Row> rows = {
        {"loading sends anywhere to boot", S::loading(), noStored, "/sales", "/auth/boot"},
        {"loading stays on boot", S::loading(), noStored, "/auth/boot", std::nullopt},
        {"no merchant", data(AuthPhase::merchantRequired), noStored, "/tables", "/auth/merchant"},
        {"no merchant on its page", data(AuthPhase::merchantRequired), noStored, "/auth/merchant", std::nullopt},
        {"no store", data(AuthPhase::storeRequired), noStored, "/auth/staff", "/auth/merchant"},
        {"no role", data(AuthPhase::hostRequired), noStored, "/auth/merchant", "/auth/host"},
        {"no first sync", data(AuthPhase::syncRequired), noStored, "/auth/host", "/auth/sync"},
        {"no staff", data(AuthPhase::staffRequired), noStored, "/tables/T1/order", "/auth/staff"},
        {"no staff on its page with a query", data(AuthPhase::staffRequired), noStored, "/auth/staff?x=1", std::nullopt},
        {"ready leaves auth", data(AuthPhase::ready), noStored, "/auth/staff", "/tables"},
        {"ready leaves boot", data(AuthPhase::ready), noStored, "/auth/boot", "/tables"},
        {"ready goes anywhere else", data(AuthPhase::ready), noStored, "/sales", std::nullopt},
        {"ready keeps unknown paths for the error page", data(AuthPhase::ready), noStored, "/cashier", std::nullopt},
        {"incomplete session cannot reach an unknown path", data(AuthPhase::staffRequired), noStored, "/cashier",
         "/auth/staff"},
        {"error with a stored ready session", S::error("x"), storedReady, "/auth/boot", "/tables"},
        {"error with nothing stored", S::error("x"), noStored, "/sales", "/auth/merchant"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(redirectForSession(row.state, row.stored, QString::fromLatin1(row.location)), row.expected);
    }

    // Only absence counts: an empty host address is an address.
    DeviceSession emptyHost = sessionAt(AuthPhase::syncRequired);
    // The phase stays syncRequired with an empty address, so the guard sends /auth/host on to
    // /auth/sync. Were empty taken for missing, the station would be held on the host page and the
    // result would be nullopt.
    emptyHost.hostBaseUrl = QString();
    EXPECT_EQ(redirectForSession(S::data(emptyHost), noStored, "/auth/host"), QStringLiteral("/auth/sync"));
    // The stored session is read only on an error without a value.
    bool read = false;
    // The result is dropped on purpose; what counts is the flag that the callback sets. The state
    // carries a value, so the callback must not run and the flag stays false.
    redirectForSession(data(AuthPhase::ready), [&] { read = true; return std::optional<DeviceSession>(); }, "/sales");
    EXPECT_FALSE(read);
}

TEST(RouterTable, DestinationsAndPaths)
{
    // The paths are collected in the order enabledDestinations() gives them and compared as a
    // list, so a changed order fails here just like a missing or an added destination.
    QStringList enabled;
    for (StationDestination d : enabledDestinations())
        enabled << destinationInfo(d).path;
    EXPECT_EQ(enabled, (QStringList{"/tables", "/sales", "/settings"}));
    EXPECT_EQ(destinationText(StationDestination::reports), QStringLiteral("StationDestination.reports"));

    // A location deeper than a destination's own path still belongs to it: /tables/7/checkout
    // counts as tables. A path that belongs to no destination, such as /cashier, falls back to
    // tables as well.
    const std::vector<std::pair<QString, StationDestination>> current = {
        {"/tables", StationDestination::tables},
        {"/tables/7/checkout", StationDestination::tables},
        {"/sales", StationDestination::sales},
        {"/settings", StationDestination::settings},
        {"/cashier", StationDestination::tables},
    };
    for (const auto &[location, expected] : current)
        EXPECT_EQ(currentDestination(location), expected) << location.toStdString();

    // A bare "/" and an empty text both count as no location asked for and start at the merchant
    // login. Anything else is taken as given, with its query.
    EXPECT_EQ(initialRouterLocation(QStringLiteral("/")), QStringLiteral("/auth/merchant"));
    EXPECT_EQ(initialRouterLocation(QString()), QStringLiteral("/auth/merchant"));
    EXPECT_EQ(initialRouterLocation(QStringLiteral("/sales?x=1")), QStringLiteral("/sales?x=1"));
}

TEST(RouterTable, TableIdsAreEncodedAndDecodedAndFromDishesIsExact)
{
    ProviderContainer container;
    // The station's real routes with an empty guard: the paths can be matched here without a
    // session in some phase behind them.
    Router router(stationRoutes(container), {}, QStringLiteral("/tables"));
    // Characters that would break a path if they went in raw: the slash would start a new segment,
    // the question mark the query, the hash a fragment, and the percent sign would read as an
    // escape. The id has to come back from the match unchanged.
    const QString odd = QStringLiteral("A 1/二?#%");
    const auto m = router.match(QStringLiteral("/tables/") + encodeRouteParam(odd) + QStringLiteral("/dishes"));
    ASSERT_TRUE(m);
    EXPECT_EQ(m->route->pattern, QStringLiteral("/tables/:tableId/dishes"));
    EXPECT_EQ(m->param(QStringLiteral("tableId")), odd);
    // The floor's own locations encode the id the same way.
    const auto fromFloor = router.match(tableOrderLocation(odd, true));
    ASSERT_TRUE(fromFloor);
    EXPECT_EQ(fromFloor->param(QStringLiteral("tableId")), odd);
    EXPECT_EQ(fromFloor->queryValue(QStringLiteral("from")), QStringLiteral("dishes"));

    // The value is compared as it stands, so "Dishes" with a capital, an empty value and a missing
    // one are all not "dishes". Another parameter ahead of it does not hide it.
    const std::vector<std::pair<const char *, bool>> from = {
        {"/tables/T1/order?from=dishes", true},  {"/tables/T1/order?from=Dishes", false},
        {"/tables/T1/order?from=", false},       {"/tables/T1/order", false},
        {"/tables/T1/order?x=1&from=dishes", true},
    };
    for (const auto &[location, expected] : from) {
        const auto match = router.match(QString::fromLatin1(location));
        ASSERT_TRUE(match) << location;
        EXPECT_EQ(match->queryValue(QStringLiteral("from")) == QStringLiteral("dishes"), expected) << location;
        EXPECT_EQ(match->param(QStringLiteral("tableId")), QStringLiteral("T1"));
    }

    // Paths that must find no route. "/tables/x" has an id but no page after it, and
    // "/tables//order" has an empty segment, which does not pass for a table id.
    for (const char *none : {"/cashier", "/reservations", "/customers", "/inventory", "/reports", "/tables/x",
                             "/tables//order", "/nowhere"})
        EXPECT_FALSE(router.match(QString::fromLatin1(none))) << none;
}

namespace {

// A small table for the engine itself: pages that count how often they are built.
struct EngineFixture
{
    // The guard reads these two at the moment it runs, so a test can change them after the router
    // is built. An empty redirectFrom means that the redirect holds for whatever location is asked
    // for.
    std::optional<QString> redirectTarget;
    QString redirectFrom;
    int built = 0;
    std::unique_ptr<Router> router;
    std::unique_ptr<RouterView> view;

    class Shell : public ShellFrame
    {
    public:
        Shell() : m_stack(new QStackedLayout(this)) { setObjectName(QStringLiteral("testShell")); }
        void setLocation(const QString &l) override { location = l; }
        QStackedLayout *pageStack() override { return m_stack; }
        QString location;

    private:
        QStackedLayout *m_stack;
    };

    EngineFixture()
    {
        // Makes the builder for one named page. The name is copied into the builder, but the
        // fixture is captured by its address, so the fixture must stay where it is for as long as
        // the router holds the routes.
        const auto page = [this](const QString &name) {
            return [this, name](const RouteMatch &m) -> QWidget * {
                ++built;
                auto *w = new QWidget;
                w->setObjectName(name);
                // Keeps the matched location on the widget, so that a test can tell which match
                // built the page. It is the encoded form: the id "7/8" shows up as /item/7%2F8.
                w->setProperty("location", m.location);
                auto *layout = new QVBoxLayout(w);
                auto *field = new QLineEdit(w);
                field->setObjectName(QStringLiteral("field"));
                layout->addWidget(field);
                auto *leave = new QPushButton(w);
                leave->setObjectName(QStringLiteral("leaveButton"));
                layout->addWidget(leave);
                return w;
            };
        };
        // The second value decides whether a page is shown inside the shell: going to /one brings
        // the shell up, and going on to /auth/b takes it away. The order of the routes plays no
        // part here, as no two patterns match the same path.
        std::vector<RouteDef> routes = {
            {"/auth/a", false, PageTransition::standard, page("authA")},
            {"/auth/b", false, PageTransition::standard, page("authB")},
            {"/one", true, PageTransition::none, page("one")},
            {"/two", true, PageTransition::none, page("two")},
            {"/item/:id", true, PageTransition::none, page("item")},
        };
        router = std::make_unique<Router>(
            routes,
            [this](const QString &location) -> std::optional<QString> {
                // With redirectFrom empty the target is also returned for the target itself, so
                // /auth/b is answered with /auth/b. The refresh test needs the router to take that
                // as settled and not as one more hop.
                if (redirectTarget && (redirectFrom.isEmpty() || location == redirectFrom))
                    return redirectTarget;
                return std::nullopt;
            },
            QStringLiteral("/auth/a"));
        RouterView::Frames frames;
        // Adding the page to the layout makes it a child of the frame, so whoever deletes the
        // frame deletes the page along with it.
        frames.topLevel = [](QWidget *p) {
            auto *frame = new QWidget;
            frame->setObjectName(QStringLiteral("frame"));
            auto *l = new QVBoxLayout(frame);
            l->addWidget(p);
            return frame;
        };
        frames.shell = [] { return new Shell; };
        view = std::make_unique<RouterView>(*router, frames);
        // A real size and a shown view are needed for the tap test: it works with the positions of
        // buttons inside the window, which come from the laid-out pages.
        view->resize(800, 600);
        view->show();
    }
    ~EngineFixture()
    {
        // The view was built on a reference to the router, so it has to go first.
        view.reset();
        router.reset();
    }
};

} // namespace

TEST(RouterEngine, ShellPagesChangeWithoutTransitionAndTheShellStays)
{
    EngineFixture f;
    EXPECT_EQ(f.view->currentPage()->objectName(), QStringLiteral("authA"));
    f.router->go(QStringLiteral("/one"));
    EXPECT_TRUE(f.view->lastChangeAnimated()); // auth → shell: the standard transition
    // A guarded pointer, because the end of the test waits for the shell's deletion: it turns null
    // by itself once the object is gone, where a plain pointer would be left dangling.
    QPointer<ShellFrame> shell = f.view->shell();
    ASSERT_TRUE(shell);
    EXPECT_EQ(static_cast<EngineFixture::Shell *>(shell.data())->location, QStringLiteral("/one"));

    f.router->go(QStringLiteral("/two"));
    EXPECT_FALSE(f.view->lastChangeAnimated());
    // The same object and not merely an equal one: going from /one to /two keeps the shell and
    // swaps the page inside it.
    EXPECT_EQ(f.view->shell(), shell.data());
    EXPECT_EQ(f.view->currentPage()->objectName(), QStringLiteral("two"));

    // Leaving the shell for a top-level page: the shell goes (later, not inside this call).
    f.router->go(QStringLiteral("/auth/b"));
    EXPECT_TRUE(f.view->lastChangeAnimated());
    EXPECT_EQ(f.view->shell(), nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return shell.isNull(); }));
}

TEST(RouterEngine, CoveredPagesKeepTheirStateAndGoingToTheSameLocationKeepsThePage)
{
    EngineFixture f;
    f.router->go(QStringLiteral("/one"));
    QPointer<QWidget> first = f.view->currentPage();
    first->findChild<QLineEdit *>(QStringLiteral("field"))->setText(QStringLiteral("kept"));
    // The counter tells a kept page from one that was rebuilt: going to /one while on /one must
    // not run the builder again.
    const int builtBefore = f.built;
    f.router->go(QStringLiteral("/one"));
    EXPECT_EQ(f.view->currentPage(), first.data());
    EXPECT_EQ(f.built, builtBefore);

    f.router->push(QStringLiteral("/item/") + encodeRouteParam(QStringLiteral("7/8")));
    EXPECT_EQ(f.view->currentPage()->property("location").toString(), QStringLiteral("/item/7%2F8"));
    // Whatever was handed over for deletion is gone by now.
    QCoreApplication::processEvents();
    // Sent by hand because processEvents() alone does not carry out a deleteLater() that was
    // posted outside a running event loop. Without this line a covered page wrongly handed over
    // for deletion would still look alive in the check below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(first);
    f.router->pop();
    EXPECT_EQ(f.view->currentPage(), first.data());
    EXPECT_EQ(first->findChild<QLineEdit *>(QStringLiteral("field"))->text(), QStringLiteral("kept"));

    // go replaces the stack: the old page starts afresh next time.
    f.router->go(QStringLiteral("/two"));
    f.router->go(QStringLiteral("/one"));
    // By now the guarded pointer holds either the old page, still waiting for its deletion, or
    // null. The current page must differ from both, and its empty field shows that "kept" was not
    // carried over.
    EXPECT_NE(f.view->currentPage(), first.data());
    EXPECT_TRUE(f.view->currentPage()->findChild<QLineEdit *>(QStringLiteral("field"))->text().isEmpty());
}

TEST(RouterEngine, UnknownPathsShowTheErrorPageAndRefreshRerunsTheGuard)
{
    EngineFixture f;
    f.router->go(QStringLiteral("/cashier"));
    ASSERT_NE(f.view->currentPage(), nullptr);
    EXPECT_EQ(f.view->currentPage()->objectName(), QStringLiteral("routerErrorPage"));
    auto *detail = f.view->currentPage()->findChild<QLabel *>(QStringLiteral("routerErrorDetail"));
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->text(), QStringLiteral("/cashier"));
    // The path comes from outside the program. As plain text, markup in it is shown as typed and
    // not rendered.
    EXPECT_EQ(detail->textFormat(), Qt::PlainText);

    f.router->go(QStringLiteral("/one"));
    f.redirectTarget = QStringLiteral("/auth/b");
    EXPECT_EQ(f.router->location(), QStringLiteral("/one")); // nothing moves until a refresh
    f.router->bumpRefresh();
    EXPECT_EQ(f.router->refreshCounter(), 1);
    EXPECT_EQ(f.router->location(), QStringLiteral("/auth/b"));
    EXPECT_EQ(f.view->currentPage()->objectName(), QStringLiteral("authB"));

    // A guard that never settles ends on the error page instead of looping.
    int hop = 0;
    // The guard answers /x1, /x2, /x3 and so on, so no location ever comes up twice. Looking out
    // for a repeated location would not stop it; the router needs a limit on the hops. The guard
    // already runs in the constructor, so the error can be read right away.
    Router looping({}, [&hop](const QString &) { return std::optional<QString>(QStringLiteral("/x%1").arg(++hop)); },
                   QStringLiteral("/start"));
    EXPECT_FALSE(looping.top().error.isEmpty());
}

TEST(RouterEngine, APageThatNavigatesAwayInItsOwnSlotLivesUntilTheSlotEnds)
{
    EngineFixture f;
    f.router->go(QStringLiteral("/one"));
    QPointer<QWidget> page = f.view->currentPage();
    auto *leave = page->findChild<QPushButton *>(QStringLiteral("leaveButton"));
    bool aliveAfterNavigation = false;
    // The navigation happens inside the button's own click. If the router deleted the page at
    // once, the button would be destroyed while it is still sending its signal, and the next line
    // would read freed memory. The page must therefore outlive the slot and go later from the
    // event loop.
    QObject::connect(leave, &QPushButton::clicked, leave, [&, leave] {
        f.router->go(QStringLiteral("/auth/b"));
        // Still here, and still usable, inside its own slot.
        aliveAfterNavigation = !page.isNull() && leave->objectName() == QStringLiteral("leaveButton");
    });
    leave->click();
    EXPECT_TRUE(aliveAfterNavigation);
    ASSERT_TRUE(test::waitUntil([&] { return page.isNull(); }));
}

TEST(RouterEngine, ATapThatChangedThePageDoesNotActOnTheNextOne)
{
    // The pages' intervals run on the test's time: they are over when the test lets them pass.
    test::FreshPageTime freshPages;
    EngineFixture f;
    f.router->go(QStringLiteral("/one"));
    // Without this the interval of "/one" would still be running and the first tap of the double
    // tap below would be refused.
    freshPages.pass();
    // Each page's button sits where the last one was: "/one" leads to "/two" inside the shell,
    // "/two" leads to the top-level "/auth/b".
    const auto wire = [&f](const char *from, const char *to) {
        // Checks that the expected page is up before wiring it. The lambda keeps the bare pointer
        // in "to", which is fine for string literals, as they last as long as the program.
        QWidget *page = f.view->currentPage();
        EXPECT_EQ(page->objectName(), QString::fromLatin1(from));
        auto *leave = page->findChild<QPushButton *>(QStringLiteral("leaveButton"));
        QObject::connect(leave, &QPushButton::clicked, leave, [&f, to] { f.router->go(QString::fromLatin1(to)); });
        return leave;
    };
    QPushButton *leaveOne = wire("one", "/two");
    const QPoint at = test::centreInWindow(leaveOne);

    // A double tap: the first tap changes the page, the second lands on the new page's button.
    test::doubleTapAt(f.view.get(), at);
    QWidget *two = f.view->currentPage();
    ASSERT_EQ(two->objectName(), QStringLiteral("two"));
    QPushButton *leaveTwo = wire("two", "/auth/b");
    QSignalSpy clickedTwo(leaveTwo, &QPushButton::clicked);
    // Guards the count below: if the new button sat somewhere else, zero clicks would only mean
    // that the tap had missed it.
    ASSERT_EQ(test::centreInWindow(leaveTwo), at);
    test::tapAt(f.view.get(), at, true);
    EXPECT_EQ(clickedTwo.count(), 0);
    EXPECT_EQ(f.view->currentPage(), two);

    // Once the interval is over, a tap on the new page acts.
    freshPages.pass();
    test::tapAt(f.view.get(), at);
    EXPECT_EQ(clickedTwo.count(), 1);
    EXPECT_EQ(f.view->currentPage()->objectName(), QStringLiteral("authB"));

    // The same for a new top-level page; a press it refused also takes its release along.
    auto *leaveB = f.view->currentPage()->findChild<QPushButton *>(QStringLiteral("leaveButton"));
    QSignalSpy clickedB(leaveB, &QPushButton::clicked);
    // The press comes while the page's interval is still running and the release after it is over.
    // The button was never pressed down, so the late release must not count as a click. The full
    // tap that follows does, which brings the count to 1.
    test::sendMouse(f.view.get(), test::centreInWindow(leaveB), QEvent::MouseButtonPress);
    EXPECT_FALSE(leaveB->isDown());
    freshPages.pass();
    test::sendMouse(f.view.get(), test::centreInWindow(leaveB), QEvent::MouseButtonRelease);
    EXPECT_EQ(clickedB.count(), 0);
    test::tapAt(f.view.get(), test::centreInWindow(leaveB));
    EXPECT_EQ(clickedB.count(), 1);
}
