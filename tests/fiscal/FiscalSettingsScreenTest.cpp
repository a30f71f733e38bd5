// The fiscal settings section on screen: what each country and switch state shows and lets the
// person change, and the save of the typed texts; each state is grabbed to a picture.

#include "FakeAgency.h"
#include "FiscalTestSupport.h"

#include "tests/front/ScreenLookSupport.h"
#include "tests/support/TestSupport.h"

#include "station/core/ConfigKeys.h"
#include "station/core/MerchantUserId.h"
#include "station/core/StationPrefs.h"
#include "station/fiscal/FiscalSettingsNotifier.h"
#include "station/fiscal/ui/FiscalSettingsScreen.h"
#include "station/widgets/SettingSwitch.h"
#include "station/widgets/SettingSwitchRow.h"
#include "station/widgets/StationTheme.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace station;

namespace {

// A memory store whose saves can be made to fail.
class FailingStore : public MemoryPreferencesStore
{
public:
    // Read by persist() at each write, so a test can save well first and then set this to make the
    // next save fail.
    bool fail = false;

protected:
    bool persist() override { return !fail; }
};

// Runs one settings screen on its own store and container, and gives the tests short ways to find,
// tap and read its widgets. What should be stored from the start goes into store before open();
// the helpers that look up widgets need open() first, as screen is null until then.
struct Screen
{
    // Kept here by its own type and shared with the container, so a test can still reach fail once
    // the screen is running.
    std::shared_ptr<FailingStore> store = std::make_shared<FailingStore>();
    // Members are destroyed in reverse order, so window and the screen in it go before the
    // container the screen was built with.
    std::unique_ptr<ProviderContainer> container;
    std::unique_ptr<QWidget> window;
    // Not owned here: window is its Qt parent and deletes it.
    FiscalSettingsScreen *screen = nullptr;

    void open()
    {
        applyStationTheme(*qApp, buildStationTheme());
        // The override is given a pointer to the base type, so the store is cast up by hand.
        container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            sharedPreferencesProvider.overrideWithValue(std::shared_ptr<PreferencesStore>(store))});
        window = std::make_unique<QWidget>();
        window->resize(900, 900);
        // The window is given no layout here, so it does not size the screen; both are resized by
        // hand, here and where a test changes the size.
        screen = new FiscalSettingsScreen(*container, window.get());
        screen->resize(900, 900);
        window->show();
    }
    void close()
    {
        window.reset();
        screen = nullptr;
    }
    // Looks through the whole tree below the screen by object name and type. A missing widget is
    // recorded as a failure under its name, and null is returned.
    template <class W = QWidget> W *child(const char *name)
    {
        W *w = screen->findChild<W *>(QLatin1String(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // The object name belongs to the row, while the value, the enabled state and the taps concern
    // the switch inside it.
    SettingSwitch *switchOf(const char *row)
    {
        return child<SettingSwitchRow>(row)->settingSwitch();
    }
    // isVisibleTo() asks whether the widget is hidden anywhere between itself and the screen. A
    // widget scrolled out of sight still counts as shown, which is why the refusal test below
    // measures the visible region instead.
    bool shown(const char *name) { return child(name)->isVisibleTo(screen); }
    // Read from the provider at each call, so it gives the settings in force and not the texts
    // typed in the fields.
    const FiscalSettings &settings() { return container->read(fiscalSettingsProvider); }
    // Index 0 of the country dropdown is no country and index 1 is Spain.
    void choose(const char *dropdown, int index)
    {
        auto *box = child<QComboBox>(dropdown);
        box->setCurrentIndex(index);
        // Qt sends activated() only for a choice made by the person, not for setCurrentIndex(), so
        // it is sent by hand to act as one.
        Q_EMIT box->activated(index);
        test::runPendingEvents();
    }
    // The pending events are run after the click, so that work it queued is done before the next
    // expectation reads the result.
    void tap(QWidget *w)
    {
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
        test::runPendingEvents();
    }
    // The picture is for looking at; it is not compared with anything.
    void grab(const char *name)
    {
        screen->grab().save(test::testOutputDir() +
                            QStringLiteral("/fiscal-settings-%1.png").arg(QLatin1String(name)));
    }
    // Searched from the window and not from the screen. It does not use child(), because null is a
    // valid answer here: it means that no success was told.
    QLabel *snackbar() { return window->findChild<QLabel *>(QStringLiteral("snackbar")); }
    // Only types the four texts VERI*FACTU asks for; they reach the settings when the save button
    // is tapped.
    void fillIds()
    {
        child<QLineEdit>("legalNameField")->setText(QStringLiteral("Restaurante Sol S.L."));
        // The last digit is a control digit. In 1234567 the second, fourth and sixth digits add up
        // to 12; the others, doubled and with their own digits added, give 2+6+1+5 = 14. The sum
        // 26 needs 4 to reach 30, so the id ends in 4.
        child<QLineEdit>("taxIdField")->setText(QStringLiteral("B12345674"));
        child<QLineEdit>("producerNameField")->setText(QStringLiteral("Soft S.A."));
        child<QLineEdit>("producerTaxIdField")->setText(QStringLiteral("A87654323"));
    }
};

TEST(FiscalSettingsScreen, CountryDecidesWhatIsShownAndLeavingSpainSwitchesBothOff)
{
    Screen s;
    s.open();
    EXPECT_EQ(s.child<QComboBox>("countryDropdown")->currentText(), QStringLiteral("请选择国家"));
    EXPECT_TRUE(s.shown("chooseCountryHint"));
    EXPECT_FALSE(s.shown("spainSettings"));
    s.grab("no-country");

    s.choose("countryDropdown", 1);
    EXPECT_EQ(s.settings().country, FiscalCountry::spain);
    EXPECT_FALSE(s.shown("chooseCountryHint"));
    EXPECT_TRUE(s.shown("spainSettings"));

    // The order matters: the VERI*FACTU switch takes input only with the plug-in on, and it is
    // refused until the ids are saved.
    s.tap(s.switchOf("pluginRow"));
    s.fillIds();
    s.tap(s.child("saveFiscalButton"));
    s.tap(s.switchOf("verifactuRow"));
    // These stop the test when the switches did not go on, since finding them off after leaving
    // Spain would then prove nothing.
    ASSERT_TRUE(s.settings().pluginActive());
    ASSERT_TRUE(s.settings().verifactuEnabled);
    s.grab("spain-all-on");

    s.choose("countryDropdown", 0);
    EXPECT_FALSE(s.settings().enabled);
    EXPECT_FALSE(s.settings().verifactuEnabled);
    EXPECT_FALSE(s.shown("spainSettings"));
    // Coming back to Spain must not bring the earlier switches back: both were really set to off,
    // not just hidden with the section.
    s.choose("countryDropdown", 1);
    EXPECT_FALSE(s.switchOf("pluginRow")->value());
    EXPECT_FALSE(s.switchOf("verifactuRow")->value());
}

TEST(FiscalSettingsScreen, ControlsTakeInputOnlyWhereTheSwitchesAllow)
{
    // The first two fields are what is stored before the screen opens; the other four tell which
    // controls must then be enabled.
    struct Case
    {
        bool plugin, verifactu;
        bool verifactuSwitch, issuerAndProducerFields, environmentAndCertificate, save;
    };
    // The third row, for example, has the plug-in on and VERI*FACTU off: the switch, the issuer's
    // and producer's fields and the save button take input, but the environment and the
    // certificate paths wait for VERI*FACTU.
    const Case cases[] = {
        {false, false, false, false, false, false},
        // VERI*FACTU stored on while the plug-in is off: the switch shows it but takes no input.
        {false, true, false, false, false, false},
        // The producer's data is entered before VERI*FACTU is switched on.
        {true, false, true, true, false, true},
        {true, true, true, true, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "plug-in " << c.plugin << ", VERI*FACTU " << c.verifactu);
        Screen s;
        // Written straight into the store, as the second row's state, VERI*FACTU on with the
        // plug-in off, could not be reached by tapping.
        s.store->setString(QString::fromLatin1(config::kFiscalCountry), QStringLiteral("spain"));
        s.store->setBool(QString::fromLatin1(config::kFiscalEnabled), c.plugin);
        s.store->setBool(QString::fromLatin1(config::kFiscalVerifactuEnabled), c.verifactu);
        s.open();
        // The country and the plug-in switch stay usable in each row; otherwise the person could
        // not get out of the state with everything off.
        EXPECT_TRUE(s.child<QComboBox>("countryDropdown")->isEnabled());
        EXPECT_TRUE(s.switchOf("pluginRow")->isEnabled());
        // Value and enabled state are checked apart, because a switch that takes no input must
        // still show what is stored.
        EXPECT_EQ(s.switchOf("verifactuRow")->value(), c.verifactu);
        EXPECT_EQ(s.switchOf("verifactuRow")->isEnabled(), c.verifactuSwitch);
        // isEnabled() is also false when a parent widget is disabled, so this holds whether the
        // fields are switched off one by one or as a group.
        for (const char *field : {"legalNameField", "taxIdField", "addressField", "seriesField",
                                  "producerNameField", "producerTaxIdField"})
            EXPECT_EQ(s.child(field)->isEnabled(), c.issuerAndProducerFields) << field;
        EXPECT_EQ(s.child("environmentDropdown")->isEnabled(), c.environmentAndCertificate);
        for (const char *field : {"certPemPathField", "keyPemPathField"})
            EXPECT_EQ(s.child(field)->isEnabled(), c.environmentAndCertificate) << field;
        EXPECT_EQ(s.child("saveFiscalButton")->isEnabled(), c.save);
        if (c.plugin && !c.verifactu)
            s.grab("plugin-on-verifactu-off");
    }
}

TEST(FiscalSettingsScreen, SaveKeepsTheTypedTextsAndShowsTheOutcome)
{
    Screen s;
    s.store->setString(QString::fromLatin1(config::kFiscalCountry), QStringLiteral("spain"));
    s.store->setBool(QString::fromLatin1(config::kFiscalEnabled), true);
    // A series other than the default, so that the T expected after clearing the field cannot be
    // mistaken for a value that was there before.
    s.store->setString(QString::fromLatin1(config::kFiscalSeries), QStringLiteral("B"));
    s.open();
    EXPECT_EQ(s.child<QLineEdit>("seriesField")->text(), QStringLiteral("B"));
    s.child<QLineEdit>("legalNameField")->setText(QStringLiteral("Restaurante Sol S.L."));
    s.child<QLineEdit>("seriesField")->clear();
    // The producer fields are saved with VERI*FACTU off too.
    s.child<QLineEdit>("producerNameField")->setText(QStringLiteral("Soft S.A."));

    s.tap(s.child("saveFiscalButton"));
    EXPECT_EQ(s.settings().legalName, QStringLiteral("Restaurante Sol S.L."));
    // An empty series is saved as T, while the field itself stays empty, as checked below.
    EXPECT_EQ(s.settings().series, QStringLiteral("T"));
    EXPECT_EQ(s.settings().producerName, QStringLiteral("Soft S.A."));
    EXPECT_TRUE(s.child<QLineEdit>("seriesField")->text().isEmpty());
    ASSERT_NE(s.snackbar(), nullptr);
    EXPECT_EQ(s.snackbar()->text(), QStringLiteral("税务资料已保存"));
    EXPECT_TRUE(s.screen->saveError().isEmpty());
    s.grab("saved");

    // A save that cannot be written shows why under the button, and no success.
    s.snackbar()->setObjectName(QString());
    s.store->fail = true;
    // Differs from the saved name, so the check below can tell a refused save from one that went
    // through.
    s.child<QLineEdit>("legalNameField")->setText(QStringLiteral("Otro nombre"));
    s.tap(s.child("saveFiscalButton"));
    // The first snackbar had its name taken away above, so this would find only one shown by the
    // failed save.
    EXPECT_EQ(s.snackbar(), nullptr);
    EXPECT_FALSE(s.screen->saveError().isEmpty());
    EXPECT_TRUE(s.shown("saveErrorLabel"));
    // The settings keep the last name that was written, not the one still typed in the field.
    EXPECT_EQ(s.settings().legalName, QStringLiteral("Restaurante Sol S.L."));
    s.grab("save-failed");
}

// Records made while an id is blank can never be registered: VERI*FACTU is not switched on, and
// not saved while on, without the issuer's and the producer's names and tax ids.
TEST(FiscalSettingsScreen, VerifactuNeedsTheIssuerAndProducerIds)
{
    Screen s;
    s.store->setString(QString::fromLatin1(config::kFiscalCountry), QStringLiteral("spain"));
    s.store->setBool(QString::fromLatin1(config::kFiscalEnabled), true);
    s.open();
    const QString needsSaved =
        QStringLiteral("开启 VERI*FACTU 前，请先填写并保存开票方和软件方的名称与税号");

    // The switch is enabled here, so the tap gets through; it is the missing ids that turn it
    // down, and the switch must go back to off.
    s.tap(s.switchOf("verifactuRow"));
    EXPECT_FALSE(s.settings().verifactuEnabled);
    EXPECT_FALSE(s.switchOf("verifactuRow")->value());
    EXPECT_EQ(s.screen->switchRefusal(), needsSaved);
    EXPECT_TRUE(s.shown("switchRefusalLabel"));
    // A refused switch and a failed save have separate messages in separate places; one must not
    // set the other.
    EXPECT_TRUE(s.screen->saveError().isEmpty());
    s.grab("verifactu-needs-ids");

    // Typed is not enough: the records take the saved ids.
    s.fillIds();
    s.tap(s.switchOf("verifactuRow"));
    EXPECT_FALSE(s.settings().verifactuEnabled);
    s.tap(s.child("saveFiscalButton"));
    EXPECT_TRUE(s.screen->saveError().isEmpty());
    EXPECT_TRUE(s.screen->switchRefusal().isEmpty()) << "the ids it asked for are saved";
    EXPECT_FALSE(s.shown("switchRefusalLabel"));
    // The same tap as before, now accepted because the ids are in the settings.
    s.tap(s.switchOf("verifactuRow"));
    EXPECT_TRUE(s.settings().verifactuEnabled);

    // While on, a save that blanks an id is refused and nothing is saved.
    for (const char *field : {"taxIdField", "producerTaxIdField", "legalNameField"}) {
        SCOPED_TRACE(field);
        // Puts back the text blanked in the round before, so that one field alone is at fault each
        // time.
        s.fillIds();
        // Two blanks, not an empty text: a field with only blanks counts as empty.
        s.child<QLineEdit>(field)->setText(QStringLiteral("  "));
        s.tap(s.child("saveFiscalButton"));
        EXPECT_EQ(s.screen->saveError(),
                  QStringLiteral("VERI*FACTU 已开启：开票方和软件方的名称与税号不能为空"));
        EXPECT_TRUE(s.shown("saveErrorLabel"));
        // The ids saved earlier still stand, so the station can go on submitting after the refused
        // save.
        EXPECT_TRUE(s.settings().canSubmit());
    }
    s.grab("verifactu-save-needs-ids");
    // A save that goes through also clears the error left by the last refused one.
    s.fillIds();
    s.tap(s.child("saveFiscalButton"));
    EXPECT_TRUE(s.screen->saveError().isEmpty());
}

// VERI*FACTU refused is told where the tap was: under the switches, in sight at every window
// size, not at the end of the page.
TEST(FiscalSettingsScreen, ASwitchRefusedIsToldBesideTheSwitchAtEveryWindowSize)
{
    for (const test::ShellSize &size : test::kShellSizes) {
        SCOPED_TRACE(size.name);
        Screen s;
        s.store->setString(QString::fromLatin1(config::kFiscalCountry), QStringLiteral("spain"));
        s.store->setBool(QString::fromLatin1(config::kFiscalEnabled), true);
        s.open();
        s.window->resize(size.content);
        s.screen->resize(size.content);
        test::runPendingEvents();
        QWidget *row = s.child("verifactuRow");
        s.tap(s.switchOf("verifactuRow"));
        // Without a refusal there is no label to measure, so the test stops here.
        ASSERT_FALSE(s.screen->switchRefusal().isEmpty());
        auto *refusal = s.child<QLabel>("switchRefusalLabel");
        // Showing the label asks for a new layout; the request is delivered now so that the
        // positions measured below are the final ones.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        test::runPendingEvents();
        EXPECT_EQ(refusal->text(), s.screen->switchRefusal());
        // Whole in sight, just under the card of the switch.
        EXPECT_EQ(refusal->visibleRegion().boundingRect(), refusal->rect());
        // The gap from the row's lower edge to the label's top, both in screen coordinates. A row
        // at 200 with a height of 60 and a label at 272 give 12, which passes; a label at 320
        // gives 60, which is too far.
        const int below = refusal->mapTo(s.screen, QPoint(0, 0)).y() -
                          row->mapTo(s.screen, QPoint(0, row->height())).y();
        EXPECT_GE(below, 0);
        EXPECT_LE(below, 48);
        s.screen->grab().save(
            test::testOutputDir() +
            QStringLiteral("/fiscal-settings-switch-refused-%1.png").arg(QLatin1String(size.name)));
    }
}

// Each tax id is checked where it is typed, against the nine characters of the agency's schema
// and the control character of a NIF, NIE or CIF: a wrong one is not saved, the message names
// its field, and VERI*FACTU is not switched on over one saved before.
TEST(FiscalSettingsScreen, TaxIdsAreCheckedWhereTheyAreTyped)
{
    struct Case
    {
        const char *issuer;
        const char *producer;
        const char *error; // empty: saved
    };
    // For a person the control letter comes from the remainder by 23: 12345678 leaves 14, which is
    // Z, so 12345678A is refused. A NIE first puts 0, 1 or 2 for X, Y or Z: X1234567 leaves 19,
    // which is L, so X1234567T is refused, and Y1234567 is read as 11234567 and leaves 10, which
    // is X.
    const Case cases[] = {
        {"B123", "A87654323",
         "开票方税号（税号 / NIF）格式不正确：应为 9 位 NIF、NIE 或 CIF（字母大写，如 B12345674）"},
        {"B12345674", "X1",
         "软件方税号格式不正确：应为 9 位 NIF、NIE 或 CIF（字母大写，如 B12345674）"},
        {"B12345678", "A87654323", "开票方税号（税号 / NIF）校验位不正确：请核对每一位"},
        {"B12345674", "X1234567T", "软件方税号校验位不正确：请核对每一位"},
        {"b12345674", "A87654323",
         "开票方税号（税号 / NIF）格式不正确：应为 9 位 NIF、NIE 或 CIF（字母大写，如 B12345674）"},
        {"12345678A", "A87654323", "开票方税号（税号 / NIF）校验位不正确：请核对每一位"},
        // Right ones of each kind: a company, a person's DNI, a foreigner's NIE, a public body, a
        // person without a DNI, blanks around them.
        {"B12345674", "A87654323", ""},
        {"12345678Z", "X1234567L", ""},
        {" Q2826000H ", "Y1234567X", ""},
        {"K1234567L", "Z1234567R", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.issuer << " / " << c.producer);
        Screen s;
        s.store->setString(QString::fromLatin1(config::kFiscalCountry), QStringLiteral("spain"));
        s.store->setBool(QString::fromLatin1(config::kFiscalEnabled), true);
        s.open();
        // Fills in valid names and ids first; the two lines below replace the tax ids, so a
        // refusal can come only from those.
        s.fillIds();
        s.child<QLineEdit>("taxIdField")->setText(QString::fromLatin1(c.issuer));
        s.child<QLineEdit>("producerTaxIdField")->setText(QString::fromLatin1(c.producer));
        s.tap(s.child("saveFiscalButton"));
        // The messages are not Latin-1 and are read as UTF-8; the empty text of the right rows
        // stands for no error.
        EXPECT_EQ(s.screen->saveError(), QString::fromUtf8(c.error));
        if (*c.error) {
            EXPECT_TRUE(s.shown("saveErrorLabel"));
            EXPECT_EQ(s.snackbar(), nullptr);
            // The store began without ids, so empty means this save wrote none. That holds for the
            // rows with a right issuer and a wrong producer too: one bad id keeps the other from
            // being saved.
            EXPECT_TRUE(s.settings().taxId.isEmpty()) << "nothing saved";
            s.tap(s.switchOf("verifactuRow"));
            EXPECT_FALSE(s.settings().verifactuEnabled);
        } else {
            // The id is compared with the text as typed: for " Q2826000H " the blanks do not fail
            // the check and are still there in the saved value.
            EXPECT_EQ(s.settings().taxId, QString::fromLatin1(c.issuer));
            EXPECT_EQ(s.snackbar()->text(), QStringLiteral("税务资料已保存"));
        }
    }

    // Saved by an earlier build without the check: VERI*FACTU says what to mend first.
    Screen s;
    s.store->setString(QString::fromLatin1(config::kFiscalCountry), QStringLiteral("spain"));
    s.store->setBool(QString::fromLatin1(config::kFiscalEnabled), true);
    s.store->setString(QString::fromLatin1(config::kFiscalLegalName), QStringLiteral("Sol SL"));
    // Put straight into the store, so it does not pass the check made on saving. The other three
    // texts are in order, which leaves this id as the only reason to refuse.
    s.store->setString(QString::fromLatin1(config::kFiscalTaxId), QStringLiteral("B123"));
    s.store->setString(QString::fromLatin1(config::kFiscalProducerName), QStringLiteral("Soft"));
    s.store->setString(QString::fromLatin1(config::kFiscalProducerTaxId),
                       QStringLiteral("A87654323"));
    s.open();
    s.tap(s.switchOf("verifactuRow"));
    EXPECT_FALSE(s.settings().verifactuEnabled);
    EXPECT_EQ(s.screen->switchRefusal(),
              QStringLiteral("开启 VERI*FACTU 前，请先改正并保存：开票方税号格式不正确：应为 9 位 "
                             "NIF、NIE 或 CIF（字母大写，如 B12345674）"));
    s.grab("verifactu-needs-right-ids");
}

// The sales not registered with the agency, and why, show on the screen where the ids are put
// right, and follow the records as they are answered.
class FiscalSettingsScreenBacklog : public test::FiscalDatabaseFixture
{
protected:
    // The station with these settings and its merchant chosen.
    std::unique_ptr<ProviderContainer> stationWith(const FiscalSettings &settings)
    {
        auto container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            posDatabaseProvider.overrideWithValue(database),
            sharedPreferencesProvider.overrideWithValue(test::prefsWith(settings)),
            clockSourceProvider.overrideWithValue(std::shared_ptr<Clock>(clock))});
        // The same merchant number is passed below when the records are created.
        container->notifier(hostLinkUserIdProvider).set(880001);
        return container;
    }
};

TEST_F(FiscalSettingsScreenBacklog, TheSalesNotRegisteredShowAboveTheSwitches)
{
    applyStationTheme(*qApp, buildStationTheme());
    const FiscalSettings settings = test::verifactuSettings();
    const std::unique_ptr<ProviderContainer> station = stationWith(settings);
    ProviderContainer &container = *station;
    FiscalRecordStore &records = *container.read(fiscalRecordStoreProvider);
    // A record takes the ids from the settings given when it is made, so altered copies give one
    // record with a malformed producer id and one with none, while the station's own settings stay
    // right.
    records.createFiscalRecord(test::saleTicket(QStringLiteral("1")),
                               settings.copyWith({.producerTaxId = QStringLiteral("X1")}), 880001);
    records.createFiscalRecord(test::saleTicket(QStringLiteral("3")),
                               settings.copyWith({.producerTaxId = QString()}), 880001);
    const FiscalRecord waiting =
        records.createFiscalRecord(test::saleTicket(QStringLiteral("2")), settings, 880001);

    // Declared after the container, so the window and its screen are destroyed first.
    QWidget window;
    window.resize(900, 900);
    auto *screen = new FiscalSettingsScreen(container, &window);
    screen->resize(900, 900);
    window.show();
    auto *backlog = screen->findChild<QLabel *>(QStringLiteral("fiscalBacklogText"));
    ASSERT_NE(backlog, nullptr);
    // A missing id is filled in, a malformed one put right.
    const QString blocked =
        QStringLiteral("有 1 笔销售的税务记录因缺少开票方或软件方税号，永远无法向税局登记：请在税务"
                       "设置补全税号并保存，之后的销售会正常登记；这些销售请与税务顾问联系补办\n"
                       "有 1 笔销售的税务记录因软件方税号格式不正确，永远无法向税局登记：请在税务"
                       "设置改正税号并保存，之后的销售会正常登记；这些销售请与税务顾问联系补办");
    // The sale that can still be sent comes first, then the blocked ones by reason: the missing id
    // before the malformed one, although the malformed record was made first.
    EXPECT_EQ(backlog->text(),
              QStringLiteral("有 1 笔销售尚未在税局登记，系统会自动重发\n") + blocked);
    EXPECT_TRUE(backlog->isVisibleTo(screen));
    screen->grab().save(test::testOutputDir() + QStringLiteral("/fiscal-settings-backlog.png"));

    AeatSubmitResult accepted = parseAeatResponse(
        QStringLiteral("<EstadoEnvio>Correcto</EstadoEnvio><EstadoRegistro>Correcto</"
                       "EstadoRegistro><CSV>C</CSV>"));
    // Only the waiting sale is answered, so its line must go while the two blocked ones stay. The
    // label may follow a little later, hence the wait.
    records.updateFiscalRecordStatus(waiting.id, accepted);
    ASSERT_TRUE(test::waitUntil([&] { return backlog->text() == blocked; }))
        << backlog->text().toStdString();
}

// The agency's own reason for refusing the station's requests, shown whole above the switches in
// the settings' content area of both window sizes (the settings sidebar takes 220 of it).
TEST_F(FiscalSettingsScreenBacklog, TheAgencysReasonIsShownWholeAtEveryWindowSize)
{
    test::useStationTheme();
    const FiscalSettings settings = test::verifactuSettings();
    const std::unique_ptr<ProviderContainer> station = stationWith(settings);
    ProviderContainer &container = *station;
    FiscalRecordStore &records = *container.read(fiscalRecordStoreProvider);
    const FiscalRecord waiting =
        records.createFiscalRecord(test::saleTicket(QStringLiteral("1")), settings, 880001);
    // The bytes are a whole HTTP answer with its headers. The body starts four bytes after the
    // start of the first blank line's mark, so a mark at byte 120 gives a body from byte 124.
    const QByteArray fault = test::certificateOfAnotherTaxId().steps.front().bytes;
    records.updateFiscalRecordStatus(
        waiting.id, AeatSubmitResult::httpStatus(
                        500, QString::fromUtf8(fault.mid(fault.indexOf("\r\n\r\n") + 4))));

    QWidget window;
    auto *screen = new FiscalSettingsScreen(container, &window);
    window.show();
    auto *backlog = screen->findChild<QLabel *>(QStringLiteral("fiscalBacklogText"));
    ASSERT_NE(backlog, nullptr);
    // The text is read only once the label has appeared, as the reason may reach the screen after
    // it is built.
    ASSERT_TRUE(test::waitUntil([&] { return backlog->isVisibleTo(screen); }));
    EXPECT_EQ(backlog->text(), QStringLiteral("有 1 笔销售尚未在税局登记：") +
                                   QString::fromUtf8(test::kCertificateOfAnotherTaxIdNote) +
                                   QStringLiteral("；改好后系统会自动发送"));
    for (const test::ShellSize &size : test::kShellSizes) {
        SCOPED_TRACE(size.name);
        // A content width of 1000, for example, leaves 780 for the settings, so the long reason
        // has to wrap in less room than the whole window gives.
        const QSize content(size.content.width() - 220, size.content.height());
        window.resize(content);
        screen->resize(content);
        test::runPendingEvents();
        test::expectWhole(backlog, QStringLiteral("the reason"));
        test::savePicture(&window, QStringLiteral("fiscal-settings-refused-%1.png").arg(size.name));
    }
}

} // namespace
