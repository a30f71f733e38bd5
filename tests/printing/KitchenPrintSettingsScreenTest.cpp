// The kitchen settings section and its printer dialogs on screen, against a network printer on
// loopback and the program's private CUPS scheduler: setting a printer's target either way,
// test pages reaching it, refusals shown in the log, the pull state, and failures of the
// configuration's saves and the store data's reads. The section, the dialog in each mode and a
// log with a failure are grabbed to pictures.

#include "station/account/PushLogPoller.h"
#include "station/core/ClockProviders.h"
#include "station/core/DatabaseProviders.h"
#include "station/core/StationPrefs.h"
#include "station/platform/AppPaths.h"
#include "station/printing/KitchenPrintConfigNotifier.h"
#include "station/printing/KitchenTicketLayout.h"
#include "station/printing/PrintLog.h"
#include "station/printing/PrintTransport.h"
#include "station/printing/StationKitchenPrintService.h"
#include "station/printing/ui/AddPrinterDialog.h"
#include "station/printing/ui/KitchenPrintSettingsScreen.h"
#include "station/printing/ui/KitchenSettingsText.h"
#include "station/printing/ui/PrinterTargetDialog.h"
#include "station/widgets/SettingSwitch.h"
#include "station/widgets/SettingTrailingRow.h"
#include "station/widgets/StationTheme.h"
#include "tests/printing/EscPosDecoder.h"
#include "tests/printing/PrintingTestSupport.h"
#include "tests/support/FakeEscPosPrinter.h"
#include "tests/support/NoPushLogTimers.h"
#include "tests/support/TapSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWindow>

using namespace station;
using namespace station::test;

namespace {

// The manual clock starts at this time and no test here moves it, so texts that carry a time can
// be compared exactly: a test page logged at kNow must read "21:30:05" in its log row.
const DateTime kNow = DateTime::local(2025, 3, 7, 21, 30, 5);

// A memory store whose saves can be made to fail.
class FailingStore : public MemoryPreferencesStore
{
public:
    // Read at each persist(), so a test can turn failing on and off halfway through, while the
    // screen is open and the container already holds the store.
    bool fail = false;

protected:
    // Returning false is how a store reports that a save failed; the screen then has to show it.
    bool persist() override { return !fail; }
};

// Only the transport, host and port are set. Encoding, paper width and windowsName keep the
// defaults of KitchenPrintTarget, which is why targets made here show as GBK and 80mm unless a
// test changes them.
KitchenPrintTarget network(const QString &host, std::int64_t port)
{
    KitchenPrintTarget target;
    target.kind = KitchenTransportKind::network;
    target.host = host;
    target.port = port;
    return target;
}

// The literals hold Chinese text in UTF-8, which QLatin1String would turn into one wrong character
// per byte. Plain ASCII names can go through QLatin1String or QStringLiteral instead.
QString u(const char *text)
{
    return QString::fromUtf8(text);
}

// Each test gets its own directories, database, clock, preferences and provider container. No
// widget exists until open() is called, so a test first puts rows into the database and targets
// into the configuration and then opens the screen on them.
class KitchenScreen : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        applyStationTheme(*qApp, buildStationTheme());
        // Done before the databases are opened, so that a path taken from AppPaths from here on
        // lies in the test's temporary directory. TearDown() lifts the redirection as its last
        // step.
        AppPaths::overrideDirs(m_dir.filePath("support"), m_dir.filePath("config"));
        client = openDatabases(VavAreDatabaseRole::client);
        clock = std::make_shared<ManualClock>(kNow);
        // The container gets the very objects the fixture keeps: a test that sets store->fail,
        // writes through client or builds an expected page from clock works on what the screen
        // uses.
        container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            sharedPreferencesProvider.overrideWithValue(std::shared_ptr<PreferencesStore>(store)),
            posDatabaseProvider.overrideWithValue(client),
            clockSourceProvider.overrideWithValue(std::shared_ptr<Clock>(clock)),
            printTransportOptionsProvider.overrideWithValue(
                PrintTransportOptions{std::chrono::milliseconds(500)}),
            pollOnlyWhenAsked(),
        });
    }

    void TearDown() override
    {
        // The screen holds a reference to the container, and the container holds the database
        // handle, so they go in that order: widgets, container, database. Reversing the first two
        // would leave a live screen with a dangling reference.
        window.reset();
        container.reset();
        // The test of failed reads has closed this database itself by the time it gets here, so
        // closing has to tolerate a second call.
        closePosDatabase(*client);
        AppPaths::clearOverride();
    }

    // May be called again in one test, after window.reset(), to see what a new screen takes over
    // from the container. Pointers to widgets of the earlier screen are dead by then.
    void open()
    {
        window = std::make_unique<QWidget>();
        window->resize(900, 1300);
        // The window owns the screen as its Qt child, but there is no layout between them. The
        // size is therefore passed on by hand, and a test that resizes the window must resize the
        // screen as well.
        screen = new KitchenPrintSettingsScreen(*container, window.get());
        screen->resize(window->size());
        window->show();
        settle();
    }

    // Lets replaced rows go, so that names find the rows on screen.
    static void settle()
    {
        runPendingEvents();
    }

    // Searches the whole tree below root and takes a match by object name and type. ASSERT_ macros
    // cannot be used in a function that returns a value, so a miss is recorded with the name and
    // null is returned.
    template <class W = QWidget> W *child(QObject *root, const QString &name)
    {
        W *w = root->findChild<W *>(name);
        EXPECT_NE(w, nullptr) << name.toStdString();
        return w;
    }
    // Rows are replaced when the printers are listed anew, so the row is looked up at each call
    // instead of being kept. The object name is the prefix plus the printer's name, as in
    // "printerRow:吧台".
    SettingTrailingRow *printerRow(const QString &name)
    {
        return child<SettingTrailingRow>(screen, QStringLiteral("printerRow:") + name);
    }
    // The buttons have the same object names in each printer's row, so the search starts at the
    // row; starting at the screen could find another printer's button.
    QPushButton *buttonOf(const QString &printer, const char *button)
    {
        return child<QPushButton>(printerRow(printer), QLatin1String(button));
    }
    QString subtitleOf(const QString &printer)
    {
        return printerRow(printer)->subtitleLabel()->text();
    }
    // Runs the pending events after the click, so the caller sees the settled screen. A test that
    // needs the state right after the click, before replies are handled, calls QTest::mouseClick
    // itself.
    static void tap(QWidget *w)
    {
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
        settle();
    }
    // Qt emits activated only for a choice made by the user, not for setCurrentIndex(). It is
    // emitted by hand so that code listening to either signal sees the choice.
    static void choose(QComboBox *box, int index)
    {
        box->setCurrentIndex(index);
        Q_EMIT box->activated(index);
        settle();
    }
    // Typed key by key where the keyboard has the keys.
    static void type(QLineEdit *field, const QString &text)
    {
        // With the old text selected, both the keys and insert() replace it instead of adding to
        // it.
        field->selectAll();
        bool ascii = true;
        for (QChar c : text)
            ascii = ascii && c.unicode() < 0x80;
        // QTest's key clicks are made for characters a Latin keyboard has; a name such as "新打印机"
        // goes in as one insertion.
        if (ascii)
            QTest::keyClicks(field, text);
        else
            field->insert(text);
    }
    // Opens the dialog the way a user does, through the row's setup button, and returns it only
    // after waitPastFreshPage(), so that the test's next press counts. Null means that no dialog
    // came up; the callers assert on it before going on.
    PrinterTargetDialog *openTargetDialog(const QString &printer)
    {
        tap(buttonOf(printer, "setupButton"));
        auto *dialog = window->findChild<PrinterTargetDialog *>();
        EXPECT_NE(dialog, nullptr);
        if (dialog) {
            EXPECT_TRUE(dialog->isVisible());
            EXPECT_TRUE(waitPastFreshPage(dialog));
        }
        return dialog;
    }
    // The picture is only written, not compared with anything: the check fails when the file
    // cannot be saved, not when the screen looks different.
    void grab(QWidget *w, const char *file)
    {
        const QString path = testOutputDir() + QLatin1Char('/') + QLatin1String(file);
        EXPECT_TRUE(w->grab().save(path)) << path.toStdString();
    }
    // Waits for the test page under way to end, whether it went well or not; what the message says
    // is checked by the caller. It has to follow the click that starts the test, because with no
    // test running the condition already holds.
    bool waitForMessage()
    {
        return waitUntil([&] { return !screen->testingPrinter().has_value(); });
    }
    const KitchenPrintConfig &config() { return container->read(kitchenPrintConfigProvider); }
    // Writes past the screen, straight through the notifier, for tests in which the target is a
    // given and not what is being tested.
    void setTarget(const QString &name, const KitchenPrintTarget &target)
    {
        // The save of a memory store completes at once.
        container->notifier(kitchenPrintConfigProvider).putKitchenPrintTarget(name, target);
    }

    QTemporaryDir m_dir;
    // Kept under its own type so that tests can reach fail; the container gets the same object as
    // a PreferencesStore.
    std::shared_ptr<FailingStore> store = std::make_shared<FailingStore>();
    PosDatabasePtr client;
    std::shared_ptr<ManualClock> clock;
    std::unique_ptr<ProviderContainer> container;
    std::unique_ptr<QWidget> window;
    // Owned by window. It dangles after window.reset() until open() sets it again, so nothing may
    // be read through it in between.
    KitchenPrintSettingsScreen *screen = nullptr;
};

} // namespace

TEST_F(KitchenScreen, ListsTheStoreDataAndConfiguredPrintersWithTheirTargets)
{
    open();
    EXPECT_TRUE(screen->printerNames().isEmpty());
    EXPECT_NE(screen->findChild<QWidget *>(QStringLiteral("noPrintersRow")), nullptr);
    EXPECT_NE(screen->findChild<QWidget *>(QStringLiteral("noLogRow")), nullptr);
    EXPECT_EQ(
        child<SettingTrailingRow>(screen, QStringLiteral("pullStatusRow"))->subtitleLabel()->text(),
        u("尚未同步"));
    // The second call must load the number that the screen's own call created and stored. If the
    // number were not kept in the preferences, the two would differ.
    EXPECT_EQ(child<QLabel>(screen, QStringLiteral("deviceNumberLabel"))->text(),
              loadOrCreateDeviceNumber(*container->read(stationPrefsProvider)));
    grab(screen, "kitchen-settings-empty.png");
    // The empty screen goes before the rows are added, so the names checked below come from a new
    // screen's first reading and not from a refresh.
    window.reset();

    // The names are raw on purpose. "  厨房   吧台-  " has to give the two printers 厨房 and 吧台, "---"
    // none, and both "热菜-" and "热-菜" the single 热菜. "Bar" and "bar" differ only in case and stay
    // two printers.
    posDbHandle(*client).exec(R"(
        INSERT INTO product (uId, name, printer) VALUES
          (1, '宫保鸡丁', '  厨房   吧台-  '), (2, '可乐', '---'), (3, '鱼香肉丝', '热菜-'), (4, 'Agua', 'Bar');
        INSERT INTO userPrinterEx (uid, name, orderPrintTypeRule) VALUES (1, '热-菜', NULL), (2, 'bar', NULL);
    )");
    KitchenPrintTarget cp858 = network(QStringLiteral("192.168.1.80"), 9101);
    cp858.encoding = PrintEncoding::cp858;
    cp858.paperColumns = kPaperColumns58mm;
    setTarget(u("厨房-1"), cp858);
    // A target of the default kind whose width is neither 32 nor 48 columns. It has to be listed
    // as 80mm, and under its Windows name, not under the printer name "7".
    KitchenPrintTarget odd;
    odd.windowsName = QStringLiteral("EPSON TM-T20");
    odd.paperColumns = 40;
    setTarget(QStringLiteral("7"), odd);
    open();
    // Code-unit order: digits, capitals, small letters, then Chinese; dashes gone from the store
    // data's names but kept in a configured one.
    EXPECT_EQ(screen->printerNames(),
              (QStringList{QStringLiteral("7"), QStringLiteral("Bar"), QStringLiteral("bar"),
                           u("厨房"), u("厨房-1"), u("吧台"), u("热菜")}));
    EXPECT_EQ(screen->findChild<QWidget *>(QStringLiteral("noPrintersRow")), nullptr);
    // No target was stored for 吧台, so the row shows the default one, which prints to the spooler's
    // printer of the same name.
    EXPECT_EQ(subtitleOf(u("吧台")), kSpoolerPrefix + u("吧台 · GBK（中文） · 80mm"));
    EXPECT_EQ(subtitleOf(u("厨房-1")), u("网口：192.168.1.80:9101 · CP858（西文） · 58mm"));
    EXPECT_EQ(subtitleOf(QStringLiteral("7")),
              kSpoolerPrefix + u("EPSON TM-T20 · GBK（中文） · 80mm"));
    EXPECT_EQ(buttonOf(u("热菜"), "testButton")->text(), u("测试"));
    grab(screen, "kitchen-settings.png");
}

TEST_F(KitchenScreen, NetworkTargetIsSetInTheDialogAndItsTestPageArrives)
{
    FakeEscPosPrinter printer;
    posDbHandle(*client).exec("INSERT INTO product (uId, name, printer) VALUES (1, '宫保鸡丁', "
                              "'厨房'), (2, 'Agua', '吧台')");
    open();

    PrinterTargetDialog *dialog = openTargetDialog(u("厨房"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), u("打印机「厨房」"));
    EXPECT_TRUE(child<QPushButton>(dialog, QStringLiteral("windowsKindButton"))->isChecked());
    // The spooler's printers are named as this platform has them.
    EXPECT_EQ(child<QPushButton>(dialog, QStringLiteral("windowsKindButton"))->text(),
              kSpoolerKind);
    EXPECT_EQ(child<QComboBox>(dialog, QStringLiteral("windowsPrinterDropdown"))->currentText(),
              u("与后台名称同名（厨房）"));
    EXPECT_EQ(child<QComboBox>(dialog, QStringLiteral("encodingDropdown"))->currentText(),
              u("GBK（中文）"));
    EXPECT_EQ(child<QComboBox>(dialog, QStringLiteral("paperDropdown"))->currentText(), u("80mm"));
    // A dialog like every other, in the window over all of it: nothing behind takes a press.
    EXPECT_FALSE(dialog->isWindow());
    EXPECT_EQ(dialog->geometry(), window->rect());
    grab(dialog, "printer-dialog-windows.png");

    tap(child<QPushButton>(dialog, QStringLiteral("networkKindButton")));
    auto *host = child<QLineEdit>(dialog, QStringLiteral("hostField"));
    auto *port = child<QLineEdit>(dialog, QStringLiteral("portField"));
    ASSERT_TRUE(host->isVisible());
    EXPECT_FALSE(child<QComboBox>(dialog, QStringLiteral("windowsPrinterDropdown"))->isVisible());
    EXPECT_EQ(port->text(), QStringLiteral("9100"));
    type(host, QStringLiteral("  127.0.0.1 "));
    auto *refusal = child<QLabel>(dialog, QStringLiteral("targetRefusalLabel"));
    // Only a whole number from 1 to 65535 is taken; nothing wraps into another port.
    for (const char *bad : {"0", "65536", "-1", "9100.5", "abc", "0x238c", "4294976396"}) {
        SCOPED_TRACE(bad);
        // Two of the values are 9100 in disguise: 0x238c is 9100 in hexadecimal, and 4294976396 is
        // 2^32 + 9100, which would become 9100 if it were cut to 32 bits. Both must be refused
        // like the plainly wrong ones.
        type(port, QString::fromLatin1(bad));
        tap(child<QPushButton>(dialog, QStringLiteral("saveButton")));
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_TRUE(refusal->isVisible());
        EXPECT_EQ(refusal->text(), u("端口须为 1 到 65535 之间的整数"));
    }
    grab(dialog, "printer-dialog-network.png");
    // None of the refused saves may have left a target behind, not even one with the default port.
    EXPECT_EQ(config().findTarget(u("厨房")), nullptr);
    // The refusal goes as soon as the port typed is a good one; a bad one brings it back at the
    // next save.
    type(port, QStringLiteral("9100"));
    EXPECT_FALSE(refusal->isVisible());
    type(port, QStringLiteral("0"));
    // Typing only clears the refusal; the port is judged at the save. So a bad value that has just
    // been typed shows nothing yet.
    EXPECT_FALSE(refusal->isVisible());
    tap(child<QPushButton>(dialog, QStringLiteral("saveButton")));
    EXPECT_TRUE(refusal->isVisible());

    // The port the fake printer listens on, with spaces around it, which have to be trimmed as
    // they are for the host.
    type(port, QStringLiteral(" %1 ").arg(printer.port()));
    tap(child<QPushButton>(dialog, QStringLiteral("saveButton")));
    ASSERT_TRUE(waitUntil([&] { return config().findTarget(u("厨房")) != nullptr; }));
    EXPECT_EQ(config().kitchenTargetFor(u("厨房")), [&] {
        KitchenPrintTarget t = network(QStringLiteral("127.0.0.1"), printer.port());
        // The choice of the same-named printer was left untouched in the dialog and is saved along
        // with the network address.
        t.windowsName = QString();
        return t;
    }());
    settle();
    EXPECT_EQ(window->findChild<PrinterTargetDialog *>(), nullptr);
    EXPECT_EQ(subtitleOf(u("厨房")),
              u("网口：127.0.0.1:%1 · GBK（中文） · 80mm").arg(printer.port()));

    // Clicked without tap(), whose event processing could already finish a test to a printer on
    // loopback; the checks below need the state while the page is being sent.
    QTest::mouseClick(buttonOf(u("厨房"), "testButton"), Qt::LeftButton);
    // One test at a time: every test button waits, only this printer's says it is sending.
    EXPECT_EQ(screen->testingPrinter(), std::optional<QString>(u("厨房")));
    EXPECT_EQ(buttonOf(u("厨房"), "testButton")->text(), u("发送中…"));
    EXPECT_FALSE(buttonOf(u("厨房"), "testButton")->isEnabled());
    EXPECT_EQ(buttonOf(u("吧台"), "testButton")->text(), u("测试"));
    EXPECT_FALSE(buttonOf(u("吧台"), "testButton")->isEnabled());
    EXPECT_TRUE(buttonOf(u("吧台"), "setupButton")->isEnabled());
    ASSERT_TRUE(waitForMessage());
    settle();
    ASSERT_TRUE(printer.waitForJobs(1));
    // The expected page is built here with the same manual clock, so a printed time cannot make
    // the two differ. 48 columns is the 80mm paper shown in the row. Hex text keeps a mismatch
    // readable.
    EXPECT_EQ(toHex(printer.printedBytes()),
              toHex(buildPrinterTestPage(48, PrintEncoding::gbk, u("厨房"),
                                         u("网口：127.0.0.1:%1").arg(printer.port()), *clock)));
    EXPECT_EQ(screen->message(), std::optional<QString>(u("「厨房」测试页已发送")));
    EXPECT_FALSE(screen->messageIsError());
    EXPECT_TRUE(buttonOf(u("吧台"), "testButton")->isEnabled());
    auto *logRow = child<SettingTrailingRow>(screen, QStringLiteral("printLogRow"));
    EXPECT_EQ(logRow->titleLabel()->text(), u("21:30:05  厨房 · 测试页"));
    EXPECT_NE(logRow->findChild<QLabel *>(QStringLiteral("printOkIcon")), nullptr);
}

// A double-, triple- or quadruple-click on "测试" is one press, also when the test page to a near
// printer is out and the button usable again before the later clicks land on it.
TEST_F(KitchenScreen, RapidClicksSendOneTestPage)
{
    FakeEscPosPrinter printer;
    posDbHandle(*client).exec(
        "INSERT INTO product (uId, name, printer) VALUES (1, '宫保鸡丁', '厨房')");
    setTarget(u("厨房"), network(QStringLiteral("127.0.0.1"), printer.port()));
    open();
    QWindow *handle = window->windowHandle();
    ASSERT_NE(handle, nullptr);
    QPushButton *button = buttonOf(u("厨房"), "testButton");
    // Worked out once in window coordinates and used for all the clicks. The row is built anew
    // after each test page, so its new button must lie at the same place, which the childAt()
    // check below confirms.
    const QPoint at = button->mapTo(window.get(), button->rect().center());
    // Through the window system, as the mouse gives it: the application tells the double-click.
    // Times of its own, after any earlier test's.
    const int start = QTest::lastMouseTimestamp + 10000;
    // The last event of this test is stamped start + 8040. Moving QTest's clock past that keeps
    // the first click of a later test from being taken for the second half of a double-click.
    QTest::lastMouseTimestamp = start + 30000;
    auto mouse = [&](int time, QEvent::Type type) {
        // The held buttons are those after the event: the left one for a press, none for a
        // release.
        const Qt::MouseButtons held =
            type == QEvent::MouseButtonPress ? Qt::MouseButtons(Qt::LeftButton) : Qt::NoButton;
        qt_handleMouseEvent(handle, QPointF(at), QPointF(window->mapToGlobal(at)), held,
                            Qt::LeftButton, type, Qt::NoModifier, time);
    };
    // Counts over all the bursts, since the printer and the log keep what earlier rounds gave
    // them.
    std::size_t pages = 0;
    for (int clicks : {2, 3, 4}) {
        SCOPED_TRACE(clicks);
        // Bursts lie 2000 ms apart, well past a double-click. For four clicks the presses are
        // stamped start + 4000, 4120, 4240 and 4360.
        const int burst = start + 2000 * (clicks - 2);
        mouse(burst, QEvent::MouseButtonPress);
        mouse(burst + 40, QEvent::MouseButtonRelease);
        // The first page is finished before the later clicks are sent. However long this takes,
        // the events carry their own times, so a click 120 ms later by its stamp still belongs to
        // the burst.
        ASSERT_TRUE(waitForMessage());
        ASSERT_TRUE(printer.waitForJobs(++pages));
        settle();
        // The later clicks find the row's new button, usable again.
        ASSERT_EQ(window->childAt(at), buttonOf(u("厨房"), "testButton"));
        EXPECT_TRUE(buttonOf(u("厨房"), "testButton")->isEnabled());
        // Starts at 1 because the first click was sent above: a double-click adds one more here, a
        // quadruple-click three.
        for (int click = 1; click < clicks; ++click) {
            mouse(burst + 120 * click, QEvent::MouseButtonPress);
            mouse(burst + 120 * click + 40, QEvent::MouseButtonRelease);
            settle();
            // A test page is under way from the moment its click lands.
            EXPECT_EQ(screen->testingPrinter(), std::nullopt) << "click " << click;
        }
        EXPECT_EQ(screen->testingPrinter(), std::nullopt);
        // Connections are counted as well as log entries, so a second attempt would show even if
        // it printed nothing.
        EXPECT_EQ(printer.connections().size(), pages);
        EXPECT_EQ(container->read(printLogProvider).size(), pages);
    }

    // A press after the double-click time is a press of its own.
    mouse(start + 8000, QEvent::MouseButtonPress);
    mouse(start + 8040, QEvent::MouseButtonRelease);
    ASSERT_TRUE(waitForMessage());
    ASSERT_TRUE(printer.waitForJobs(pages + 1));
}

TEST_F(KitchenScreen, SpoolerTargetIsPickedFromTheInstalledPrintersAndItsTestPageArrives)
{
    ASSERT_CUPSD();
    FakeEscPosPrinter kitchen;
    // The helper gives back an error text, so comparing with QString() both demands success and
    // prints the reason when it fails. The scheduler is shared between tests, which is why the
    // queue is removed again at the end.
    ASSERT_EQ(sharedCupsd()->addRawQueue(QStringLiteral("Cocina-80"), kitchen.port()), QString());
    posDbHandle(*client).exec(
        "INSERT INTO product (uId, name, printer) VALUES (1, 'Agua', '吧台')");
    // Names a spooler printer that is not installed, and has a host although it is not a network
    // target. The dialog must keep offering and selecting the former, and must not lose the
    // latter.
    KitchenPrintTarget gone;
    gone.windowsName = QStringLiteral("Retirada");
    gone.host = QStringLiteral("10.0.0.9");
    setTarget(u("吧台"), gone);
    open();

    PrinterTargetDialog *dialog = openTargetDialog(u("吧台"));
    ASSERT_NE(dialog, nullptr);
    auto *printers = child<QComboBox>(dialog, QStringLiteral("windowsPrinterDropdown"));
    // The installed printers may reach the dropdown after the dialog is up, so the list is read
    // only once the new queue is in it.
    ASSERT_TRUE(waitUntil([&] { return printers->findText(QStringLiteral("Cocina-80")) >= 0; }));
    // The same-name choice, the installed printers, and the stored one that is not installed.
    QStringList options;
    for (int i = 0; i < printers->count(); ++i)
        options << printers->itemText(i);
    // Other queues may be installed on the shared scheduler, so the list is not compared whole:
    // only its two ends and that the new queue appears once are checked.
    EXPECT_EQ(options.front(), u("与后台名称同名（吧台）"));
    EXPECT_EQ(options.back(), QStringLiteral("Retirada"));
    EXPECT_EQ(options.count(QStringLiteral("Cocina-80")), 1);
    EXPECT_EQ(printers->currentText(), QStringLiteral("Retirada"));

    choose(printers, printers->findText(QStringLiteral("Cocina-80")));
    // Index 1 is the 58mm paper, as the expected target below shows; 80mm is the default.
    choose(child<QComboBox>(dialog, QStringLiteral("paperDropdown")), 1);
    // The address stays with a Windows target, as the form held it.
    tap(child<QPushButton>(dialog, QStringLiteral("networkKindButton")));
    type(child<QLineEdit>(dialog, QStringLiteral("hostField")), QStringLiteral("10.0.0.10"));
    tap(child<QPushButton>(dialog, QStringLiteral("windowsKindButton")));
    // Switching the transport there and back must not reset what was picked for the spooler.
    EXPECT_EQ(printers->currentText(), QStringLiteral("Cocina-80"));
    grab(dialog, "printer-dialog-spooler.png");
    tap(child<QPushButton>(dialog, QStringLiteral("saveButton")));

    // The kind is left at its default, the spooler. The host is the one typed while the network
    // fields were showing, saved although this target does not use it.
    KitchenPrintTarget expected;
    expected.windowsName = QStringLiteral("Cocina-80");
    expected.host = QStringLiteral("10.0.0.10");
    expected.paperColumns = kPaperColumns58mm;
    EXPECT_EQ(config().kitchenTargetFor(u("吧台")), expected);
    settle();
    EXPECT_EQ(subtitleOf(u("吧台")), kSpoolerPrefix + u("Cocina-80 · GBK（中文） · 58mm"));

    tap(buttonOf(u("吧台"), "testButton"));
    ASSERT_TRUE(waitForMessage());
    ASSERT_TRUE(kitchen.waitForJobs(1));
    // A raw queue passes the job on unfiltered, so the bytes at the printer can be compared with
    // the page as built. At 58mm the page is 32 columns wide.
    EXPECT_EQ(toHex(kitchen.printedBytes()),
              toHex(buildPrinterTestPage(32, PrintEncoding::gbk, u("吧台"),
                                         kSpoolerPrefix + u("Cocina-80"), *clock)));
    EXPECT_EQ(screen->message(), std::optional<QString>(u("「吧台」测试页已发送")));
    EXPECT_EQ(sharedCupsd()->removeQueue(QStringLiteral("Cocina-80")), QString());
}

TEST_F(KitchenScreen, RefusedTestPageIsShownInRedAndInTheLog)
{
    // Has a port of its own but refuses connections there, so the failure comes at once from
    // connecting and not from a printer that stays silent.
    FakeEscPosPrinter off(FakeEscPosPrinter::Mode::refuse);
    FakeEscPosPrinter on;
    setTarget(u("热菜"), network(QStringLiteral("127.0.0.1"), off.port()));
    setTarget(u("凉菜"), network(QStringLiteral("127.0.0.1"), on.port()));
    open();
    // The message line takes the room it keeps for itself: what lies below it stays put.
    auto *sync = child<QPushButton>(screen, QStringLiteral("syncNowButton"));
    ASSERT_NE(sync, nullptr);
    const QPoint syncAt = sync->mapTo(screen, QPoint(0, 0));

    tap(buttonOf(u("热菜"), "testButton"));
    ASSERT_TRUE(waitForMessage());
    settle();
    EXPECT_EQ(sync->mapTo(screen, QPoint(0, 0)), syncAt);
    ASSERT_TRUE(screen->message().has_value());
    // Only the beginning is compared: what follows it, the reason for the failed connection, is
    // not fixed by this test.
    EXPECT_TRUE(screen->message()->startsWith(
        u("「热菜」测试失败：连接打印机 127.0.0.1:%1 失败").arg(off.port())))
        << screen->message()->toStdString();
    EXPECT_TRUE(screen->messageIsError());
    EXPECT_TRUE(child<QLabel>(screen, QStringLiteral("screenMessageLabel"))
                    ->styleSheet()
                    .contains(QStringLiteral("#c62828"), Qt::CaseInsensitive));
    const QList<SettingTrailingRow *> rows =
        screen->findChildren<SettingTrailingRow *>(QStringLiteral("printLogRow"));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_NE(rows.front()->findChild<QLabel *>(QStringLiteral("printFailedIcon")), nullptr);
    // The row has to show the detail recorded in the log. The newest entry is at the front, both
    // in the log and on screen.
    EXPECT_EQ(rows.front()->subtitleLabel()->text(),
              container->read(printLogProvider).front().detail);
    grab(screen, "kitchen-log-failure.png");

    // A later success replaces the message with the blue confirmation; the failure stays below it.
    tap(buttonOf(u("凉菜"), "testButton"));
    ASSERT_TRUE(waitForMessage());
    settle();
    EXPECT_EQ(screen->message(), std::optional<QString>(u("「凉菜」测试页已发送")));
    EXPECT_FALSE(screen->messageIsError());
    const QList<SettingTrailingRow *> after =
        screen->findChildren<SettingTrailingRow *>(QStringLiteral("printLogRow"));
    ASSERT_EQ(after.size(), 2);
    // The newest entry comes first, so the success is row 0 and the earlier failure has moved down
    // to row 1.
    EXPECT_NE(after[0]->findChild<QLabel *>(QStringLiteral("printOkIcon")), nullptr);
    EXPECT_NE(after[1]->findChild<QLabel *>(QStringLiteral("printFailedIcon")), nullptr);
}

// A test page into a paused queue went out and waits there: the message and the log row say the
// printer is paused, neither calls it a failure, and the page prints once the queue goes on.
TEST_F(KitchenScreen, TestPageIntoAPausedQueueIsAWarning)
{
    ASSERT_CUPSD();
    FakeEscPosPrinter printer;
    const QString queue = QStringLiteral("Barra-Pausa");
    ASSERT_EQ(sharedCupsd()->addRawQueue(queue, printer.port()), QString());
    // Only the printing is paused; the queue goes on taking jobs, which is why sending succeeds
    // and the page waits.
    ASSERT_EQ(sharedCupsd()->setPrinting(queue, false), QString());
    KitchenPrintTarget target;
    target.windowsName = queue;
    setTarget(u("吧台"), target);
    open();

    tap(buttonOf(u("吧台"), "testButton"));
    ASSERT_TRUE(waitForMessage());
    settle();
    // The message names the printer as the store does, 吧台, and not by the queue's name,
    // Barra-Pausa.
    EXPECT_EQ(screen->message(),
              std::optional<QString>(u("「吧台」测试页已发送，打印机「吧台」已暂停")));
    EXPECT_FALSE(screen->messageIsError());
    const QList<SettingTrailingRow *> rows =
        screen->findChildren<SettingTrailingRow *>(QStringLiteral("printLogRow"));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_NE(rows.front()->findChild<QLabel *>(QStringLiteral("printWaitingIcon")), nullptr);
    EXPECT_EQ(rows.front()->subtitleLabel()->text(),
              printTargetText(target, u("吧台")) + u(" · 打印机「吧台」已暂停"));
    grab(screen, "kitchen-log-paused.png");

    // Nothing may have reached the printer while the queue was paused; otherwise the job awaited
    // below would not prove that resuming it let the page out.
    EXPECT_TRUE(printer.connections().empty());
    ASSERT_EQ(sharedCupsd()->setPrinting(queue, true), QString());
    ASSERT_TRUE(printer.waitForJobs(1));
    EXPECT_EQ(sharedCupsd()->removeQueue(queue), QString());
}

TEST_F(KitchenScreen, LeavingWhileATestIsSentLeavesNothingBehind)
{
    FakeEscPosPrinter printer;
    setTarget(u("热菜"), network(QStringLiteral("127.0.0.1"), printer.port()));
    open();
    tap(buttonOf(u("热菜"), "testButton"));
    // Destroys the screen that started the test. The sending and its log entry must not depend on
    // the widgets: the entry is awaited through the container, and a result that comes late must
    // not touch the destroyed screen.
    window.reset();
    ASSERT_TRUE(printer.waitForJobs(1));
    ASSERT_TRUE(waitUntil([&] { return container->read(printLogProvider).size() == 1; }));
    open();
    // The message and the running test belong to a screen and start empty in a new one. The log
    // belongs to the container, so the page sent from the old screen is still listed.
    EXPECT_FALSE(screen->message().has_value());
    EXPECT_FALSE(screen->testingPrinter().has_value());
    EXPECT_TRUE(buttonOf(u("热菜"), "testButton")->isEnabled());
    EXPECT_EQ(screen->findChildren<QWidget *>(QStringLiteral("printLogRow")).size(), 1);
}

TEST_F(KitchenScreen, AddedNameIsTrimmedAndKeptWithTheDefaultTarget)
{
    setTarget(u("吧台"), network(QStringLiteral("10.0.0.5"), 9100));
    open();
    // Only the first case adds a printer. A name of nothing but spaces, a cancelled dialog, a
    // press beside it and a name that is configured already must leave the configuration as it
    // was.
    struct Case
    {
        const char *typed;
        const char *closeWith; // the button, or "barrier" for a press beside the dialog
    } cases[] = {{"  新打印机  ", "addButton"},
                 {"   ", "addButton"},
                 {"其他", "cancelButton"},
                 {"其他", "barrier"},
                 {"吧台", "addButton"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.typed) + " / " + c.closeWith);
        tap(child<QPushButton>(screen, QStringLiteral("addPrinterButton")));
        auto *dialog = window->findChild<AddPrinterDialog *>();
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(waitPastFreshPage(dialog));
        auto *field = child<QLineEdit>(dialog, QStringLiteral("printerNameField"));
        EXPECT_EQ(field->width(), 360);
        type(field, u(c.typed));
        // Enter in the field closes nothing.
        QTest::keyClick(field, Qt::Key_Return);
        settle();
        EXPECT_TRUE(dialog->isVisible());
        // The dialog's widget covers the whole window, so a press near its corner lands on the
        // dialog itself but beside the visible box.
        if (std::string(c.closeWith) == "barrier")
            QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(4, 4));
        else
            tap(child<QPushButton>(dialog, QLatin1String(c.closeWith)));
        settle();
        EXPECT_EQ(window->findChild<AddPrinterDialog *>(), nullptr);
    }
    EXPECT_EQ(screen->printerNames(), (QStringList{u("吧台"), u("新打印机")}));
    EXPECT_EQ(config().kitchenTargetFor(u("新打印机")), defaultKitchenPrintTarget);
    // Two targets after five dialogs: the one set before and the one added. Targets keep the order
    // in which they came, so 吧台 stays first.
    ASSERT_EQ(config().targets.size(), 2u);
    // A name configured already keeps its target and its place.
    EXPECT_EQ(config().targets[0].first, u("吧台"));
    EXPECT_EQ(config().targets[0].second, network(QStringLiteral("10.0.0.5"), 9100));
}

TEST_F(KitchenScreen, CancelledDialogChangesNothing)
{
    setTarget(u("热菜"), network(QStringLiteral("10.0.0.5"), 9100));
    open();
    // Copied, not kept as a reference: config() refers to the container's state, and comparing
    // that with itself would prove nothing.
    const KitchenPrintConfig before = config();
    PrinterTargetDialog *dialog = openTargetDialog(u("热菜"));
    ASSERT_NE(dialog, nullptr);
    type(child<QLineEdit>(dialog, QStringLiteral("hostField")), QStringLiteral("10.0.0.6"));
    choose(child<QComboBox>(dialog, QStringLiteral("encodingDropdown")), 1);
    tap(child<QPushButton>(dialog, QStringLiteral("cancelButton")));
    EXPECT_EQ(window->findChild<PrinterTargetDialog *>(), nullptr);
    EXPECT_EQ(config(), before);
}

TEST_F(KitchenScreen, FailedSavesAndReadsAreShownAndTheSwitchGoesBack)
{
    posDbHandle(*client).exec(
        "INSERT INTO product (uId, name, printer) VALUES (1, 'Agua', '吧台')");
    open();
    auto *printing = child<SettingSwitch>(screen, QStringLiteral("kitchenPrintingSwitch"));
    ASSERT_TRUE(printing->value());

    // A save that goes through moves the switch and the configuration.
    tap(printing);
    EXPECT_FALSE(printing->value());
    EXPECT_FALSE(config().enabled);
    tap(printing);
    ASSERT_TRUE(config().enabled);

    // From here on persist() reports failure. The two kinds of change are treated differently: the
    // switch goes back to what was stored, while a printer's target stays in effect.
    store->fail = true;
    tap(printing);
    ASSERT_TRUE(waitUntil([&] { return screen->message().has_value(); }));
    EXPECT_TRUE(printing->value());
    EXPECT_TRUE(config().enabled);
    EXPECT_TRUE(screen->messageIsError());
    EXPECT_TRUE(screen->message()->startsWith(u("保存失败："))) << screen->message()->toStdString();

    // A target whose save failed is shown as failed; the station prints with it all the same.
    PrinterTargetDialog *dialog = openTargetDialog(u("吧台"));
    ASSERT_NE(dialog, nullptr);
    choose(child<QComboBox>(dialog, QStringLiteral("encodingDropdown")), 1);
    // The message on screen already starts with "保存失败：" from the switch. It is blanked first so
    // that the wait below can tell the message of the failed target save from the old one.
    screen->showScreenMessage(QString());
    tap(child<QPushButton>(dialog, QStringLiteral("saveButton")));
    ASSERT_TRUE(waitUntil([&] { return screen->message() != std::optional<QString>(QString()); }));
    EXPECT_TRUE(screen->message()->startsWith(u("保存失败："))) << screen->message()->toStdString();
    // Index 1 of the encodings is CP858. It is in the configuration although its save has just
    // failed.
    EXPECT_EQ(config().kitchenTargetFor(u("吧台")).encoding, PrintEncoding::cp858);
    store->fail = false;

    // The store data cannot be read: the list stays, the failure is shown.
    closePosDatabase(*client);
    // A sync also lists the printers anew, and with the database closed that reading fails.
    tap(child<QPushButton>(screen, QStringLiteral("syncNowButton")));
    ASSERT_TRUE(waitUntil([&] { return screen->message()->startsWith(u("读取打印机失败：")); }));
    EXPECT_TRUE(screen->message()->contains(u("posDB 尚未打开")))
        << screen->message()->toStdString();
    // An unreadable database is not an empty one: the printer read earlier must stay listed.
    EXPECT_EQ(screen->printerNames(), QStringList{u("吧台")});
    EXPECT_NE(screen->findChild<QWidget *>(QStringLiteral("printerRow:吧台")), nullptr);
}

TEST_F(KitchenScreen, TheSyncButtonStaysWhereItIsWhileThePrintersAreListedAnew)
{
    posDbHandle(*client).exec("INSERT INTO product (uId, name, printer) VALUES (1, '宫保鸡丁', "
                              "'厨房'), (2, 'Agua', '吧台'), (3, '鱼香肉丝', '热菜')");
    open();
    // A window the page does not fit in, scrolled down to the sync button.
    window->resize(900, 500);
    screen->resize(window->size());
    settle();
    auto *scroll = screen->findChild<QScrollArea *>();
    ASSERT_NE(scroll, nullptr);
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    settle();
    auto *sync = child<QPushButton>(screen, QStringLiteral("syncNowButton"));
    // Measured in the window, where the user sees the button. The page's content may change its
    // height as long as the scroll position makes up for it.
    const auto where = [&] { return sync->mapTo(window.get(), QPoint(0, 0)).y(); };
    const int before = where();
    ASSERT_GT(scroll->verticalScrollBar()->value(), 0);
    // Followed at every turn of the event loop until the printers are listed again.
    QTest::mouseClick(sync, Qt::LeftButton);
    int furthest = 0;
    const bool done = waitUntil([&] {
        // Keeps the largest distance seen at any check, so a jump that is undone before the end
        // still counts.
        furthest = std::max(furthest, std::abs(where() - before));
        // Both are needed: the pull has to be over, and the group of printers has to be on the
        // page again.
        return scroll->findChild<QWidget *>(QStringLiteral("printersGroup")) &&
               !container->read(pushLogPollerProvider).running;
    });
    ASSERT_TRUE(done);
    // A few more turns of the event loop, to catch a layout pass that comes only after the
    // printers are listed.
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents();
        furthest = std::max(furthest, std::abs(where() - before));
    }
    // The sync row's own text may take a line of a different height; the page does not move.
    EXPECT_LT(furthest, 10);
}

TEST_F(KitchenScreen, PullStateAndPrintLogFollowTheirSources)
{
    open();
    auto *pullRow = child<SettingTrailingRow>(screen, QStringLiteral("pullStatusRow"));
    auto *sync = child<QPushButton>(screen, QStringLiteral("syncNowButton"));
    PushLogPoller &poller = container->notifier(pushLogPollerProvider);

    PushLogPullState running;
    running.running = true;
    // The state is set directly on the poller, so the row can be tested without any pull taking
    // place. The texts are read without settling: they must follow the state at once.
    poller.setState(running);
    EXPECT_EQ(sync->text(), u("同步中…"));
    EXPECT_TRUE(isButtonBusy(sync));

    PushLogPullState done;
    done.lastTime = DateTime::local(2025, 3, 7, 7, 3, 9);
    done.lastCount = 3;
    done.totalCount = 12;
    poller.setState(done);
    EXPECT_EQ(pullRow->subtitleLabel()->text(), u("07:03:09 · 本次 3 条 · 累计 12 条"));
    EXPECT_EQ(sync->text(), u("立即同步"));
    EXPECT_FALSE(isButtonBusy(sync));
    // The time and the counts are still set, so this shows that an error takes the place of the
    // whole status text.
    done.lastError = u("网络不可用");
    poller.setState(done);
    EXPECT_EQ(pullRow->subtitleLabel()->text(), u("推送同步失败：网络不可用"));

    // Without a merchant the pull changes nothing, and the printers are listed anew.
    posDbHandle(*client).exec(
        "INSERT INTO product (uId, name, printer) VALUES (1, 'Agua', '吧台')");
    EXPECT_TRUE(screen->printerNames().isEmpty());
    tap(sync);
    ASSERT_TRUE(waitUntil([&] { return !screen->printerNames().isEmpty(); }));
    // done still carries the error set above, so the pull has neither cleared it nor touched the
    // counts.
    EXPECT_EQ(container->read(pushLogPollerProvider), done);

    PrintLogNotifier &log = container->notifier(printLogProvider);
    for (int i = 0; i < 30; ++i)
        log.recordPrintLog({DateTime::local(2025, 3, 7, 23, 59, 59), QString::number(i),
                            u("测试页"), i % 2 == 0, QStringLiteral("detail %1").arg(i)});
    settle();
    const QList<SettingTrailingRow *> rows =
        screen->findChildren<SettingTrailingRow *>(QStringLiteral("printLogRow"));
    // Entries 0 to 29 were recorded and the newest 20 are shown, newest first: the top row is 29
    // and the bottom one 29 - 19 = 10.
    ASSERT_EQ(rows.size(), 20);
    EXPECT_EQ(rows.front()->titleLabel()->text(), u("23:59:59  29 · 测试页"));
    EXPECT_EQ(rows.back()->subtitleLabel()->text(), QStringLiteral("detail 10"));
}

// Scrolled down, with the focus on a control: a pull that runs (timed or asked for) and the
// printers listed anew leave the page where it is and the focus where it was.
TEST_F(KitchenScreen, APullAndARedrawKeepThePlaceAndTheFocus)
{
    posDbHandle(*client).exec("INSERT INTO product (uId, name, printer) VALUES (1, '宫保鸡丁', "
                              "'厨房'), (2, 'Agua', '吧台'), (3, '鱼香肉丝', '热菜')");
    open();
    window->resize(900, 500);
    screen->resize(window->size());
    settle();
    auto *scroll = screen->findChild<QScrollArea *>();
    ASSERT_NE(scroll, nullptr);
    QScrollBar *bar = scroll->verticalScrollBar();
    bar->setValue(bar->maximum());
    settle();
    const int scrolled = bar->value();
    ASSERT_GT(scrolled, 0);
    auto *sync = child<QPushButton>(screen, QStringLiteral("syncNowButton"));
    {
        SystemInput input(window.get());
        input.tap(sync);
    }
    settle();
    // The rest of the test compares against this focus, so it stops here if the tap did not set
    // it.
    ASSERT_EQ(window->focusWidget(), sync);

    PushLogPoller &poller = container->notifier(pushLogPollerProvider);
    PushLogPullState running;
    running.running = true;
    poller.setState(running);
    settle();
    EXPECT_EQ(sync->text(), u("同步中…"));
    // Qt takes the focus away from a widget that gets disabled, so showing the button as busy must
    // not cost it the focus.
    EXPECT_EQ(window->focusWidget(), sync);
    EXPECT_EQ(bar->value(), scrolled);
    // Ends the pull with an empty state before the printers are listed anew, so that each of the
    // two redraws is checked for itself.
    poller.setState(PushLogPullState{});
    ASSERT_TRUE(screen->reloadPrinterNames());
    settle();
    EXPECT_EQ(window->focusWidget(), sync);
    EXPECT_EQ(bar->value(), scrolled);

    // The focus on a printer's button goes to the same button of the row drawn anew.
    buttonOf(u("热菜"), "setupButton")->setFocus();
    // Halfway, not at the end: at the maximum, a bar merely clamped to its range could pass for
    // one that kept its place.
    bar->setValue(scrolled / 2);
    ASSERT_TRUE(screen->reloadPrinterNames());
    settle();
    // The button is looked up again because the row was rebuilt: the focus has to be on the new
    // button, not on the old object.
    EXPECT_EQ(window->focusWidget(), buttonOf(u("热菜"), "setupButton"));
    EXPECT_EQ(bar->value(), scrolled / 2);
}

// The printer dialog behaves as every dialog: in the window, Enter saves, Escape closes; its
// fields stay where they are whether a refusal shows and whichever transport is chosen.
TEST_F(KitchenScreen, PrinterDialogFieldsStayPutEnterSavesEscapeCloses)
{
    posDbHandle(*client).exec(
        "INSERT INTO product (uId, name, printer) VALUES (1, '宫保鸡丁', '厨房')");
    open();
    PrinterTargetDialog *dialog = openTargetDialog(u("厨房"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(dialog->isWindow());
    auto *encoding = child<QComboBox>(dialog, QStringLiteral("encodingDropdown"));
    const auto at = [&](QWidget *w) { return w->mapTo(window.get(), QPoint(0, 0)); };
    // Taken with the spooler's fields showing, as the reference for each later check that the
    // encoding field has not moved.
    const QPoint encodingAt = at(encoding);
    tap(child<QPushButton>(dialog, QStringLiteral("networkKindButton")));
    EXPECT_EQ(at(encoding), encodingAt);
    auto *host = child<QLineEdit>(dialog, QStringLiteral("hostField"));
    auto *port = child<QLineEdit>(dialog, QStringLiteral("portField"));
    const QPoint hostAt = at(host);
    type(host, QStringLiteral("127.0.0.1"));
    type(port, QStringLiteral("0"));
    // Enter in the field goes the same way as the save button, including the refusal of port 0.
    QTest::keyClick(port, Qt::Key_Return);
    settle();
    auto *refusal = child<QLabel>(dialog, QStringLiteral("targetRefusalLabel"));
    ASSERT_TRUE(refusal->isVisible());
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(at(host), hostAt);
    type(port, QStringLiteral("9101"));
    EXPECT_FALSE(refusal->isVisible());
    EXPECT_EQ(at(host), hostAt);
    EXPECT_EQ(at(encoding), encodingAt);
    // Enter in a field saves.
    QTest::keyClick(port, Qt::Key_Return);
    settle();
    ASSERT_TRUE(waitUntil([&] { return config().findTarget(u("厨房")) != nullptr; }));
    EXPECT_EQ(config().kitchenTargetFor(u("厨房")).port, 9101);
    EXPECT_EQ(window->findChild<PrinterTargetDialog *>(), nullptr);

    // Escape closes it, and the add dialog, without a result.
    dialog = openTargetDialog(u("厨房"));
    ASSERT_NE(dialog, nullptr);
    // A valid port, so the only thing that keeps 9300 out of the configuration is that Escape
    // discards the form.
    type(child<QLineEdit>(dialog, QStringLiteral("portField")), QStringLiteral("9300"));
    QTest::keyClick(child<QLineEdit>(dialog, QStringLiteral("portField")), Qt::Key_Escape);
    settle();
    EXPECT_EQ(window->findChild<PrinterTargetDialog *>(), nullptr);
    EXPECT_EQ(config().kitchenTargetFor(u("厨房")).port, 9101);
    tap(child<QPushButton>(screen, QStringLiteral("addPrinterButton")));
    auto *add = window->findChild<AddPrinterDialog *>();
    ASSERT_NE(add, nullptr);
    EXPECT_FALSE(add->isWindow());
    QTest::keyClick(child<QLineEdit>(add, QStringLiteral("printerNameField")), Qt::Key_Escape);
    settle();
    EXPECT_EQ(window->findChild<AddPrinterDialog *>(), nullptr);
}

// Tests the form behind the dialog without any widget: which printers it offers, and what a save
// makes of the texts typed into it.
TEST(PrinterTargetForm, OptionsAndSavedTargets)
{
    PrinterTargetForm fresh = PrinterTargetForm::fromTarget(u("热菜"), defaultKitchenPrintTarget);
    EXPECT_EQ(fresh.windowsNameOptions(), QStringList{QString()});
    EXPECT_EQ(fresh.windowsOptionLabel(QString()), u("与后台名称同名（热菜）"));
    KitchenPrintTarget saved = *fresh.savePrinterTarget().target;
    KitchenPrintTarget expected;
    expected.windowsName = QString();
    EXPECT_EQ(saved, expected);

    fresh.windowsPrinters = {QStringLiteral("A"), QStringLiteral("B")};
    fresh.windowsName = QStringLiteral("A");
    EXPECT_EQ(fresh.windowsNameOptions(),
              (QStringList{QString(), QStringLiteral("A"), QStringLiteral("B")}));
    // C is not among the installed printers A and B, so it is added at the end. A, chosen before,
    // was in the list already and did not appear twice.
    fresh.windowsName = QStringLiteral("C");
    EXPECT_EQ(fresh.windowsNameOptions(), (QStringList{QString(), QStringLiteral("A"),
                                                       QStringLiteral("B"), QStringLiteral("C")}));

    struct Case
    {
        KitchenTransportKind kind;
        const char *host;
        const char *port;
        std::optional<std::int64_t> savedPort; // none: refused
        const char *refusal;
    } cases[] = {
        {KitchenTransportKind::network, "   ", "9100", std::nullopt, ""},
        {KitchenTransportKind::network, " 192.168.1.80 ", " 9101 ", 9101, ""},
        {KitchenTransportKind::network, "192.168.1.80", "", 9100, ""},
        {KitchenTransportKind::network, "192.168.1.80", "65535", 65535, ""},
        {KitchenTransportKind::network, "192.168.1.80", "1", 1, ""},
        {KitchenTransportKind::network, "192.168.1.80", "abc", std::nullopt,
         "端口须为 1 到 65535 之间的整数"},
        {KitchenTransportKind::network, "192.168.1.80", "65536", std::nullopt,
         "端口须为 1 到 65535 之间的整数"},
        // A Windows target neither needs an address nor is refused for a port it does not use.
        {KitchenTransportKind::windows, "", "", 9100, ""},
        {KitchenTransportKind::windows, "", "70000", 9300, ""},
    };
    // Gives the form a stored port other than the default. With the spooler chosen, the unusable
    // text 70000 is dropped and 9300 is kept, which could not be told from a fallback to 9100
    // otherwise.
    KitchenPrintTarget old;
    old.port = 9300;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.host) + "|" + c.port);
        PrinterTargetForm form = PrinterTargetForm::fromTarget(u("热菜"), old);
        form.kind = c.kind;
        form.hostText = u(c.host);
        form.portText = u(c.port);
        const PrinterTargetForm::SaveOutcome outcome = form.savePrinterTarget();
        EXPECT_EQ(outcome.refusal, u(c.refusal));
        // Must hold before the port is compared: with it, savedPort is known to have a value
        // wherever a target came back.
        ASSERT_EQ(outcome.target.has_value(), c.savedPort.has_value());
        if (outcome.target) {
            EXPECT_EQ(outcome.target->port, *c.savedPort);
            EXPECT_EQ(outcome.target->host, u(c.host).trimmed());
            EXPECT_EQ(outcome.target->kind, c.kind);
        }
    }
}

TEST(KitchenSettingsText, ClockPaperAndPullStatus)
{
    // Hour, minute and second are each padded to two digits, so 7:3:9 becomes 07:03:09.
    EXPECT_EQ(formatClockSeconds(DateTime::local(2025, 1, 1, 7, 3, 9)), QStringLiteral("07:03:09"));
    EXPECT_EQ(formatClockSeconds(DateTime::local(2025, 1, 1, 23, 59, 59)),
              QStringLiteral("23:59:59"));
    EXPECT_EQ(paperWidthText(32), QStringLiteral("58mm"));
    EXPECT_EQ(paperWidthText(48), QStringLiteral("80mm"));
    // A width that matches neither paper is shown as 80mm; only 32 columns is among the widths
    // here shown as 58mm.
    EXPECT_EQ(paperWidthText(40), QStringLiteral("80mm"));
    EXPECT_EQ(pushPullStatusText(PushLogPullState{}), u("尚未同步"));
}
