// What the journal tells of settles and voids that ended after their answer was lost is shown by
// the shell over whatever page the cashier is on, whole at the smallest window; outcomes told
// together are shown one after the other. What waits, and what was cut off before it had been
// shown its full time, outlives the shell and the station: it is drawn after a sign-out, a
// change of cashier or a restart, once.

#include "ReadyStation.h"

#include "station/front/JournalNotice.h"
#include "station/widgets/ElidedLabel.h"

#include <QPointer>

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

// Every message the window draws, in the order drawn, as its whole text.
class DrawnMessages : public QObject
{
public:
    DrawnMessages() { qApp->installEventFilter(this); }
    ~DrawnMessages() override { qApp->removeEventFilter(this); }
    // Those of the given words, leaving out every other message.
    QStringList of(const QStringList &words) const
    {
        QStringList out;
        for (const QString &text : m_drawn)
            if (words.contains(text))
                out << text;
        return out;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && watched->objectName() == QLatin1String("snackbar"))
            if (auto *bar = qobject_cast<ElidedLabel *>(watched))
                m_drawn << bar->text();
        return false;
    }

private:
    QStringList m_drawn;
};

// Each notice stays shown for as long as the test says, read afresh at each notice drawn: a day
// (it is still shown whatever the test does meanwhile) or no time at all (it has been shown
// its full time once the event loop runs).
class KeptJournalNotices : public ReadyStation
{
protected:
    KeptJournalNotices()
    {
        fixture.extraOverrides.push_back(
            journalNoticeShownForProvider.overrideWith([this](Ref &) { return m_shownFor; }));
    }
    void showEachFor(std::chrono::milliseconds shownFor)
    {
        m_shownFor = shownFor;
        c().invalidate(journalNoticeShownForProvider);
    }

    enum class Break { signOutAndIn, otherCashier, restart };
    // The cashier leaves the shell and a shell is built anew: signed out and in again, another
    // cashier signed in, or the station stopped and started again. Ends at the floor, with what
    // the new shell posted at its start run.
    void breakShell(Break how)
    {
        if (how == Break::restart) {
            restart();
        } else {
            SessionNotifier &session = c().notifier(sessionProvider);
            session.clearSessionStaff();
            ASSERT_TRUE(waitUntil([&] { return shown(window.get(), "stationShell") == nullptr; }));
            if (how == Break::signOutAndIn)
                session.staffLogin(QStringLiteral("002"), QStringLiteral("2222"));
            else
                session.staffLogin(QStringLiteral("003"), QStringLiteral("3333"));
            ASSERT_TRUE(waitUntil([&] { return shown(window.get(), "stationShell") != nullptr; }));
            ASSERT_TRUE(waitUntil([&] { return router->location() == QStringLiteral("/tables"); }));
        }
        runPendingEvents();
    }

    std::chrono::milliseconds m_shownFor = std::chrono::hours(24);
};

} // namespace

TEST_F(KeptJournalNotices, WaitingOrCutOffAreDrawnAfterTheShellGoesAndOnceShownWholeNeverAgain)
{
    const QString first = QStringLiteral("A08 已结账：主机已确认收款，小票 #1024");
    const QString second = QStringLiteral("A07 未结账：主机未执行这笔收款，请核对后重新收款");
    const std::pair<const char *, Break> breaks[] = {
        {"signed out and in again", Break::signOutAndIn},
        {"another cashier", Break::otherCashier},
        {"a restart", Break::restart}};
    for (const auto &[what, how] : breaks) {
        SCOPED_TRACE(what);
        DrawnMessages drawn;
        const auto journalDrawn = [&] { return drawn.of({first, second}); };
        const auto listed = [&] { return journalDrawn().join(QLatin1Char('|')).toStdString(); };
        showEachFor(std::chrono::hours(24));
        // Told together: the first is shown, the second waits for it.
        JournalNoticeNotifier &notices = c().notifier(journalNoticeProvider);
        notices.tell(QStringLiteral("settle|1|a08@1"), first, true);
        notices.tell(QStringLiteral("settle|1|a07@1"), second, true);
        runPendingEvents();
        ASSERT_EQ(journalDrawn(), QStringList{first}) << listed();

        // The shell goes while the first is shown: the first is shown again, whole this time,
        // and the second after it, once.
        showEachFor(std::chrono::milliseconds(0));
        breakShell(how);
        EXPECT_TRUE(waitUntil([&] { return journalDrawn().size() >= 3; })) << listed();
        runPendingEvents();
        EXPECT_EQ(journalDrawn(), (QStringList{first, first, second})) << listed();

        // Both have been shown their full time: nothing comes back when the shell goes again.
        breakShell(how);
        runPendingEvents();
        EXPECT_EQ(journalDrawn(), (QStringList{first, first, second})) << listed();
    }
}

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
