// What the journal tells of settles and voids that ended after their answer was lost is shown by
// the shell over whatever page the cashier is on, whole at the smallest window; outcomes told
// together are shown one after the other.

#include "ReadyStation.h"

#include "station/front/JournalNotice.h"
#include "station/widgets/ElidedLabel.h"

using namespace station;
using namespace station::test;

namespace {

ElidedLabel *shownSnackbar(QWidget *window)
{
    for (auto *label : window->findChildren<ElidedLabel *>(QStringLiteral("snackbar")))
        if (label->isVisible())
            return label;
    return nullptr;
}

// What is drawn of the message on screen now.
QString shownNotice(QWidget *window)
{
    ElidedLabel *bar = shownSnackbar(window);
    return bar ? bar->shownText() : QString();
}

class JournalNotices : public ReadyStation
{
protected:
    // Each notice stays shown for a moment of the test's own.
    JournalNotices()
    {
        fixture.extraOverrides.push_back(
            journalNoticeShownForProvider.overrideWithValue(std::chrono::milliseconds(300)));
    }
};

} // namespace

TEST_F(JournalNotices, AreShownWholeOverEveryPageAndOneAfterTheOther)
{
    resizeTo(QSize(1024, 640));
    const QString settled = QStringLiteral("A01 已结账：主机已确认收款，小票 #1024");
    const QString notSettled =
        QStringLiteral("大厅 A12 未结账：主机未执行这笔收款，请核对后重新收款");
    const QString notVoided =
        QStringLiteral("大厅 A12 未撤单：主机未执行这次撤单，请核对后重新撤单");
    JournalNoticeNotifier &notices = c().notifier(journalNoticeProvider);
    // Told together: the first at once, the second once the first has been shown its time.
    notices.tell(QStringLiteral("settle|1|t@2"), settled, true);
    notices.tell(QStringLiteral("void|1|t@3"), notVoided, true);
    EXPECT_EQ(shownNotice(window.get()), settled);
    EXPECT_TRUE(waitUntil([&] { return shownNotice(window.get()) == notVoided; }));
    EXPECT_TRUE(waitUntil([&] { return shownSnackbar(window.get()) == nullptr; }));

    const std::pair<const char *, QString> told[] = {
        {"/tables", notSettled}, {"/sales", notVoided}, {"/settings", settled}};
    for (const auto &[page, text] : told) {
        SCOPED_TRACE(page);
        router->go(QString::fromLatin1(page));
        settle();
        notices.tell(QStringLiteral("settle|1|t@1"), text, true);
        EXPECT_TRUE(waitUntil([&] { return shownNotice(window.get()) == text; }))
            << "cut at 1024 × 640, or not shown: " << shownNotice(window.get()).toStdString();
        window->grab().save(
            testOutputDir() +
            QStringLiteral("/journal-notice-%1.png").arg(QString::fromLatin1(page + 1)));
        EXPECT_TRUE(waitUntil([&] { return shownSnackbar(window.get()) == nullptr; }));
    }
}
