// The station role against a real host: a second station in the same test runs its host server
// on 127.0.0.1, and this station probes it, becomes its client and goes back to being a host.
// Fake peers on loopback stand for services on the port that are not our host.

#include "StationFixture.h"

#include "station/hostlink/ui/StationRoleScreen.h"
#include "station/app/StationRoutes.h"
#include "station/widgets/SettingSwitch.h"
#include "station/account/SessionNotifier.h"
#include "station/account/HostJoinNotifier.h"
#include "station/account/StationRole.h"
#include "station/session/DeviceSessionStore.h"
#include "station/account/ui/HostStartScreen.h"
#include "station/core/DatabaseProviders.h"
#include "station/hostlink/FrameCodec.h"
#include "station/hostlink/HostLinkAuth.h"
#include "station/hostlink/HostBaseUrlNotifier.h"
#include "station/hostlink/HostLinkOptionsProvider.h"
#include "station/hostlink/HostLinkProvider.h"
#include "station/hostlink/HostProbe.h"
#include "tests/support/FilePermissionsBind.h"
#include "tests/support/LinkRelay.h"
#include "tests/support/ReconnectingStranger.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <functional>
#include <memory>
#include <regex>

using namespace station;
using namespace station::test;

namespace {

constexpr std::chrono::milliseconds kProbeTimeout{400};

// The merchant as its sign-in leaves it: with the store key of its password.
MerchantAccount demoMerchant(const QString &password = QString::fromLatin1(kDemoPassword))
{
    MerchantAccount merchant{"880001", "示例川菜馆", kDemoAccount, password, "tok-a", "tok-r"};
    merchant.linkKey = storeKeyText(deriveStoreKey(password, merchant.id));
    return merchant;
}

DeviceSession storeSession(const QString &storeId = QStringLiteral("880001"))
{
    static const MerchantAccount merchant = demoMerchant();
    DeviceSession session;
    session.merchant = merchant;
    session.store = StoreRef{storeId, "示例川菜馆", "880001"};
    return session;
}

// The same store's host under a merchant password that this station does not know: a host of
// another store, or this store's after its password changed.
DeviceSession otherKeySession()
{
    DeviceSession session = storeSession();
    session.merchant = demoMerchant(QStringLiteral("another-password"));
    return session;
}

// One station of the store: its own folders, client database and host port. Its host database
// is opened in its own folder, so two stations in one test never share a file.
struct Station
{
    StationFixture f;
    int portAttempts = 1;
    // The host this station joins when the merchant signs in.
    std::optional<QString> joinHost;

    ProviderContainer &start()
    {
        const int port = f.hostPort;
        const int attempts = portAttempts;
        HostLinkOptions link;
        link.connectTimeout = kProbeTimeout;
        link.replyTimeout = std::chrono::seconds(2);
        f.container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            joinHostAddressProvider.overrideWithValue(joinHost),
            // Tries to join again at once: the test waits for what a try ends in.
            hostJoinProvider.overrideWith([](Ref &ref) {
                return std::make_shared<HostJoinNotifier>(ref, std::chrono::milliseconds(10));
            }),
            sharedPreferencesProvider.overrideWithValue(f.prefs),
            posDatabaseProvider.overrideWithValue(f.database),
            cloudSettingsProvider.overrideWithValue(
                CloudSettings{f.cloud->baseUrl(), QString::fromLatin1(kTestApiKey)}),
            hostLinkOptionsProvider.overrideWithValue(link),
            hostServiceProvider.overrideWith([port, attempts](Ref &ref) {
                auto service = std::make_shared<HostService>();
                service->serverOptions.bindHost = QHostAddress::LocalHost;
                service->serverOptions.preferredPort = port;
                service->serverOptions.portAttempts = attempts;
                service->restartPause = std::chrono::milliseconds(10);
                std::weak_ptr<HostService> weak = service;
                ref.onDispose([weak] {
                    if (auto s = weak.lock())
                        s->stopHostService();
                });
                return service;
            }),
        });
        ProviderContainer &c = *f.container;
        EXPECT_TRUE(waitUntil([&] { return !c.read(sessionProvider).isLoading(); }));
        return c;
    }

    void useFolders()
    {
        AppPaths::overrideDirs(f.dir.filePath(QStringLiteral("data")),
                               f.dir.filePath(QStringLiteral("config")));
    }

    // The store's host on this station's port.
    void startAsHost(const DeviceSession &session = storeSession())
    {
        useFolders();
        ProviderContainer &c = *f.container;
        c.notifier(sessionProvider).setSession(session);
        ASSERT_EQ(runWithin(startHostForSession(c)), "");
        ASSERT_TRUE(c.read(hostServiceProvider).running);
    }

    ProviderContainer &c() { return *f.container; }
    DeviceSession session() { return c().notifier(sessionProvider).currentSession(); }
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(f.hostPort); }
    QString localUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(f.hostPort); }
};

// The first frame of a host of ours, which these fakes copy.
Json challenge()
{
    return Json{{"command", kHostChallengeCommand}, {"nonce", newLinkNonce().toStdString()}};
}

// A service on loopback that is not a host of ours: it answers each frame with what reply makes
// of it, or stays silent when that is null.
class FakePeer
{
public:
    explicit FakePeer(std::function<Json(const Json &)> reply, bool challenges = true)
        : m_reply(std::move(reply))
    {
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this, challenges] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                if (challenges)
                    socket->write(encodeFrame(challenge()));
                auto reader = std::make_shared<FrameReader>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, reader] {
                    for (const Json &frame : reader->feed(socket->readAll())) {
                        const Json answer = m_reply(frame);
                        if (!answer.is_null())
                            socket->write(encodeFrame(answer));
                    }
                });
            }
        });
    }

    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(m_server.serverPort()); }

private:
    QTcpServer m_server;
    std::function<Json(const Json &)> m_reply;
};

Json echoSequence(const Json &frame)
{
    Json answer = Json::object();
    answer["command"] = frame.value("command", 0);
    answer["sequence"] = frame.value("sequence", 0);
    answer["ok"] = true;
    return answer;
}

Json otherStoresHost(const Json &frame)
{
    Json answer = echoSequence(frame);
    answer["product"] = "VAVAre";
    answer["name"] = "卡沃Pos";
    answer["role"] = "host";
    answer["storeId"] = "990001";
    return answer;
}

Json silent(const Json &)
{
    return nullptr;
}

template <class W = QWidget> W *child(QWidget &root, const char *name)
{
    W *w = root.findChild<W *>(QLatin1String(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

void tap(QWidget *w)
{
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
}

} // namespace

TEST(StationRole, BecomesClientOfTheHostAndGoesBack)
{
    Station host;
    Station me;
    ProviderContainer &hc = host.start();
    ProviderContainer &c = me.start();
    host.startAsHost();
    me.startAsHost();
    EXPECT_EQ(host.session().hostBaseUrl, host.localUrl());
    ASSERT_TRUE(c.read(hostDatabaseProvider));

    ASSERT_EQ(runWithin(switchToClientRole(c, QStringLiteral("  ") + host.address() +
                                                  QStringLiteral(" "))),
              "");
    const DeviceSession client = me.session();
    EXPECT_EQ(client.role, NodeRole::client);
    EXPECT_EQ(client.hostBaseUrl, host.localUrl());
    EXPECT_EQ(client.store, storeSession().store);
    EXPECT_FALSE(c.read(hostServiceProvider).running);
    EXPECT_FALSE(c.read(hostDatabaseProvider));
    EXPECT_EQ(loadDeviceSession(me.f.repository()), client);
    EXPECT_EQ(c.read(hostBaseUrlProvider), host.localUrl());
    // The link layer now speaks to the other station's host.
    std::shared_ptr<HostLinkClient> link = c.read(hostLinkProvider);
    ASSERT_TRUE(link);
    EXPECT_EQ(runWithin(link->connectHostLink()), "");
    EXPECT_EQ(link->port(), host.f.hostPort);
    EXPECT_TRUE(hc.read(hostServiceProvider).running);

    // Back to the host role: the local service runs again on this station's own port.
    me.useFolders();
    ASSERT_EQ(runWithin(startHostForSession(c)), "");
    const DeviceSession back = me.session();
    EXPECT_EQ(back.role, NodeRole::host);
    EXPECT_EQ(back.hostBaseUrl, me.localUrl());
    EXPECT_TRUE(c.read(hostServiceProvider).running);
    EXPECT_TRUE(c.read(hostDatabaseProvider));
    EXPECT_EQ(loadDeviceSession(me.f.repository()), back);
}

// Another station of the store on the same machine: signed in, it is the client of the host
// it was told to join and starts no host of its own.
TEST(StationRole, ASignInWithAHostToJoinMakesTheStationItsClient)
{
    Station host;
    host.start();
    host.startAsHost();

    Station me;
    me.joinHost = host.address();
    ProviderContainer &c = me.start();
    me.useFolders();
    ASSERT_EQ(runWithin(c.notifier(sessionProvider)
                            .merchantLoginFlow(QString::fromLatin1(kDemoAccount),
                                               QString::fromLatin1(kDemoPassword))),
              "");
    const DeviceSession session = me.session();
    EXPECT_EQ(session.role, NodeRole::client);
    EXPECT_EQ(session.hostBaseUrl, host.localUrl());
    EXPECT_EQ(phaseLocation(session), QStringLiteral("/auth/sync"));
    EXPECT_FALSE(c.read(hostServiceProvider).running);
    EXPECT_EQ(loadDeviceSession(me.f.repository()), session);
    EXPECT_EQ(runWithin(c.read(hostLinkProvider)->connectHostLink()), "");
}

// Told to join a host that does not answer, a station says so on its host start screen, with
// the address and why in Chinese, starts no host of its own, at the sign-in nor at a restart,
// and joins the host once it is up.
TEST(StationRole, AStationThatCannotReachItsHostSaysSoOnScreenAndJoinsItOnceItIsUp)
{
    Station host;
    host.start();
    Station me;
    me.joinHost = host.address();
    ProviderContainer &c = me.start();
    me.useFolders();
    const std::string failure =
        runWithin(c.notifier(sessionProvider)
                      .merchantLoginFlow(QString::fromLatin1(kDemoAccount),
                                         QString::fromLatin1(kDemoPassword)));
    const std::string told = "连不上主机 " + host.address().toStdString() + "：";
    EXPECT_EQ(failure.rfind("商户已登录，但" + told, 0), 0u) << failure;
    EXPECT_EQ(phaseLocation(me.session()), QStringLiteral("/auth/host"));

    auto screen = std::make_unique<HostStartScreen>(c);
    auto *error = child<QLabel>(*screen, "hostStartError");
    auto *retry = child<QPushButton>(*screen, "retryHostStartButton");
    ASSERT_TRUE(error && retry);
    ASSERT_TRUE(waitUntil([&] { return !error->text().isEmpty(); }));
    const std::string shown = error->text().toStdString();
    ASSERT_EQ(shown.rfind(told, 0), 0u) << shown;
    const std::string cause = shown.substr(told.size());
    EXPECT_FALSE(cause.empty());
    EXPECT_FALSE(std::regex_search(cause, std::regex("[A-Za-z]"))) << "in Chinese: " << cause;
    EXPECT_FALSE(error->isHidden());
    EXPECT_NE(child<QLabel>(*screen, "hostStartNote")->text().indexOf(host.address()), -1);
    EXPECT_TRUE(retry->text() == QStringLiteral("重试连接") || retry->text() == QStringLiteral("连接中…"))
        << retry->text().toStdString();

    // Tapped, the retry tries to join again; it never starts a host here.
    ASSERT_TRUE(waitUntil([&] { return retry->isEnabled(); }));
    tap(retry);
    ASSERT_TRUE(waitUntil([&] { return retry->isEnabled() && !error->text().isEmpty(); }));
    EXPECT_FALSE(c.read(hostServiceProvider).running);
    EXPECT_FALSE(c.read(hostDatabaseProvider));

    // Started again with the host still away, even from the session of a station that made
    // itself a host before: the host start screen, no host of its own.
    screen.reset();
    DeviceSession stored = me.session();
    stored.role = NodeRole::host;
    stored.hostBaseUrl = me.localUrl();
    persistSession(me.f.repository(), stored);
    me.f.container.reset();
    ProviderContainer &again = me.start();
    EXPECT_EQ(phaseLocation(me.session()), QStringLiteral("/auth/host"));
    EXPECT_FALSE(again.read(hostServiceProvider).running);
    ASSERT_TRUE(waitUntil([&] { return again.read(hostJoinProvider).failure.has_value(); }));
    EXPECT_EQ(again.read(hostJoinProvider).failure->toStdString().rfind(told, 0), 0u);

    // The host comes up: the station joins it by itself.
    host.startAsHost();
    ASSERT_TRUE(waitUntil([&] { return me.session().role == NodeRole::client; }));
    EXPECT_EQ(me.session().hostBaseUrl, host.localUrl());
    EXPECT_EQ(again.read(hostJoinProvider), HostJoinState{});
    EXPECT_FALSE(again.read(hostServiceProvider).running);
    EXPECT_EQ(phaseLocation(me.session()), QStringLiteral("/auth/sync"));

    // Told at the next start to join a host at another address, it joins that one.
    const ReservedPort elsewhere;
    me.joinHost = QStringLiteral("127.0.0.1:%1").arg(elsewhere.port());
    me.f.container.reset();
    ProviderContainer &moved = me.start();
    EXPECT_EQ(phaseLocation(me.session()), QStringLiteral("/auth/host"));
    ASSERT_TRUE(waitUntil([&] { return moved.read(hostJoinProvider).failure.has_value(); }));
    EXPECT_EQ(moved.read(hostJoinProvider).failure->toStdString().rfind(
                  "连不上主机 " + me.joinHost->toStdString() + "：", 0),
              0u);
    EXPECT_FALSE(moved.read(hostServiceProvider).running);
}

// scripts/run --demo --client joins the demo's station where it really listens, as that station
// wrote it down when its host started, and says so when there is no host to join yet.
TEST(DemoClient, JoinsTheDemosStationAtTheAddressItWroteDown)
{
    Station demo;
    ProviderContainer &c = demo.start();
    ASSERT_NE(demo.f.hostPort, kDefaultHostPort);
    // A build folder with the demo's files, whose station only says where it would join.
    QTemporaryDir build;
    ASSERT_TRUE(QDir(build.path()).mkpath(QStringLiteral("demo")));
    ASSERT_TRUE(QDir(build.path()).mkpath(QStringLiteral("station/app")));
    {
        QFile env(build.filePath(QStringLiteral("demo/backoffice.env")));
        ASSERT_TRUE(env.open(QIODevice::WriteOnly));
        env.write(QStringLiteral("port=%1\nkey=%2\n")
                      .arg(demo.f.cloud->port())
                      .arg(QString::fromLatin1(kTestApiKey))
                      .toLatin1());
        QFile station(build.filePath(QStringLiteral("station/app/vavare_station")));
        ASSERT_TRUE(station.open(QIODevice::WriteOnly));
        station.write("#!/bin/sh\necho \"joins $VAVARE_JOIN_HOST\"\n");
        station.setPermissions(station.permissions() | QFileDevice::ExeOwner);
    }
    const auto runClient = [&build] {
        QProcess run;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("STATION_BUILD_DIR"), build.path());
        run.setProcessEnvironment(env);
        run.start(QStringLiteral("bash"), {QStringLiteral(STATION_SOURCE_DIR "/scripts/run"),
                                          QStringLiteral("--demo"), QStringLiteral("--client"),
                                          QStringLiteral("--no-build")});
        EXPECT_TRUE(waitUntil([&] { return run.state() == QProcess::NotRunning; },
                              std::chrono::seconds(60)));
        return std::make_pair(run.exitCode(), QString::fromUtf8(run.readAllStandardOutput() +
                                                                run.readAllStandardError()));
    };

    // The merchant has not signed in at the demo's station: nothing to join yet.
    const auto [before, beforeText] = runClient();
    EXPECT_EQ(before, 1) << beforeText.toStdString();
    EXPECT_NE(beforeText.indexOf(QStringLiteral("has not started the store's host yet")), -1)
        << beforeText.toStdString();

    c.notifier(hostServiceProvider).addressFile = build.filePath(QStringLiteral("demo/host-address"));
    demo.startAsHost();
    const auto [code, text] = runClient();
    EXPECT_EQ(code, 0) << text.toStdString();
    EXPECT_NE(text.indexOf(QStringLiteral("joins ") + demo.address() + u'\n'), -1) << text.toStdString();

    // Stopped, the station takes its address back.
    c.notifier(hostServiceProvider).stopHostService();
    EXPECT_FALSE(QFile::exists(build.filePath(QStringLiteral("demo/host-address"))));
}

TEST(StationRole, SwitchNeedsNoRunningHostServiceButAStore)
{
    Station host;
    Station me;
    host.start();
    ProviderContainer &c = me.start();
    host.startAsHost();
    c.notifier(sessionProvider).setSession(storeSession());
    ASSERT_FALSE(c.read(hostServiceProvider).running);
    ASSERT_EQ(runWithin(switchToClientRole(c, host.address())), "");
    EXPECT_EQ(me.session().role, NodeRole::client);
    EXPECT_EQ(me.session().hostBaseUrl, host.localUrl());

    // The store is part of what the station proves: without one it takes no host.
    DeviceSession bare;
    bare.merchant = storeSession().merchant;
    c.notifier(sessionProvider).setSession(bare);
    EXPECT_EQ(runWithin(switchToClientRole(c, host.address())), kHostAuthFailed);
    EXPECT_EQ(me.session(), bare);
}

TEST(StationRole, OnlyOurStoresHostIsTaken)
{
    Station me;
    ProviderContainer &c = me.start();
    me.startAsHost();
    const DeviceSession before = me.session();

    FakePeer echo(echoSequence);
    FakePeer otherStore(otherStoresHost);
    FakePeer mute(silent);
    FakePeer unchallenging(otherStoresHost, false);
    // A real host of this system, started under another merchant password.
    Station other;
    other.start();
    other.startAsHost(otherKeySession());
    const ReservedPort closed;
    const int closedPort = closed.port();
    struct Case
    {
        const char *what;
        QString address;
        std::function<bool(const std::string &)> expected;
    };
    const std::vector<Case> cases = {
        {"echoes the sequence only", echo.address(),
         [](const std::string &e) { return e == "连接的不是本店主机"; }},
        {"an echo of another store's id without a proof", otherStore.address(),
         [](const std::string &e) { return e == kHostAuthFailed; }},
        {"a host of another store's key", other.address(),
         [](const std::string &e) { return e == kHostAuthFailed; }},
        {"never sends its challenge", unchallenging.address(),
         [](const std::string &e) { return e == "连接主机超时"; }},
        {"never answers the hello", mute.address(),
         [](const std::string &e) { return e == "连接主机超时"; }},
        {"nobody listens", QStringLiteral("127.0.0.1:%1").arg(closedPort),
         [](const std::string &e) {
             return !e.empty() && e != "连接主机超时" && e.find("Exception") == std::string::npos;
         }},
    };
    for (const Case &k : cases) {
        const std::string failure = runWithin(switchToClientRole(c, k.address));
        EXPECT_TRUE(k.expected(failure)) << k.what << ": " << failure;
        EXPECT_EQ(me.session(), before) << k.what;
        EXPECT_TRUE(c.read(hostServiceProvider).running) << k.what;
        EXPECT_TRUE(c.read(hostDatabaseProvider)) << k.what;
    }
}

TEST(StationRole, ProbeBaseUrlKeepsTheTypedHostAndDefaultPort)
{
    const struct
    {
        const char *typed;
        const char *url;
    } cases[] = {
        {"192.168.1.10", "http://192.168.1.10:9316"},
        {" 192.168.1.10:9400 ", "http://192.168.1.10:9400"},
        {"http://10.0.0.2:9317/", "http://10.0.0.2:9317"},
        {"tcp://10.0.0.3", "http://10.0.0.3:9316"},
    };
    for (const auto &k : cases)
        EXPECT_EQ(HostProbe(QString::fromUtf8(k.typed)).probeBaseUrl(), QString::fromUtf8(k.url))
            << k.typed;
}

TEST(StationRole, HostIpFieldShowsTheSavedHostWithoutItsPort)
{
    DeviceSession client = storeSession();
    client.role = NodeRole::client;
    client.hostBaseUrl = QStringLiteral("http://192.168.1.10:9400");
    EXPECT_EQ(prefillHostIp(client), QStringLiteral("192.168.1.10"));
    client.hostBaseUrl = QStringLiteral("not a url:::");
    EXPECT_EQ(prefillHostIp(client), QStringLiteral("not a url:::"));
    DeviceSession host = client;
    host.role = NodeRole::host;
    EXPECT_EQ(prefillHostIp(host), QString());
}

TEST(StationRoleScreen, SwitchesToClientChangesTheHostAndComesBack)
{
    Station host;
    Station me;
    host.start();
    ProviderContainer &c = me.start();
    host.startAsHost();
    me.startAsHost();

    auto screen = std::make_unique<StationRoleScreen>(c);
    screen->resize(760, 560);
    screen->show();
    auto *roleSwitch = child<SettingSwitch>(*screen, "clientRoleSwitch");
    auto *field = child<QLineEdit>(*screen, "hostIpField");
    auto *connectButton = child<QPushButton>(*screen, "connectAndSaveButton");
    auto *status = child<QLabel>(*screen, "roleStatusLabel");
    const auto settled = [&] {
        return waitUntil([&] { return !screen->busy(); });
    };
    EXPECT_FALSE(connectButton->isVisible());
    EXPECT_EQ(status->text(), QStringLiteral("主机 · ") + me.localUrl());

    // The switch wants an address first; nothing else happens.
    tap(roleSwitch);
    EXPECT_EQ(screen->errorText(), QStringLiteral("请先填写主机 IP"))
        << "no prefix that only tells the kind of failure";
    EXPECT_FALSE(roleSwitch->value());
    EXPECT_TRUE(c.read(hostServiceProvider).running);

    field->setText(host.address());
    tap(roleSwitch);
    EXPECT_TRUE(screen->busy());
    EXPECT_FALSE(roleSwitch->isEnabled());
    ASSERT_TRUE(settled());
    EXPECT_EQ(screen->errorText(), QString());
    EXPECT_EQ(screen->infoText(), QStringLiteral("已切换为分机"));
    EXPECT_TRUE(roleSwitch->value());
    EXPECT_TRUE(connectButton->isVisible());
    EXPECT_EQ(status->text(), QStringLiteral("分机 · ") + host.localUrl());
    EXPECT_FALSE(c.read(hostServiceProvider).running);

    // "连接并保存" tries whatever is typed, an empty field too, and a failure keeps the host.
    FakePeer mute(silent);
    const struct
    {
        QString typed;
        bool emptyIsNotAsked;
    } failing[] = {{QString(), true}, {mute.address(), false}};
    for (const auto &k : failing) {
        field->setText(k.typed);
        tap(connectButton);
        ASSERT_TRUE(settled());
        EXPECT_FALSE(screen->errorText().isEmpty());
        EXPECT_NE(screen->errorText(), QStringLiteral("请先填写主机 IP"));
        EXPECT_EQ(me.session().hostBaseUrl, host.localUrl());
        EXPECT_TRUE(roleSwitch->value());
    }
    EXPECT_EQ(screen->errorText(), QStringLiteral("连接主机超时"));

    field->setText(host.address());
    tap(connectButton);
    ASSERT_TRUE(settled());
    EXPECT_EQ(screen->infoText(), QStringLiteral("主机地址已更新"));

    // Opened again, the section shows the saved host without its port.
    screen = std::make_unique<StationRoleScreen>(c);
    screen->show();
    roleSwitch = child<SettingSwitch>(*screen, "clientRoleSwitch");
    EXPECT_EQ(child<QLineEdit>(*screen, "hostIpField")->text(), QStringLiteral("127.0.0.1"));
    me.useFolders();
    tap(roleSwitch);
    ASSERT_TRUE(settled());
    EXPECT_EQ(screen->infoText(), QStringLiteral("已恢复为本机主机"));
    EXPECT_FALSE(roleSwitch->value());
    EXPECT_EQ(me.session().role, NodeRole::host);
    EXPECT_EQ(me.session().hostBaseUrl, me.localUrl());
    EXPECT_TRUE(c.read(hostServiceProvider).running);
    EXPECT_FALSE(child<QPushButton>(*screen, "connectAndSaveButton")->isVisible());
}

TEST(StationRoleScreen, AHostOfAnotherStoreIsRefusedBeforeItIsSaved)
{
    Station other;
    Station me;
    other.start();
    ProviderContainer &c = me.start();
    other.startAsHost(otherKeySession());
    me.startAsHost();
    const DeviceSession before = me.session();

    StationRoleScreen screen(c);
    screen.resize(760, 560);
    screen.show();
    child<QLineEdit>(screen, "hostIpField")->setText(other.address());
    tap(child<SettingSwitch>(screen, "clientRoleSwitch"));
    ASSERT_TRUE(waitUntil([&] { return !screen.busy(); }));
    auto *error = child<QLabel>(screen, "roleErrorLabel");
    EXPECT_EQ(error->text(), QString::fromUtf8(kHostAuthFailed));
    EXPECT_TRUE(error->isVisible());
    EXPECT_FALSE(child<SettingSwitch>(screen, "clientRoleSwitch")->value());
    EXPECT_EQ(me.session(), before);
    EXPECT_TRUE(c.read(hostServiceProvider).running);
}

// A relay on another port passes the real host's greeting on, proof and all: "连接并保存"
// refuses it and keeps the host it had.
TEST(StationRoleScreen, ARelayInFrontOfTheHostIsNotSaved)
{
    Station host;
    Station me;
    host.start();
    ProviderContainer &c = me.start();
    host.startAsHost();
    me.startAsHost();
    ASSERT_EQ(runWithin(switchToClientRole(c, host.address())), "");
    const DeviceSession before = me.session();

    LinkRelay relay(host.f.hostPort);
    StationRoleScreen screen(c);
    screen.resize(760, 560);
    screen.show();
    child<QLineEdit>(screen, "hostIpField")
        ->setText(QStringLiteral("127.0.0.1:%1").arg(relay.port()));
    tap(child<QPushButton>(screen, "connectAndSaveButton"));
    ASSERT_TRUE(waitUntil([&] { return !screen.busy(); }));
    EXPECT_EQ(screen.errorText(), QString::fromUtf8(kHostAuthFailed));
    EXPECT_EQ(me.session(), before);
    EXPECT_EQ(me.session().hostBaseUrl, host.localUrl());
}

// Strangers reconnecting to the host as fast as it closes them, from 20 addresses: the role
// screen's "连接并保存" still reaches the host at every press.
TEST(StationRoleScreen, ConnectAndSaveReachesTheHostThroughAFlood)
{
    Station host;
    Station me;
    host.start();
    ProviderContainer &c = me.start();
    host.startAsHost();
    me.startAsHost();
    ASSERT_EQ(runWithin(switchToClientRole(c, host.address())), "");
    std::vector<std::unique_ptr<ReconnectingStranger>> strangers;
    for (int a = 0; a < 20; ++a) {
        for (int k = 0; k < 4; ++k)
            strangers.push_back(std::make_unique<ReconnectingStranger>(
                host.f.hostPort, loopbackAddress(2 + a),
                k % 2 == 0 ? ReconnectingStranger::holdsHalfAFrame
                           : ReconnectingStranger::closesAfterTheChallenge));
    }
    // The flood is under way: strangers have been closed and have come back, twice as many
    // connections as there are strangers.
    ASSERT_TRUE(waitUntil(
        [&] {
            int connects = 0;
            for (const auto &stranger : strangers)
                connects += stranger->connects();
            return connects >= 2 * static_cast<int>(strangers.size());
        }));

    StationRoleScreen screen(c);
    screen.show();
    child<QLineEdit>(screen, "hostIpField")->setText(host.address());
    for (int press = 0; press < 5; ++press) {
        tap(child<QPushButton>(screen, "connectAndSaveButton"));
        ASSERT_TRUE(waitUntil([&] { return !screen.busy(); }));
        EXPECT_EQ(screen.errorText(), QString()) << "press " << press;
        EXPECT_EQ(screen.infoText(), QStringLiteral("主机地址已更新")) << "press " << press;
    }
    int connects = 0;
    for (const auto &stranger : strangers)
        connects += stranger->connects();
    EXPECT_GT(connects, 400) << "the flood was under way";
}

TEST(StationRoleScreen, NoStatusRowWithoutAHostAddress)
{
    Station me;
    ProviderContainer &c = me.start();
    c.notifier(sessionProvider).setSession(storeSession());
    StationRoleScreen screen(c);
    screen.show();
    EXPECT_FALSE(child<QLabel>(screen, "roleStatusLabel")->isVisible());
    EXPECT_FALSE(child<SettingSwitch>(screen, "clientRoleSwitch")->value());
}

TEST(HostStartScreen, FailedStartIsRetried)
{
    Station me;
    // Another program holds the only port this station may use.
    auto blocker = std::make_unique<QTcpServer>();
    ASSERT_TRUE(blocker->listen(QHostAddress::LocalHost, static_cast<quint16>(me.f.hostPort)));
    ProviderContainer &c = me.start();
    me.useFolders();

    HostStartScreen screen(c);
    screen.show();
    auto *retry = child<QPushButton>(screen, "retryHostStartButton");
    auto *error = child<QLabel>(screen, "hostStartError");
    const auto settled = [&] {
        return waitUntil([&] { return !screen.busy(); });
    };
    EXPECT_EQ(child<QLabel>(screen, "authCardSubtitle")->text(), QStringLiteral("门店"));

    tap(retry);
    ASSERT_TRUE(settled());
    EXPECT_EQ(error->text(), QStringLiteral("请先选择门店"));

    c.notifier(sessionProvider).setSession(storeSession());
    ASSERT_EQ(sessionPhaseOf(me.session()), AuthPhase::hostRequired);
    EXPECT_EQ(child<QLabel>(screen, "authCardSubtitle")->text(), QStringLiteral("示例川菜馆"));
    tap(retry);
    EXPECT_EQ(retry->text(), QStringLiteral("启动中…"));
    EXPECT_FALSE(retry->isEnabled());
    ASSERT_TRUE(settled());
    EXPECT_TRUE(error->text().startsWith(QStringLiteral("主机端口")))
        << error->text().toStdString();
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(me.session(), storeSession());
    EXPECT_EQ(retry->text(), QStringLiteral("重试启动"));

    blocker.reset();
    tap(retry);
    ASSERT_TRUE(settled());
    EXPECT_EQ(error->text(), QString());
    EXPECT_FALSE(error->isVisible());
    EXPECT_EQ(me.session().role, NodeRole::host);
    EXPECT_EQ(me.session().hostBaseUrl, me.localUrl());
    EXPECT_NE(sessionPhaseOf(me.session()), AuthPhase::hostRequired);
    EXPECT_EQ(loadDeviceSession(me.f.repository()), me.session());
}

TEST(HostStartScreen, SaysAStartFailedOnlyAfterOneHas)
{
    Station me;
    ProviderContainer &c = me.start();
    me.useFolders();
    HostStartScreen screen(c);
    screen.show();
    auto *note = child<QLabel>(screen, "hostStartNote");
    const QString failed = QStringLiteral("刚才启动服务失败");

    // The merchant login passes through this screen while its host start is under way.
    std::vector<QString> shownWhileStarting;
    Subscription watch = c.listen(sessionProvider, [&] {
        if (sessionPhaseOf(me.session()) == AuthPhase::hostRequired)
            shownWhileStarting.push_back(note->text());
    });
    SessionNotifier &session = c.notifier(sessionProvider);
    ASSERT_EQ(runWithin(session.merchantLoginFlow(QString::fromLatin1(kDemoAccount),
                                                  QString::fromLatin1(kDemoPassword))),
              "");
    ASSERT_FALSE(shownWhileStarting.empty());
    for (const QString &text : shownWhileStarting)
        EXPECT_FALSE(text.contains(failed)) << text.toStdString();
    EXPECT_TRUE(note->text().startsWith(QStringLiteral("本机默认作为店内主机。")));

    // A start that fails is said so, and the next one that succeeds takes it back.
    session.logoutMerchant();
    auto blocker = std::make_unique<QTcpServer>();
    ASSERT_TRUE(blocker->listen(QHostAddress::LocalHost, static_cast<quint16>(me.f.hostPort)));
    EXPECT_NE(runWithin(session.merchantLoginFlow(QString::fromLatin1(kDemoAccount),
                                                  QString::fromLatin1(kDemoPassword))),
              "");
    EXPECT_EQ(sessionPhaseOf(me.session()), AuthPhase::hostRequired);
    EXPECT_TRUE(note->text().contains(failed)) << note->text().toStdString();
    blocker.reset();
    tap(child<QPushButton>(screen, "retryHostStartButton"));
    ASSERT_TRUE(waitUntil([&] { return !screen.busy(); }));
    EXPECT_NE(sessionPhaseOf(me.session()), AuthPhase::hostRequired);
    EXPECT_FALSE(note->text().contains(failed)) << note->text().toStdString();
}

// The card's advice follows the cause: another program on the port may go away, so a retry is
// the advice; a database file that is a link is refused at every start until it is moved, so
// the card says to deal with it first. Either way the retry works once the cause is gone.
TEST(HostStartScreen, AdvisesARetryOnlyWhereOneCanWork)
{
    const QString retryAdvice = QStringLiteral(
        "本机默认作为店内主机。刚才启动服务失败，请重试。若要把本台设为分机，请完成登录后到「设置」"
        "里配置。");
    const QString fileAdvice =
        QStringLiteral("本机默认作为店内主机。刚才启动服务失败，重试解决不了：请先按下面的提示处理"
                       "数据库文件，处理好"
                       "后再点「重试启动」。若要把本台设为分机，请完成登录后到「设置」里配置。");
    struct Cause
    {
        const char *name;
        // Sets the cause up and gives what takes it away.
        std::function<std::function<void()>(Station &)> make;
        QString note;
        QString errorStart;
    };
    const Cause causes[] = {
        {"port held by another program",
         [](Station &me) -> std::function<void()> {
             auto blocker = std::make_shared<QTcpServer>();
             EXPECT_TRUE(
                 blocker->listen(QHostAddress::LocalHost, static_cast<quint16>(me.f.hostPort)));
             return [blocker] { blocker->close(); };
         },
         retryAdvice, QStringLiteral("主机端口")},
        {"host database file is a link",
         [](Station &me) -> std::function<void()> {
             const QString folder = databaseDirectory(VavAreDatabaseRole::host);
             EXPECT_TRUE(QDir().mkpath(folder));
             const QString target = me.f.dir.filePath(QStringLiteral("elsewhere.db"));
             QFile file(target);
             EXPECT_TRUE(file.open(QIODevice::WriteOnly));
             file.close();
             const QString link = QDir(folder).filePath(QLatin1String(kPosDbFile));
             EXPECT_TRUE(QFile::link(target, link));
             return [link] { EXPECT_TRUE(QFile::remove(link)); };
         },
         fileAdvice, QStringLiteral("数据库文件是一个链接，已拒绝打开：")},
        {"a folder this user may not write, the host database not made yet",
         [](Station &) -> std::function<void()> {
             const QString folder = databaseDirectory(VavAreDatabaseRole::host);
             EXPECT_TRUE(QDir().mkpath(folder));
             const QFileDevice::Permissions readOnly =
                 QFileDevice::ReadOwner | QFileDevice::ExeOwner;
             EXPECT_TRUE(QFile::setPermissions(folder, readOnly));
             return [folder, readOnly] {
                 EXPECT_TRUE(QFile::setPermissions(folder, readOnly | QFileDevice::WriteOwner));
             };
         },
         fileAdvice, QStringLiteral("无法写入数据库文件 ")},
    };
    // As root too, the folder's permissions are what the station meets.
    const FilePermissionsBind permissions;
    for (const Cause &cause : causes) {
        SCOPED_TRACE(cause.name);
        Station me;
        ProviderContainer &c = me.start();
        me.useFolders();
        c.notifier(sessionProvider).setSession(storeSession());
        HostStartScreen screen(c);
        screen.show();
        auto *retry = child<QPushButton>(screen, "retryHostStartButton");
        auto *note = child<QLabel>(screen, "hostStartNote");
        auto *error = child<QLabel>(screen, "hostStartError");
        const std::function<void()> mend = cause.make(me);

        tap(retry);
        ASSERT_TRUE(waitUntil([&] { return !screen.busy(); }));
        EXPECT_EQ(note->text(), cause.note);
        EXPECT_TRUE(error->text().startsWith(cause.errorStart)) << error->text().toStdString();
        EXPECT_TRUE(error->isVisible());
        // Where the card sends the merchant to the reason, the reason says what to do, in
        // words of ours; the system's own stand beside them.
        if (cause.note == fileAdvice) {
            EXPECT_TRUE(QRegularExpression(QStringLiteral("后重新启动）?$"))
                            .match(error->text())
                            .hasMatch())
                << error->text().toStdString();
        }
        EXPECT_EQ(sessionPhaseOf(me.session()), AuthPhase::hostRequired);
        // Said again by a second retry that meets the same cause.
        tap(retry);
        ASSERT_TRUE(waitUntil([&] { return !screen.busy(); }));
        EXPECT_EQ(note->text(), cause.note);

        mend();
        tap(retry);
        ASSERT_TRUE(waitUntil([&] { return !screen.busy(); }));
        EXPECT_EQ(me.session().role, NodeRole::host);
        EXPECT_NE(sessionPhaseOf(me.session()), AuthPhase::hostRequired);
        EXPECT_FALSE(note->text().contains(QStringLiteral("失败"))) << note->text().toStdString();
    }
}

TEST(HostStartScreen, IsThePageOfItsRoute)
{
    Station me;
    ProviderContainer &c = me.start();
    for (const RouteDef &route : stationRoutes(c)) {
        if (route.pattern != QStringLiteral("/auth/host"))
            continue;
        std::unique_ptr<QWidget> page(route.build(RouteMatch{}));
        EXPECT_NE(qobject_cast<HostStartScreen *>(page.get()), nullptr);
        return;
    }
    ADD_FAILURE() << "no /auth/host route";
}
