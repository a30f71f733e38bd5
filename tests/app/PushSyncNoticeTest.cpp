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
};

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
    EXPECT_EQ(
        notice,
        QStringLiteral("后台的更改已停止同步：推送同步连续 3 次失败（拉取推送日志失败：签名校验失败"
                       "或未登录）。请在员工登录页点「退出商户账号」，再用商户账号重新登录本机"));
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
