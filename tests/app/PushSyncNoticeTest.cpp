// Back-office changes that stop arriving are told on screen: the host station of the sample
// store, signed in and at its floor, meets a back office that no longer takes its sign-in (it was
// restarted), and after pulls that keep failing the top bar and the settings' push sync row say
// so and what to do.

#include "ReadyStation.h"

#include "station/account/PushLogPoller.h"
#include "station/printing/ui/KitchenPrintSettingsScreen.h"
#include "station/widgets/SettingTrailingRow.h"
#include "tests/support/NoPushLogTimers.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

using namespace station;
using namespace station::test;

namespace {

QLabel *shownSnackbar(QWidget *window)
{
    for (QLabel *label : window->findChildren<QLabel *>(QStringLiteral("snackbar")))
        if (label->isVisible())
            return label;
    return nullptr;
}

// The pulls are the test's own: a pull of the poller's schedule coming in between would count
// one failure more.
class PushSyncNotice : public ReadyStation
{
protected:
    void SetUp() override
    {
        fixture.extraOverrides.push_back(pollOnlyWhenAsked());
        ReadyStation::SetUp();
    }

    // The sync row of the kitchen settings, opened from the settings page.
    SettingTrailingRow *syncRow()
    {
        router->go(QStringLiteral("/settings"));
        QWidget *item = settledPage("kitchenSectionItem");
        if (!item)
            return nullptr;
        QTest::mouseClick(item, Qt::LeftButton, {}, item->rect().center());
        SettingTrailingRow *row = nullptr;
        waitUntil([&] {
            return (row = shown<SettingTrailingRow>(window.get(), QStringLiteral("pullStatusRow")));
        });
        return row;
    }

    // As the notice advises: the staff login page's 「退出商户账号」, then the merchant account,
    // then the cashier again; true once the new shell is up.
    bool signInAgainAsAdvised()
    {
        QPointer<QWidget> oldShell = shown(window.get(), QStringLiteral("stationShell"));
        SessionNotifier &session = c().notifier(sessionProvider);
        session.clearSessionStaff();
        QPushButton *logout = nullptr;
        if (!waitUntil([&] {
                return (logout = shown<QPushButton>(window.get(),
                                                    QStringLiteral("logoutMerchantButton")));
            }))
            return false;
        logout->click();
        if (!waitUntil([&] { return shown(window.get(), QStringLiteral("merchantLoginScreen")); }))
            return false;
        if (runWithin(session.merchantLoginFlow(QString::fromLatin1(kDemoAccount),
                                                QString::fromLatin1(kDemoPassword))) != "")
            return false;
        if (!waitUntil([&] { return shown(window.get(), QStringLiteral("staffLoginScreen")); }))
            return false;
        session.staffLogin(QStringLiteral("002"), QStringLiteral("2222"));
        return waitUntil([&] {
            QWidget *shell = shown(window.get(), QStringLiteral("stationShell"));
            return shell && shell != oldShell;
        });
    }
};

// "HH:MM:SS · 本次 N 条 · 累计 M 条": a pull that was done.
bool tellsAPullDone(const QString &text)
{
    static const QRegularExpression done(
        QStringLiteral("^\\d\\d:\\d\\d:\\d\\d · 本次 \\d+ 条 · 累计 \\d+ 条$"));
    return done.match(text).hasMatch();
}

} // namespace

TEST_F(PushSyncNotice, PullsThatKeepFailingAreToldInTheTopBarAndOnTheSyncRowWithWhatToDo)
{
    PushLogPoller &poller = c().notifier(pushLogPollerProvider);
    ASSERT_EQ(runWithin(poller.pullPushLogs()), "");
    ASSERT_EQ(c().read(pushLogPollerProvider).lastError, std::nullopt);

    fixture.cloud->forgetSignIns();
    const std::size_t before = fixture.cloud->requests().size();
    for (std::int64_t pull = 1; pull < PushLogPoller::kFailuresTold; ++pull) {
        ASSERT_EQ(runWithin(poller.pullPushLogs()), "");
        EXPECT_EQ(c().read(pushLogPollerProvider).failedPulls, pull);
    }
    ASSERT_GT(fixture.cloud->requests().size(), before);
    EXPECT_TRUE(fixture.cloud->requests().back().path.endsWith("getLogs"));
    EXPECT_FALSE(fixture.cloud->requests().back().signatureValid);
    EXPECT_EQ(shownSnackbar(window.get()), nullptr) << "one failure or two are not told yet";

    ASSERT_EQ(runWithin(poller.pullPushLogs()), "");
    ASSERT_TRUE(waitUntil([&] { return shownSnackbar(window.get()) != nullptr; }));
    const QString notice = shownSnackbar(window.get())->text();
    EXPECT_EQ(notice,
              QStringLiteral(
                  "后台的更改已停止同步：推送同步连续 3 次失败。请在员工登录页点「退出商户账号」，"
                  "再用商户账号重新登录本机。原因：拉取推送日志失败：签名校验失败或未登录"));
    EXPECT_TRUE(window->grab().save(testOutputDir() + QStringLiteral("/push-sync-notice.png")));

    // The sync row of the kitchen settings keeps saying it.
    router->go(QStringLiteral("/settings"));
    QWidget *item = settledPage("kitchenSectionItem");
    ASSERT_NE(item, nullptr);
    QTest::mouseClick(item, Qt::LeftButton, {}, item->rect().center());
    SettingTrailingRow *row = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        return (row = shown<SettingTrailingRow>(window.get(), QStringLiteral("pullStatusRow")));
    }));
    EXPECT_EQ(row->subtitleLabel()->text(),
              QStringLiteral("推送同步失败：拉取推送日志失败：签名校验失败或未登录（连续 3 次）。"
                             "请在员工登录页点「退出商户账号」，再用商户账号重新登录本机"));
}

// The notice says what the pulls meet now. Signed in again as it advises, the merchant gets a
// fresh sign-in that has failed nothing: the failures of the one before are not told on the new
// shell, and the next pull works. Pulls that keep failing under the new sign-in are told again,
// counted from it; a change of cashier while they fail tells them on the cashier's shell too.
TEST_F(PushSyncNotice, TellsTheFailuresOfTheSignInInUseOnly)
{
    const QString told = QStringLiteral("推送同步连续");
    const auto pushNotice = [&]() -> QString {
        QLabel *bar = shownSnackbar(window.get());
        return bar && bar->text().contains(told) ? bar->text() : QString();
    };
    const auto newShell = [&](QObject *old) {
        return waitUntil([&] {
            QWidget *shell = shown(window.get(), QStringLiteral("stationShell"));
            return shell && shell != old;
        });
    };
    // The shell before tells it no more over the sign-in pages: what shows after is the new
    // shell's.
    const auto noMessageLeft = [&] { return waitUntil([&] { return pushNotice().isEmpty(); }); };
    PushLogPoller &poller = c().notifier(pushLogPollerProvider);
    SessionNotifier &session = c().notifier(sessionProvider);
    const auto failPulls = [&] {
        fixture.cloud->forgetSignIns();
        for (std::int64_t pull = 0; pull < PushLogPoller::kFailuresTold; ++pull)
            ASSERT_EQ(runWithin(poller.pullPushLogs()), "");
    };

    failPulls();
    ASSERT_TRUE(waitUntil([&] { return !pushNotice().isEmpty(); }));

    // As the notice advises: the staff login page's 「退出商户账号」, then the merchant account.
    QPointer<QWidget> oldShell = shown(window.get(), QStringLiteral("stationShell"));
    session.clearSessionStaff();
    QPushButton *logout = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        return (logout = shown<QPushButton>(window.get(), QStringLiteral("logoutMerchantButton")));
    }));
    logout->click();
    ASSERT_TRUE(
        waitUntil([&] { return shown(window.get(), QStringLiteral("merchantLoginScreen")); }));
    ASSERT_EQ(runWithin(session.merchantLoginFlow(QString::fromLatin1(kDemoAccount),
                                                  QString::fromLatin1(kDemoPassword))),
              "");
    ASSERT_TRUE(waitUntil([&] { return shown(window.get(), QStringLiteral("staffLoginScreen")); }));
    EXPECT_TRUE(noMessageLeft());
    session.staffLogin(QStringLiteral("002"), QStringLiteral("2222"));
    ASSERT_TRUE(newShell(oldShell));
    runPendingEvents();
    EXPECT_EQ(pushNotice().toStdString(), "") << "the failures of the sign-in before";
    EXPECT_EQ(c().read(pushLogPollerProvider).failedPulls, 0);
    EXPECT_FALSE(c().read(pushLogPollerProvider).lastError.has_value());

    ASSERT_EQ(runWithin(poller.pullPushLogs()), "");
    EXPECT_FALSE(c().read(pushLogPollerProvider).lastError.has_value());
    runPendingEvents();
    EXPECT_EQ(pushNotice().toStdString(), "");

    // The back office refuses the new sign-in as well: told again, counted from it.
    failPulls();
    ASSERT_TRUE(waitUntil([&] { return !pushNotice().isEmpty(); }));
    EXPECT_TRUE(pushNotice().contains(QStringLiteral("推送同步连续 3 次失败")))
        << pushNotice().toStdString();

    // Another cashier while the pulls still fail: their shell tells it as well.
    oldShell = shown(window.get(), QStringLiteral("stationShell"));
    session.clearSessionStaff();
    ASSERT_TRUE(waitUntil([&] { return shown(window.get(), QStringLiteral("staffLoginScreen")); }));
    EXPECT_TRUE(noMessageLeft());
    session.staffLogin(QStringLiteral("001"), QStringLiteral("1111"));
    ASSERT_TRUE(newShell(oldShell));
    ASSERT_TRUE(waitUntil([&] { return !pushNotice().isEmpty(); }));
    EXPECT_TRUE(pushNotice().contains(QStringLiteral("推送同步连续 3 次失败")))
        << pushNotice().toStdString();
}

// The sync row says the last pull that was done, or that none has been done since sign-in: the
// pulls that failed before the merchant signed out and in again, as the notice advises, are no
// sync of the new sign-in, and neither is a pull of the sign-in before.
TEST_F(PushSyncNotice, TheSyncRowTellsOnlyAPullDoneUnderThisSignIn)
{
    PushLogPoller &poller = c().notifier(pushLogPollerProvider);
    ASSERT_EQ(runWithin(poller.pullPushLogs()), "");
    SettingTrailingRow *row = syncRow();
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(tellsAPullDone(row->subtitleLabel()->text()))
        << row->subtitleLabel()->text().toStdString();

    for (const bool failing : {false, true}) {
        SCOPED_TRACE(failing ? "pulls failed before the sign-out" : "a pull done before it");
        if (failing) {
            fixture.cloud->forgetSignIns();
            for (std::int64_t pull = 0; pull < PushLogPoller::kFailuresTold; ++pull)
                ASSERT_EQ(runWithin(poller.pullPushLogs()), "");
            ASSERT_TRUE(c().read(pushLogPollerProvider).lastError.has_value());
        }
        ASSERT_TRUE(signInAgainAsAdvised());
        row = syncRow();
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->subtitleLabel()->text().toStdString(), "尚未同步");

        // The new sign-in's first pull is told as done.
        ASSERT_EQ(runWithin(poller.pullPushLogs()), "");
        EXPECT_TRUE(waitUntil([&] { return tellsAPullDone(row->subtitleLabel()->text()); }))
            << row->subtitleLabel()->text().toStdString();
    }
}
