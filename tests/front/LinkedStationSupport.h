#pragma once

// The store's host on 127.0.0.1 with its own database, and stations linked to it through the
// real gateway, each with its own client database and container.

#include "FrontTestSupport.h"

#include "station/core/Catalog.h"
#include "station/front/ui/FloorScreen.h"
#include "station/front/ui/FloorTableView.h"
#include "station/front/FrontNavigation.h"
#include "station/front/JournalResolver.h"
#include "station/front/ui/JournalNoticeView.h"
#include "station/hostlink/HostActionServer.h"
#include "station/hostlink/HostActionService.h"
#include "station/hostlink/HostBaseUrlNotifier.h"
#include "station/hostlink/HostLinkKeyNotifier.h"
#include "station/hostlink/HostLinkOptionsProvider.h"
#include "station/hostlink/HostLinkStoreIdNotifier.h"
#include "station/hostlink/HostPushListener.h"
#include "tests/support/LinkRelay.h"

#include <QStackedLayout>
#include <QVBoxLayout>

#include <map>
#include <string>

namespace station::test {

// Table ids as the store data gives them: integer texts, which the host keeps as they are.
inline const QString kT1 = QStringLiteral("101");

inline FloorSnapshot numericFloor()
{
    FloorSnapshot floor;
    floor.areas = {{QStringLiteral("1"), QStringLiteral("大厅")},
                   {QStringLiteral("2"), QStringLiteral("包间")}};
    for (int i = 0; i < 8; ++i)
        floor.tables.push_back(
            {QString::number(101 + i), QStringLiteral("1"), QStringLiteral("A%1").arg(i + 1), 4});
    floor.tables.push_back({QStringLiteral("201"), QStringLiteral("2"), QStringLiteral("V1"), 10});
    return floor;
}

// The store's host on 127.0.0.1: its own database, and a server that can stop and start again
// on the same port.
class LoopbackHost
{
public:
    LoopbackHost()
    {
        AppPaths::overrideDirs(m_dir.filePath("support"), m_dir.filePath("config"));
        database = openDatabases(VavAreDatabaseRole::host);
        AppPaths::clearOverride();
        service = std::make_shared<HostActionService>(std::make_shared<PosRepository>(database));
        start(0);
    }
    ~LoopbackHost()
    {
        server.reset();
        service.reset();
        closePosDatabase(*database);
    }
    void start(int port)
    {
        HostServerOptions options;
        options.bindHost = QHostAddress::LocalHost;
        options.preferredPort = port;
        options.portAttempts = 1;
        server = std::make_unique<HostActionServer>(
            [](OrderPlacedEvent) -> QCoro::Task<void> { co_return; }, QStringLiteral("7"),
            QStringLiteral("测试店"), service, kFrontUser, testStoreKey(), options);
        server->bindHostServer();
        this->port = server->boundPort();
    }
    void stop() { server.reset(); }
    int lineCount()
    {
        Statement q = posDbHandle(*database).prepare("SELECT COUNT(*) FROM pendingOrderItem");
        q.step();
        return static_cast<int>(*q.int64At(0));
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(port); }

    QTemporaryDir m_dir;
    PosDatabasePtr database;
    std::shared_ptr<HostActionService> service;
    std::unique_ptr<HostActionServer> server;
    int port = 0;
};

inline HostLinkOptions quickLink()
{
    HostLinkOptions options;
    options.connectTimeout = std::chrono::milliseconds(1000);
    options.replyTimeout = std::chrono::milliseconds(2000);
    return options;
}

inline MenuProduct dish(const char *id, const char *name, std::int64_t cents, const char *category)
{
    MenuProduct p;
    p.id = QString::fromUtf8(id);
    p.name = QString::fromUtf8(name);
    p.priceCents = cents;
    p.categoryId = QString::fromUtf8(category);
    return p;
}

// quickLink, and a journal that looks at its open rows again only at a start or a hello unless
// the test sets an interval of its own: nothing finishes a row on its own while a test looks at it.
inline std::vector<ProviderOverride> withQuickLink(std::vector<ProviderOverride> extra)
{
    // First: a test's own overrides come later and win.
    extra.insert(extra.begin(),
                 {hostLinkOptionsProvider.overrideWithValue(quickLink()),
                  journalResolveIntervalProvider.overrideWithValue(std::chrono::hours(24))});
    return extra;
}

// quickLink, and a lost link tried again within a fraction of a second.
inline HostLinkOptions quickComeback()
{
    HostLinkOptions options = quickLink();
    options.reconnectFirstPause = std::chrono::milliseconds(200);
    options.reconnectLongestPause = std::chrono::milliseconds(800);
    return options;
}

// A station on the link: its own client database and container, the real gateway.
struct LinkedStation
{
    explicit LinkedStation(const LoopbackHost &host, QString folder = {})
        : LinkedStation(host.url(), std::move(folder))
    {
    }
    // A station reaching the host at the given address (a relay in front of it, say), with its
    // client database in the folder (a fresh one when empty).
    // `extra` overrides more providers (the journal's interval, say).
    explicit LinkedStation(const QString &hostUrl, QString folder = {},
                           std::vector<ProviderOverride> extra = {})
        : fixture(nullptr, std::move(folder), withQuickLink(std::move(extra)))
    {
        // The host stamps its open orders with its own clock; the stations keep the same time.
        fixture.clock->set(SystemClock().now());
        ProviderContainer &c = container();
        c.notifier(hostLinkStoreIdProvider).set(QStringLiteral("7"));
        c.notifier(hostLinkKeyProvider).set(testStoreKey());
        c.notifier(hostBaseUrlProvider).set(hostUrl);
        c.notifier(floorOverlayProvider).setFloorSnapshot(numericFloor());
        c.notifier(categoriesProvider)
            .setMenuCategories({{QStringLiteral("c1"), QStringLiteral("热菜")},
                                {QStringLiteral("c2"), QStringLiteral("主食")}});
        c.notifier(productsProvider)
            .setMenuProducts({dish("11", "宫保鸡丁", 1250, "c1"),
                              dish("12", "鱼香肉丝", 1180, "c1"), dish("13", "麻婆豆腐", 900, "c1"),
                              dish("21", "米饭", 200, "c2")});
        pushes = c.listen(hostPushListenerProvider, [] {});
        navigation.push = [this](const QString &l) {
            visited.push_back(QStringLiteral("push ") + l);
        };
        navigation.pop = [this] { visited.push_back(QStringLiteral("pop")); };
        navigation.replace = [this](const QString &l) {
            visited.push_back(QStringLiteral("replace ") + l);
        };
        navigation.go = [this](const QString &l) { visited.push_back(QStringLiteral("go ") + l); };
    }
    ProviderContainer &container() { return *fixture.container; }
    std::optional<OpenTableOrder> ticket() { return container().read(tableTicketProvider(kT1)); }
    std::optional<FloorTable> floorTable(FloorScreen &floor)
    {
        for (const FloorTable &t : floor.tableView()->tables()) {
            if (t.id == kT1)
                return t;
        }
        return std::nullopt;
    }

    StationFixture fixture;
    Subscription pushes;
    FrontNavigation navigation;
    std::vector<QString> visited;
};

// The window as the shell holds it, at the smallest size: the top bar where messages go, the
// pages under it, and the journal's notices.
struct ShellWindow
{
    explicit ShellWindow(ProviderContainer &c)
    {
        auto *column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        auto *topBar = new QWidget(&window);
        topBar->setObjectName(QStringLiteral("stationTopBar"));
        topBar->setFixedHeight(56);
        column->addWidget(topBar);
        pages = new QStackedLayout;
        column->addLayout(pages, 1);
        new JournalNoticeView(c, &window);
        window.resize(1024, 640);
    }
    // Made with the window as its parent.
    void add(const std::string &name, QWidget *page)
    {
        pages->addWidget(page);
        shown.emplace(name, page);
    }
    void showPage(const std::string &name)
    {
        window.show();
        pages->setCurrentWidget(shown.at(name));
    }

    QWidget window;
    QStackedLayout *pages;
    std::map<std::string, QWidget *> shown;
};

} // namespace station::test
