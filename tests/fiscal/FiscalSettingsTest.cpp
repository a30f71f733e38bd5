/*
 * Checks how fiscal settings are loaded from a preferences store, copied, changed through the
 * notifier and written back. Each test builds a Fixture, whose in-memory store is shared with a
 * provider container, so a test can act through the notifier and then look at both the resulting
 * state and the log of saved keys. A test that needs stored values must seed them before it first
 * touches the container. Setters are coroutines, run to their end by settle, and the tests on
 * failures compare the state with a copy taken beforehand.
 */
#include "tests/support/TaskSupport.h"
#include "QStringPrinter.h"

#include "station/core/ConfigKeys.h"
#include "station/core/Errors.h"
#include "station/core/StationPrefs.h"
#include "station/fiscal/FiscalSettingsNotifier.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace station;

namespace {

// A memory store that records which key each save changed and can be told to fail a save.
class RecordingStore : public PreferencesStore
{
public:
    std::vector<std::string> written;
    int failAtWrite = -1; // 0-based index of the save that fails

protected:
    bool persist() override
    {
        // The save is not told which key was set, so the whole map is compared with the last
        // snapshot. Saving an unchanged value adds nothing to the log.
        for (const auto &[key, value] : m_values) {
            auto it = m_saved.find(key);
            // A key that was absent counts as changed, so a first write of false is logged even
            // though false is also what an absent switch loads as.
            if (it == m_saved.end() || it->second != value)
                written.push_back(key.toStdString());
        }
        // The snapshot is taken whether or not this save is about to fail, so the next save logs
        // just its own changes.
        m_saved = m_values;
        // The key is logged before the result is decided, so a failed save still appears in the
        // log. With failAtWrite at 2, the third logged key makes the size 3, 3 - 1 equals 2, and
        // the save reports failure.
        return static_cast<int>(written.size()) - 1 != failAtWrite;
    }

private:
    std::map<QString, Value> m_saved;
};

// Tests that expect AppException or ArgumentError rely on an exception thrown inside the task
// coming out of this call.
void settle(QCoro::Task<> task)
{
    test::runTask(std::move(task));
}

QString q(const char *s)
{
    return QString::fromUtf8(s);
}

struct Fixture
{
    std::shared_ptr<RecordingStore> store = std::make_shared<RecordingStore>();
    // Stays empty until c() is first called, which leaves room for seed to fill the store.
    std::unique_ptr<ProviderContainer> container;

    // Seeds the store before the container loads from it; the seeding is not recorded.
    void seed(const std::function<void(PreferencesStore &)> &fill)
    {
        // Clearing touches the log but not the snapshot, so seeded values count as already saved,
        // and failAtWrite counts from the first change after seeding.
        fill(*store);
        store->written.clear();
    }
    ProviderContainer &c()
    {
        if (!container)
            container = std::make_unique<ProviderContainer>(
                std::vector<ProviderOverride>{sharedPreferencesProvider.overrideWithValue(
                    std::shared_ptr<PreferencesStore>(store))});
        return *container;
    }
    // Tests that compare the state across a setter copy this into a value first, since a reference
    // is no record of the earlier state.
    const FiscalSettings &settings() { return c().read(fiscalSettingsProvider); }
    FiscalSettingsNotifier &notifier() { return c().notifier(fiscalSettingsProvider); }
};

} // namespace

TEST(FiscalSettingsTest, EmptyStoreLoadsTheDefaults)
{
    Fixture f;
    const FiscalSettings &s = f.settings();
    EXPECT_EQ(s.country, FiscalCountry::none);
    EXPECT_FALSE(s.enabled);
    EXPECT_FALSE(s.verifactuEnabled);
    EXPECT_EQ(s.environment, VerifactuEnvironment::pruebas);
    EXPECT_EQ(s.series, "T");
    for (const QString &text : {s.legalName, s.taxId, s.address, s.producerName, s.producerTaxId,
                                s.certPemPath, s.keyPemPath, s.installationNumber})
        EXPECT_TRUE(text.isEmpty());
    EXPECT_EQ(s.invoiceType, "F2");
    EXPECT_EQ(s.systemName, "VAVAre");
    EXPECT_EQ(s.systemId, "01");
    EXPECT_EQ(s.systemVersion, "0.1.8");
    EXPECT_FALSE(s.pluginActive());
    EXPECT_FALSE(s.verifactuActive());
    EXPECT_FALSE(s.canSubmit());
    EXPECT_FALSE(f.c().read(fiscalPluginActiveProvider));
}

TEST(FiscalSettingsTest, CountryAndEnvironmentAreReadByTheirExactNames)
{
    // An absent optional leaves the key out of the store, which is a different case from storing
    // an empty string.
    struct Row
    {
        std::optional<const char *> country;
        std::optional<bool> enabled;
        std::optional<const char *> env;
        FiscalCountry expectCountry;
        bool expectPluginActive;
        VerifactuEnvironment expectEnv;
    };
    using C = FiscalCountry;
    using E = VerifactuEnvironment;
    // An exact country name is taken as it is. An absent or unknown one falls back on the switch:
    // "france" gives spain when enabled is true and none when it is false. For the environment,
    // anything but the exact "produccion" gives pruebas, so a capital letter or a leading space is
    // enough to miss it.
    const std::vector<Row> rows = {
        {std::nullopt, true, std::nullopt, C::spain, true, E::pruebas},
        {std::nullopt, false, std::nullopt, C::none, false, E::pruebas},
        {"spain", false, "produccion", C::spain, false, E::produccion},
        {"Spain", true, "Produccion", C::spain, true, E::pruebas},
        {"france", false, "", C::none, false, E::pruebas},
        {"france", true, " produccion", C::spain, true, E::pruebas},
        {"none", true, "pruebas", C::none, false, E::pruebas},
    };
    for (const Row &row : rows) {
        Fixture f;
        f.seed([&](PreferencesStore &s) {
            if (row.country)
                s.setString(q(config::kFiscalCountry), q(*row.country));
            if (row.enabled)
                s.setBool(q(config::kFiscalEnabled), *row.enabled);
            if (row.env)
                s.setString(q(config::kFiscalVerifactuEnv), q(*row.env));
        });
        const FiscalSettings &s = f.settings();
        SCOPED_TRACE(std::string(row.country.value_or("(absent)")) + " / " +
                     row.env.value_or("(absent)"));
        EXPECT_EQ(s.country, row.expectCountry);
        // The switch loads as stored even where it has no effect: the row with country "none"
        // keeps enabled true while pluginActive is false.
        EXPECT_EQ(s.enabled, row.enabled.value_or(false));
        EXPECT_EQ(s.pluginActive(), row.expectPluginActive);
        EXPECT_EQ(s.environment, row.expectEnv);
    }
}

TEST(FiscalSettingsTest, TextsLoadAsStoredAndTheFlagsTrimThem)
{
    Fixture f;
    // No country is stored here. Spain follows from the enabled switch, and verifactuActive below
    // depends on that.
    f.seed([](PreferencesStore &s) {
        s.setBool(q(config::kFiscalEnabled), true);
        s.setBool(q(config::kFiscalVerifactuEnabled), true);
        s.setString(q(config::kFiscalLegalName), q("  Casa Pepe  "));
        s.setString(q(config::kFiscalTaxId), q("B12345678"));
        s.setString(q(config::kFiscalSeries), q(" "));
        s.setString(q(config::kFiscalProducerName), q("Soft SL"));
        // Ideographic space and a byte-order mark: blank once trimmed.
        s.setString(q(config::kFiscalProducerTaxId), QString(QChar(0x3000)) + QChar(0xFEFF));
    });
    const FiscalSettings &s = f.settings();
    EXPECT_EQ(s.legalName, "  Casa Pepe  ");
    // Loading keeps a blank series, whereas saving one replaces it with "T".
    EXPECT_EQ(s.series, " ");
    EXPECT_TRUE(s.verifactuActive());
    EXPECT_TRUE(s.hasIssuerIds());
    EXPECT_FALSE(s.hasProducerIds());
    EXPECT_FALSE(s.canSubmit());
    // Filling in the producer tax id alone is enough, which shows that it was the one condition
    // holding canSubmit back.
    EXPECT_TRUE(s.copyWith({.producerTaxId = q("A87654321")}).canSubmit());
    // Switched off, nothing can be sent whatever the ids say.
    EXPECT_FALSE(s.copyWith({.enabled = false, .producerTaxId = q("A87654321")}).canSubmit());
}

TEST(FiscalSettingsTest, CopyWithReplacesOnlyWhatIsGivenAndKeepsTheFixedIdentity)
{
    FiscalSettings base;
    base.legalName = q("Casa Pepe");
    base.invoiceType = q("F1"); // not a value any copy may carry
    const FiscalSettings copy = base.copyWith({.installationNumber = q("19a2b3c")});
    EXPECT_EQ(copy.installationNumber, "19a2b3c");
    EXPECT_EQ(copy.legalName, "Casa Pepe");
    EXPECT_EQ(copy.invoiceType, "F2");
    // Compared with copy and not with base, because base carries "F1" and a copy of it carries
    // "F2".
    EXPECT_EQ(copy.copyWith({}), copy);
}

TEST(FiscalSettingsTest, SwitchesAreRefusedSilentlyOutsideSpainButSwitchingOffIsWritten)
{
    Fixture f;
    const FiscalSettings before = f.settings();
    // The empty store loads with country none, so switching on is refused: the task ends without
    // an exception and nothing is saved.
    settle(f.notifier().setFiscalPluginEnabled(true));
    settle(f.notifier().setVerifactuEnabled(true));
    EXPECT_TRUE(f.store->written.empty());
    EXPECT_EQ(f.settings(), before);

    // Both switches already read as false, but their keys are absent, so these writes show up in
    // the log.
    settle(f.notifier().setFiscalPluginEnabled(false));
    settle(f.notifier().setVerifactuEnabled(false));
    EXPECT_EQ(f.store->written,
              (std::vector<std::string>{config::kFiscalEnabled, config::kFiscalVerifactuEnabled}));
    EXPECT_EQ(f.store->getBool(q(config::kFiscalEnabled)), false);
}

TEST(FiscalSettingsTest, CountrySetterWritesInOrderAndSwitchesOffOutsideSpain)
{
    Fixture f;
    f.seed([](PreferencesStore &s) {
        s.setBool(q(config::kFiscalEnabled), true);
        s.setBool(q(config::kFiscalVerifactuEnabled), true);
    });
    int pluginActiveChanges = 0;
    Subscription sub = f.c().listen(fiscalPluginActiveProvider, [&] { ++pluginActiveChanges; });
    ASSERT_TRUE(f.settings().verifactuActive());

    settle(f.notifier().setFiscalCountry(FiscalCountry::none));
    EXPECT_EQ(f.store->written,
              (std::vector<std::string>{config::kFiscalCountry, config::kFiscalEnabled,
                                        config::kFiscalVerifactuEnabled}));
    EXPECT_EQ(f.store->getString(q(config::kFiscalCountry)), "none");
    EXPECT_EQ(f.settings().country, FiscalCountry::none);
    EXPECT_FALSE(f.settings().enabled);
    EXPECT_FALSE(f.settings().verifactuEnabled);
    EXPECT_FALSE(f.c().read(fiscalPluginActiveProvider));
    // Three keys were written, yet the derived flag went from true to false once, so its listener
    // must hear one change and not one per key.
    EXPECT_EQ(pluginActiveChanges, 1);

    f.store->written.clear();
    // Going back to Spain writes the country alone. The switches stay off until they are turned on
    // again.
    settle(f.notifier().setFiscalCountry(FiscalCountry::spain));
    EXPECT_EQ(f.store->written, (std::vector<std::string>{config::kFiscalCountry}));
    EXPECT_EQ(f.settings().country, FiscalCountry::spain);
    EXPECT_FALSE(f.settings().enabled);
    EXPECT_FALSE(f.settings().verifactuEnabled);

    settle(f.notifier().setFiscalPluginEnabled(true));
    settle(f.notifier().setVerifactuEnabled(true));
    settle(f.notifier().setVerifactuEnvironment(VerifactuEnvironment::produccion));
    // Choosing Spain again while the switches are on must leave them on.
    settle(f.notifier().setFiscalCountry(FiscalCountry::spain));
    EXPECT_TRUE(f.settings().verifactuActive());
    EXPECT_TRUE(f.c().read(fiscalPluginActiveProvider));

    // A notifier made again over the same store loads what the setters left.
    const FiscalSettings now = f.settings();
    // Loading afresh from the store must give the notifier's state, which catches a setter that
    // updates one and not the other.
    EXPECT_EQ(loadFiscalSettings(*f.store), now);
    EXPECT_EQ(now.environment, VerifactuEnvironment::produccion);
}

TEST(FiscalSettingsTest, SaveWritesTheEightTextsInOrderTrimmingOnlySeriesAndPaths)
{
    Fixture f;
    // Designated initializers have to follow the order in which the fields are declared, so this
    // list does not show the order of the writes, which is checked below.
    settle(f.notifier().saveFiscalSettings({.address = q(" Calle Mayor 1 "),
                                            .certPemPath = q("  /etc/cert.pem\n"),
                                            .keyPemPath = q("\t/etc/key.pem "),
                                            .legalName = q("  Casa Pepe  "),
                                            .producerName = q("Soft SL"),
                                            .producerTaxId = q("A87654321"),
                                            .series = q("  R1  "),
                                            .taxId = q("B12345678")}));
    EXPECT_EQ(f.store->written,
              (std::vector<std::string>{config::kFiscalLegalName, config::kFiscalTaxId,
                                        config::kFiscalAddress, config::kFiscalSeries,
                                        config::kFiscalProducerName, config::kFiscalProducerTaxId,
                                        config::kFiscalCertPemPath, config::kFiscalKeyPemPath}));
    const FiscalSettings &s = f.settings();
    EXPECT_EQ(s.legalName, "  Casa Pepe  ");
    EXPECT_EQ(s.address, " Calle Mayor 1 ");
    EXPECT_EQ(s.series, "R1");
    EXPECT_EQ(s.certPemPath, "/etc/cert.pem");
    EXPECT_EQ(s.keyPemPath, "/etc/key.pem");
    EXPECT_EQ(f.store->getString(q(config::kFiscalSeries)), "R1");
    EXPECT_EQ(loadFiscalSettings(*f.store), s);
    EXPECT_EQ(s.country, FiscalCountry::none); // untouched by a save

    // The blank series trims to nothing and becomes "T", in the store as well as in the state.
    settle(f.notifier().saveFiscalSettings({.series = q("   ")}));
    EXPECT_EQ(f.settings().series, "T");
    EXPECT_EQ(f.store->getString(q(config::kFiscalSeries)), "T");
}

TEST(FiscalSettingsTest, AFailedWriteStopsTheSetterAndKeepsTheState)
{
    Fixture f;
    const FiscalSettings before = f.settings();
    // Saves go legal name 0, tax id 1, address 2, so two succeed before the failure, and the
    // series, next in order, is never tried.
    f.store->failAtWrite = 2; // the address
    EXPECT_THROW(
        settle(f.notifier().saveFiscalSettings(
            {.address = q("a"), .legalName = q("b"), .producerName = q("c"), .taxId = q("d")})),
        AppException);
    EXPECT_EQ(f.store->written,
              (std::vector<std::string>{config::kFiscalLegalName, config::kFiscalTaxId,
                                        config::kFiscalAddress}));
    // The two texts saved before the failure must not show in the state, which changes only once
    // the writes have succeeded.
    EXPECT_EQ(f.settings(), before);

    Fixture g;
    g.seed([](PreferencesStore &s) { s.setBool(q(config::kFiscalEnabled), true); });
    g.store->failAtWrite = 1; // the plug-in switch after the country
    EXPECT_THROW(settle(g.notifier().setFiscalCountry(FiscalCountry::none)), AppException);
    EXPECT_EQ(g.store->written,
              (std::vector<std::string>{config::kFiscalCountry, config::kFiscalEnabled}));
    // The country had already been saved as none when the switch failed, but the state still shows
    // Spain with the switch on, so it is never half changed.
    EXPECT_EQ(g.settings().country, FiscalCountry::spain);
    EXPECT_TRUE(g.settings().enabled);
}

TEST(FiscalSettingsTest, TextsTheDocumentCannotCarryAreRefusedBeforeAnyWrite)
{
    // U+0001 is a control character that XML 1.0 does not allow, as are U+FFFF and a lone
    // surrogate in the cases below.
    const QString bad = q("Casa") + QChar(0x01) + q("Pepe");
    const std::vector<std::function<void(FiscalSettingsTexts &)>> placeBad = {
        [&](FiscalSettingsTexts &t) { t.legalName = bad; },
        [&](FiscalSettingsTexts &t) { t.taxId = bad; },
        [&](FiscalSettingsTexts &t) { t.series = bad; },
        [&](FiscalSettingsTexts &t) { t.producerName = bad; },
        [&](FiscalSettingsTexts &t) { t.producerTaxId = QString(QChar(0xFFFF)); },
        [&](FiscalSettingsTexts &t) {
            t.legalName = QString(QChar(0xD800)) + q("x");
        }, // unpaired surrogate
    };
    for (size_t i = 0; i < placeBad.size(); ++i) {
        SCOPED_TRACE(i);
        // A fresh fixture for each case keeps one case's writes and state out of the next.
        Fixture f;
        const FiscalSettings before = f.settings();
        FiscalSettingsTexts texts{
            .legalName = q("Casa Pepe"), .series = q("T"), .taxId = q("B12345678")};
        placeBad[i](texts);
        EXPECT_THROW(settle(f.notifier().saveFiscalSettings(texts)), ArgumentError);
        // The producer tax id is the sixth text written, so an empty log in its case shows that
        // the texts are checked before the first save and not one by one along the way.
        EXPECT_TRUE(f.store->written.empty());
        EXPECT_EQ(f.settings(), before);
    }

    // Tab, line feed, carriage return and characters beyond the basic plane are fine.
    Fixture f;
    // QString holds U+1F37D as the surrogate pair D83C DF7D, so the check has to accept paired
    // surrogates while refusing the lone D800 above.
    const QString fine = q("Casa\tPepe\r\nBar ") + QString::fromUcs4(U"\U0001F37D");
    settle(f.notifier().saveFiscalSettings({.legalName = fine}));
    EXPECT_EQ(f.settings().legalName, fine);
}
