// What the journal tells of settles and voids that ended after their answer was lost is shown by
// the shell over whatever page the cashier is on, whole at the smallest window; outcomes told
// together are shown one after the other. What waits, and what was cut off before it had been
// shown its full time, outlives the shell and the station: it is drawn after a sign-out, a
// change of cashier or a restart, once.

#include "KitchenOrders.h"
#include "ReadyStation.h"

#include "station/account/PushLogPoller.h"
#include "station/front/JournalNotice.h"
#include "station/printing/KitchenPrintNotice.h"
#include "station/printing/PrintLog.h"
#include "station/printing/StationKitchenPrintService.h"
#include "tests/support/MessageChecks.h"
#include "tests/support/NoPushLogTimers.h"

#include <QPointer>
#include <QPushButton>

using namespace station;
using namespace station::test;

namespace {

QString shownNotice(QWidget *window)
{
    return shownMessage(window);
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

// Every message the window draws, as it is drawn: its text, and what is wrong with where it is
// drawn (another message under it, the brand, off the top bar, in a window of its own).
class MessagesOnScreen : public QObject
{
public:
    explicit MessagesOnScreen(QWidget *window) : m_window(window)
    {
        qApp->installEventFilter(this);
    }
    ~MessagesOnScreen() override { qApp->removeEventFilter(this); }
    const QStringList &drawn() const { return m_drawn; }
    const QStringList &faults() const { return m_faults; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *line = qobject_cast<QLabel *>(watched);
        if (event->type() == QEvent::Show && line &&
            line->objectName() == QLatin1String("snackbar"))
            look(line);
        return false;
    }

private:
    QRect inWindow(const QWidget *w) const
    {
        return QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size());
    }
    void look(QLabel *line)
    {
        const QString text = line->text();
        m_drawn << text;
        const auto fault = [&](const QString &what) {
            m_faults << text + QStringLiteral(": ") + what;
        };
        if (line->window() != m_window) {
            fault(
                QStringLiteral("drawn in %1, not in the window").arg(line->window()->objectName()));
            return;
        }
        const QRect at = inWindow(line);
        if (QWidget *bar = shown(m_window, QStringLiteral("stationTopBar"));
            bar && !inWindow(bar).contains(at))
            fault(QStringLiteral("off the top bar"));
        if (QWidget *brand = shown(m_window, QStringLiteral("brandHeader"));
            brand && inWindow(brand).intersects(at))
            fault(QStringLiteral("over the brand"));
        for (QLabel *other : m_window->findChildren<QLabel *>(QStringLiteral("snackbar")))
            if (other != line && other->isVisible() && inWindow(other).intersects(at))
                fault(QStringLiteral("over ") + other->text());
    }

    QWidget *m_window;
    QStringList m_drawn;
    QStringList m_faults;
};

// Messages as they come from the station's own parts: the back office's pulls only when the
// test asks, kitchen tickets printed through the print service (which does not answer here),
// and the messages' time passing only when the test says.
class WindowMessages : public KeptJournalNotices
{
protected:
    WindowMessages()
    {
        fixture.extraOverrides.push_back(pollOnlyWhenAsked());
        fixture.extraOverrides.push_back(kitchenPrintServiceOverride());
    }
    std::size_t keptNotices() { return c().read(hostActionJournalProvider)->notices().size(); }

    MessageTime time;
};

} // namespace

// A notice kept from the run before is on screen its full time in all, and only then forgotten:
// a kitchen ticket that did not print waits its turn behind it, and the cashier's own settle,
// which is told at once, puts it back for what it had left.
TEST_F(WindowMessages, ANoticeRestoredAtStartIsShownItsFullTimeInAllWhateverComesAfterIt)
{
    using namespace std::chrono_literals;
    ASSERT_TRUE(s_noPrintService);
    const QString notice = QStringLiteral("A07 已结账：主机已确认收款，小票 #1001");
    showEachFor(15s);
    c().notifier(journalNoticeProvider).tell(QStringLiteral("settle|1|a07@1"), notice, true);
    breakShell(Break::restart);
    ASSERT_EQ(shownMessage(window.get()), notice);
    EXPECT_EQ(keptNotices(), 1u);
    time.pass(5s);

    // A ticket for the kitchen that does not print, on a table the cashier then settles.
    ASSERT_EQ(runWithin(c().notifier(pushLogPollerProvider).pullPushLogs()), "");
    const QString table =
        firstText(fixture.database, "SELECT CAST(uId AS TEXT) FROM restaurantTable LIMIT 1");
    placeDish(c(), table, kitchenDish(fixture.database), QStringLiteral("turn-1"));
    ASSERT_TRUE(waitUntil([&] { return !c().read(printLogProvider).empty(); }));
    const PrintLogEntry failed = c().read(printLogProvider).front();
    ASSERT_FALSE(failed.ok);
    const QString kitchen = kitchenTicketFailedNotice(failed.printer, failed.title, failed.detail);
    runPendingEvents();
    EXPECT_EQ(shownMessage(window.get()), notice) << "the kitchen's notice waits its turn";
    time.pass(5s);

    router->go(QStringLiteral("/tables/%1/checkout").arg(table));
    QWidget *pay = settledPage("payScreen");
    ASSERT_NE(pay, nullptr);
    QPushButton *confirm = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] { return (confirm = shown<QPushButton>(pay, QStringLiteral("confirmPayButton"))); }));
    tapAt(window.get(), centreInWindow(confirm));
    ASSERT_TRUE(
        waitUntil([&] { return shownMessage(window.get()) == QStringLiteral("收款成功"); }));
    EXPECT_EQ(keptNotices(), 1u);

    // Once the answer's time is up, the notice is back for the 5 s it had left.
    time.pass(4s);
    ASSERT_TRUE(waitUntil([&] { return shownMessage(window.get()) == notice; }))
        << shownMessage(window.get()).toStdString();
    time.pass(4s);
    runPendingEvents();
    EXPECT_EQ(keptNotices(), 1u) << "forgotten before its full time";
    time.pass(1s);
    EXPECT_TRUE(waitUntil([&] { return keptNotices() == 0; }));
    EXPECT_TRUE(waitUntil([&] { return shownMessage(window.get()) == kitchen; }))
        << shownMessage(window.get()).toStdString();
    time.pass(8s);
    EXPECT_TRUE(waitUntil([&] { return shownSnackbar(window.get()) == nullptr; }));
}

// A cashier signs in while back-office changes have stopped arriving and a settle's outcome
// waits to be told: both are drawn in the window, on the top bar clear of the brand, one after
// the other and never one over the other.
TEST_F(WindowMessages, AtSignInTwoNoticesNeverLieOverEachOtherNorOverTheBrand)
{
    using namespace std::chrono_literals;
    showEachFor(15s);
    fixture.cloud->forgetSignIns();
    for (int pull = 0; pull < 8; ++pull)
        ASSERT_EQ(runWithin(c().notifier(pushLogPollerProvider).pullPushLogs()), "");
    // Told once, at the third.
    ASSERT_TRUE(waitUntil([&] {
        return shownMessage(window.get()).contains(QStringLiteral("推送同步连续 3 次失败"));
    }));
    const QString push = pushFailureNotice(c().read(pushLogPollerProvider));
    ASSERT_TRUE(push.contains(QStringLiteral("推送同步连续 8 次失败"))) << push.toStdString();

    SessionNotifier &session = c().notifier(sessionProvider);
    session.clearSessionStaff();
    ASSERT_TRUE(waitUntil([&] { return shown(window.get(), "stationShell") == nullptr; }));
    const QString settled = QStringLiteral("T07 已结账：主机已确认收款，小票 #1009");
    c().notifier(journalNoticeProvider).tell(QStringLiteral("settle|1|t07@1"), settled, true);

    MessagesOnScreen seen(window.get());
    session.staffLogin(QStringLiteral("003"), QStringLiteral("3333"));
    ASSERT_TRUE(waitUntil([&] { return shown(window.get(), "stationShell") != nullptr; }));
    ASSERT_TRUE(waitUntil([&] { return router->location() == QStringLiteral("/tables"); }));
    runPendingEvents();
    ASSERT_FALSE(seen.drawn().isEmpty());
    const QString first = seen.drawn().front();
    const QString second = first == push ? settled : push;
    time.pass(first == push ? 8s : 15s);
    EXPECT_TRUE(waitUntil([&] { return shownMessage(window.get()) == second; }))
        << shownMessage(window.get()).toStdString();
    window->grab().save(testOutputDir() + QStringLiteral("/sign-in-second-notice.png"));
    time.pass(15s);
    EXPECT_TRUE(waitUntil([&] { return shownSnackbar(window.get()) == nullptr; }));
    EXPECT_EQ(seen.drawn(), (QStringList{first, second}));
    EXPECT_TRUE(seen.faults().isEmpty()) << seen.faults().join(QLatin1Char('\n')).toStdString();
}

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
