// The whole sign-in road on screen, against the local back office on 127.0.0.1: merchant login,
// the store download, the staff login and the shell; then the staff switch and the logout.
// Each screen is grabbed to a picture in the test output folder.

#include "StationFixture.h"

#include "station/app/window/AuthFrame.h"
#include "station/app/router/RouterView.h"
#include "station/app/shell/StaffChip.h"
#include "station/app/StationApp.h"
#include "station/app/shell/StationNavRail.h"
#include "station/app/shell/NavRailItem.h"
#include "station/app/StationRoutes.h"
#include "station/app/shell/StationShell.h"
#include "station/widgets/StationTheme.h"
#include "station/app/window/WidgetWindowController.h"
#include "station/account/ui/MerchantLoginScreen.h"
#include "station/account/ui/StoreSyncScreen.h"
#include "tests/support/ConnectProxy.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/SocksProxy.h"
#include "station/widgets/FingerSize.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TlsTestCerts.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

using namespace station;
using namespace station::test;

namespace {

template <class W = QWidget> W *findShown(QWidget *root, const QString &name)
{
    for (W *w : root->findChildren<W *>(name))
        if (w->isVisible())
            return w;
    return nullptr;
}

// The window buttons of a sign-in screen are a finger high, as in the shell's top bar: a tap
// anywhere on them, their lower edge included, presses them.
void expectFingerHighWindowButtons(QWidget *window)
{
    QWidget *buttons = findShown(window, QStringLiteral("windowButtons"));
    ASSERT_NE(buttons, nullptr);
    for (const char *name : {"minimizeButton", "maximizeButton", "closeButton"}) {
        auto *button = buttons->findChild<QAbstractButton *>(QLatin1String(name));
        ASSERT_NE(button, nullptr) << name;
        EXPECT_GE(button->height(), kFingerSize) << name;
        EXPECT_GE(button->width(), kFingerSize) << name;
        // 2 px above its lower edge is on it.
        const QPoint low(button->width() / 2, button->height() - 3);
        EXPECT_EQ(window->childAt(button->mapTo(window, low)), button) << name;
    }
}

void grabTo(QWidget *window, const QString &file)
{
    // After the page change has faded out.
    waitUntil([&] { return window->findChild<QWidget *>(QStringLiteral("pageFadeOverlay")) == nullptr; });
    QApplication::processEvents();
    const QString path = testOutputDir() + QLatin1Char('/') + file;
    EXPECT_TRUE(window->grab().save(path)) << path.toStdString();
}

} // namespace

TEST(SignInScreens, MerchantToShellAndBack)
{
    applyStationTheme(*qApp, buildStationTheme());
    StationFixture f;
    ProviderContainer &c = f.start();
    QWidget window;
    window.setObjectName(QStringLiteral("stationWindow"));
    auto *controller = new WidgetWindowController(&window);
    auto *app = new StationApp(c, controller, &window);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(app);
    window.resize(1366, 768);
    window.show();
    Router &router = *c.read(routerProvider);

    // Merchant login, first with a wrong password.
    ASSERT_TRUE(waitUntil([&] { return findShown(&window, QStringLiteral("merchantLoginScreen")); }));
    EXPECT_EQ(router.location(), QStringLiteral("/auth/merchant"));
    expectFingerHighWindowButtons(&window);
    auto *account = findShown<QLineEdit>(&window, QStringLiteral("merchantAccountField"));
    auto *password = findShown<QLineEdit>(&window, QStringLiteral("merchantPasswordField"));
    auto *login = findShown<QPushButton>(&window, QStringLiteral("merchantLoginButton"));
    ASSERT_TRUE(account && password && login);
    EXPECT_TRUE(account->text().isEmpty());
    // Typed at once, without a tap: the first field has the focus.
    ASSERT_TRUE(waitUntil([&] { return window.focusWidget() == account; }));
    QTest::keyClicks(window.focusWidget(), QString::fromLatin1(kDemoAccount));
    QTest::keyClick(window.focusWidget(), Qt::Key_Return);
    EXPECT_EQ(window.focusWidget(), password);
    QTest::keyClicks(window.focusWidget(), QStringLiteral("wrong"));
    login->click();
    EXPECT_EQ(login->text(), QStringLiteral("登录中…"));
    EXPECT_FALSE(account->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return login->isEnabled(); }));
    auto *error = findShown<QLabel>(&window, QStringLiteral("merchantLoginError"));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->text(), QStringLiteral("账号或密码不对"));
    EXPECT_EQ(account->text(), QString::fromLatin1(kDemoAccount));
    // The refused password stays in its field, selected: the next keys replace it.
    EXPECT_EQ(window.focusWidget(), password);
    EXPECT_EQ(password->selectedText(), QStringLiteral("wrong"));
    grabTo(&window, QStringLiteral("signin-merchant-error.png"));

    password->clear();
    QTest::keyClicks(password, QString::fromLatin1(kDemoPassword));
    // The same dot in every password field.
    EXPECT_EQ(password->displayText(), QString(password->text().size(), QChar(0x2022)));
    grabTo(&window, QStringLiteral("signin-merchant.png"));
    QTest::keyClick(password, Qt::Key_Return);

    // The download starts by itself and ends on the staff login.
    ASSERT_TRUE(waitUntil([&] { return findShown(&window, QStringLiteral("storeSyncScreen")); }));
    grabTo(&window, QStringLiteral("signin-sync.png"));
    ASSERT_TRUE(waitUntil([&] { return findShown(&window, QStringLiteral("staffLoginScreen")); }));
    EXPECT_EQ(router.location(), QStringLiteral("/auth/staff"));
    expectFingerHighWindowButtons(&window);
    auto *subtitle = findShown<QLabel>(&window, QStringLiteral("authCardSubtitle"));
    ASSERT_NE(subtitle, nullptr);
    EXPECT_FALSE(subtitle->text().isEmpty());
    auto *staffLine = findShown<QLabel>(&window, QStringLiteral("staffListLabel"));
    ASSERT_NE(staffLine, nullptr);
    EXPECT_TRUE(staffLine->text().startsWith(QStringLiteral("本店员工：001 王芳、002 李强"))) << staffLine->text().toStdString();

    auto *job = findShown<QLineEdit>(&window, QStringLiteral("staffJobNumberField"));
    auto *pin = findShown<QLineEdit>(&window, QStringLiteral("staffPasswordField"));
    ASSERT_TRUE(job && pin);
    ASSERT_TRUE(waitUntil([&] { return window.focusWidget() == job; }));
    QTest::keyClicks(job, QStringLiteral("0a0b2"));
    EXPECT_EQ(job->text(), QStringLiteral("002"));
    QTest::keyClicks(pin, QStringLiteral("9x9"));
    EXPECT_EQ(pin->text(), QStringLiteral("99"));
    EXPECT_EQ(pin->displayText(), QString(2, QChar(0x2022)));
    QTest::keyClick(pin, Qt::Key_Return);
    auto *staffError = findShown<QLabel>(&window, QStringLiteral("staffLoginError"));
    ASSERT_NE(staffError, nullptr);
    EXPECT_EQ(staffError->text(), QStringLiteral("工号或密码不对"));
    EXPECT_EQ(window.focusWidget(), pin);
    EXPECT_EQ(pin->selectedText(), QStringLiteral("99"));
    grabTo(&window, QStringLiteral("signin-staff.png"));
    pin->clear();
    QTest::keyClicks(pin, QStringLiteral("2222"));
    findShown<QPushButton>(&window, QStringLiteral("staffLoginButton"))->click();

    // The shell on the floor's place, with the staff member and the host badge.
    ASSERT_TRUE(waitUntil([&] { return findShown(&window, QStringLiteral("stationShell")); }));
    EXPECT_EQ(router.location(), QStringLiteral("/tables"));
    auto *shell = findShown<StationShell>(&window, QStringLiteral("stationShell"));
    ASSERT_NE(shell, nullptr);
    EXPECT_EQ(shell->navRail()->current(), StationDestination::tables);
    auto *chipName = findShown<QLabel>(&window, QStringLiteral("staffChipName"));
    ASSERT_NE(chipName, nullptr);
    EXPECT_EQ(chipName->text(), QStringLiteral("李强"));
    EXPECT_EQ(findShown<QLabel>(&window, QStringLiteral("staffRoleBadge"))->text(), QStringLiteral("主机"));
    EXPECT_NE(findShown(&window, QStringLiteral("floorScreen")), nullptr);
    grabTo(&window, QStringLiteral("shell-tables.png"));

    // The rail moves between destinations without leaving the shell.
    findShown<NavRailItem>(&window, QStringLiteral("navRailItem_sales"))->click();
    EXPECT_EQ(router.location(), QStringLiteral("/sales"));
    EXPECT_EQ(findShown<StationShell>(&window, QStringLiteral("stationShell")), shell);
    EXPECT_FALSE(app->routerView()->lastChangeAnimated());
    EXPECT_EQ(shell->navRail()->current(), StationDestination::sales);
    router.go(QStringLiteral("/cashier"));
    EXPECT_NE(findShown(&window, QStringLiteral("routerErrorPage")), nullptr);
    router.go(QStringLiteral("/tables"));

    // The staff switch: cancelled first, then confirmed.
    auto *chip = findShown<StaffChip>(&window, QStringLiteral("staffChip"));
    ASSERT_NE(chip, nullptr);
    chip->click();
    ASSERT_TRUE(waitUntil([&] { return chip->dialog() && chip->dialog()->isVisible(); }));
    EXPECT_EQ(chip->dialog()->findChild<QLabel *>(QStringLiteral("switchStaffMessage"))->text(),
              QStringLiteral("退出「李强」，回到员工登录？"));
    {
        // No window manager draws for the frameless window: the dialog dims the window itself
        // and brings its own framed card with a shadow.
        QDialog *dialog = chip->dialog();
        EXPECT_FALSE(dialog->isWindow());
        EXPECT_EQ(dialog->window(), &window);
        EXPECT_EQ(dialog->geometry(), window.rect());
        auto *card = dialog->findChild<QFrame *>(QStringLiteral("switchStaffCard"));
        ASSERT_NE(card, nullptr);
        EXPECT_NE(qobject_cast<QGraphicsDropShadowEffect *>(card->graphicsEffect()), nullptr);
        EXPECT_TRUE(QRect(QPoint(), window.size()).contains(card->geometry()));
        waitUntil([&] { return window.findChild<QWidget *>(QStringLiteral("pageFadeOverlay")) == nullptr; });
        const QImage shot = window.grab().toImage();
        shot.save(testOutputDir() + QStringLiteral("/shell-switch-staff.png"));
        // The window shows through, dimmed: the rail's selected item is still darker than the
        // dimmed page beside it.
        const QColor corner = shot.pixelColor(QPoint(shot.width() - 4, shot.height() - 4));
        EXPECT_LT(corner.lightness(), 220) << "the window behind the dialog is not dimmed";
        EXPECT_GT(corner.lightness(), 120) << "the window behind the dialog is hidden";
        const QColor inside = shot.pixelColor(card->geometry().center().x(), card->geometry().top() + 4);
        EXPECT_GT(inside.lightness(), 245) << "the card is not white";
    }
    chip->dialog()->findChild<QPushButton *>(QStringLiteral("switchStaffCancelButton"))->click();
    waitUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(router.location(), QStringLiteral("/tables"));
    // Escape closes it as it closes every dialog; the focus it opens with is not on 退出登录.
    chip->click();
    ASSERT_TRUE(waitUntil([&] { return chip->dialog() && chip->dialog()->isVisible(); }));
    ASSERT_NE(window.focusWidget(), nullptr);
    EXPECT_EQ(window.focusWidget()->objectName(), QStringLiteral("switchStaffCancelButton"));
    QTest::keyClick(window.focusWidget(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !chip->dialog(); }));
    EXPECT_EQ(router.location(), QStringLiteral("/tables"));
    chip->click();
    ASSERT_TRUE(waitUntil([&] { return chip->dialog() && chip->dialog()->isVisible(); }));
    chip->dialog()->findChild<QPushButton *>(QStringLiteral("switchStaffConfirmButton"))->click();
    ASSERT_TRUE(waitUntil([&] { return findShown(&window, QStringLiteral("staffLoginScreen")); }));
    EXPECT_EQ(router.location(), QStringLiteral("/auth/staff"));

    // Merchant logout straight from the staff login.
    findShown<QPushButton>(&window, QStringLiteral("logoutMerchantButton"))->click();
    ASSERT_TRUE(waitUntil([&] { return findShown(&window, QStringLiteral("merchantLoginScreen")); }));
    EXPECT_EQ(findShown<QLineEdit>(&window, QStringLiteral("merchantAccountField"))->text(),
              QString::fromLatin1(kDemoAccount));

    delete app;
}

namespace {

// Signs in with the demo merchant against the cloud at `cloudBaseUrl` on a fresh station and
// gives what the sign-in screen tells once the attempt is over.
QString merchantSignInError(const QString &cloudBaseUrl)
{
    StationFixture f;
    f.cloudBaseUrl = cloudBaseUrl;
    ProviderContainer &c = f.start();
    MerchantLoginScreen screen(c);
    screen.show();
    QTest::keyClicks(screen.findChild<QLineEdit *>(QStringLiteral("merchantAccountField")),
                     QString::fromLatin1(kDemoAccount));
    QTest::keyClicks(screen.findChild<QLineEdit *>(QStringLiteral("merchantPasswordField")),
                     QString::fromLatin1(kDemoPassword));
    auto *login = screen.findChild<QPushButton *>(QStringLiteral("merchantLoginButton"));
    login->click();
    if (!waitUntil([&] { return login->isEnabled(); })) {
        ADD_FAILURE() << "the sign-in never ended";
        return {};
    }
    auto *error = screen.findChild<QLabel *>(QStringLiteral("merchantLoginError"));
    if (error == nullptr) {
        ADD_FAILURE() << "no error line on the sign-in screen";
        return {};
    }
    return error->text();
}

} // namespace

// A network proxy that refuses the way to the cloud is told as the proxy's refusal, whatever
// kind of proxy it is, and one that cannot reach the cloud as the way being down; once it lets
// the station through, what is told is the cloud's own (here its certificate, which no trusted
// authority signed).
TEST(SignInScreens, AProxysRefusalIsToldAsTheProxysForTheMerchant)
{
    const TlsTestCerts &certs = sharedTlsTestCerts();
    ScriptedHttpServer cloud(
        [](const backoffice::ParsedRequest &) { return ScriptedAnswer::full(200, "{}"); },
        TlsServerFiles{certs.caFile(), certs.serverCertFile(), certs.serverKeyFile()});
    SocksProxy socks("cajero", "secreto");
    ConnectProxy refusing;
    refusing.refusal = "HTTP/1.1 407 Proxy Authentication Required";
    SocksProxy socksAway;
    socksAway.reply = 4; // host unreachable
    ConnectProxy away;
    away.refusal = "HTTP/1.1 502 Bad Gateway";
    const QString refused =
        QStringLiteral("网络代理拒绝了连往云端的连接，请检查本机的网络代理设置");
    const QString cannotReach = QStringLiteral("网络代理连不上云端，请检查网络后重试");
    const std::pair<const char *, std::pair<QString, QString>> routes[] = {
        {"a SOCKS proxy that wants a login", {socks.url(), refused}},
        {"a SOCKS proxy given a wrong login",
         {socks.url(QStringLiteral("cajero"), QStringLiteral("otro")), refused}},
        {"an HTTP proxy that wants a login", {refusing.url(), refused}},
        {"a SOCKS proxy that cannot reach the cloud", {socksAway.url(), cannotReach}},
        {"an HTTP proxy that cannot reach the cloud", {away.url(), cannotReach}},
        {"a SOCKS proxy given its login",
         {socks.url(QStringLiteral("cajero"), QStringLiteral("secreto")),
          QStringLiteral("无法安全连接云端：云端证书未通过校验")}},
    };
    for (const auto &[name, route] : routes) {
        SCOPED_TRACE(name);
        const ProxyScope through(route.first);
        EXPECT_EQ(merchantSignInError(cloud.url(QStringLiteral("https"), QStringLiteral("/")))
                      .toStdString(),
                  route.second.toStdString());
    }
    EXPECT_EQ(socks.tunnels, 1);
    EXPECT_EQ(cloud.requests().size(), 0u) << "refused, or the cloud's certificate not trusted";
}

TEST(SignInScreens, ACloudWhoseCertificateFailsIsToldInWordsForTheMerchant)
{
    // A cloud on https whose certificate no trusted authority signed.
    const TlsTestCerts &certs = sharedTlsTestCerts();
    ScriptedHttpServer cloud(
        [](const backoffice::ParsedRequest &) { return ScriptedAnswer::full(200, "{}"); },
        TlsServerFiles{certs.caFile(), certs.serverCertFile(), certs.serverKeyFile()});
    EXPECT_EQ(merchantSignInError(cloud.url(QStringLiteral("https"), QStringLiteral("/"))),
              QStringLiteral("无法安全连接云端：云端证书未通过校验"));
}
