/*
 * Loads the fiscal preferences into one settings value when the notifier is made, and afterwards
 * never reads them again. Each setter writes its keys first and calls setState last, so an
 * exception from a write leaves the state untouched. Readers such as fiscalPluginActiveProvider
 * take the state, not the store. The switches depend on the country: neither can be turned on
 * unless it is spain, and leaving spain turns both off.
 */
#include "station/fiscal/FiscalSettingsNotifier.h"

#include "station/core/ConfigKeys.h"
#include "station/core/Errors.h"
#include "station/core/StationPrefs.h"
#include "station/fiscal/FiscalText.h"

namespace station {

namespace {

QString key(const char *name)
{
    return QString::fromLatin1(name);
}

void refuseNonXmlText(const QString &value, const char *label)
{
    // The test is whether an index was found, not its value: a bad character at index 0 still
    // makes the optional true and is refused.
    if (firstNonXmlCharacter(value))
        throw ArgumentError(std::string(label) + "含有无法写入税务登记的控制字符");
}

} // namespace

FiscalCountry fiscalCountryFromPrefs(const PreferencesStore &store, bool enabled)
{
    // A stored word wins over the switch: "none" with enabled true gives none. An absent or
    // unknown word falls through to the switch below.
    if (auto stored = store.getString(key(config::kFiscalCountry))) {
        for (FiscalCountry c : {FiscalCountry::none, FiscalCountry::spain}) {
            if (*stored == fiscalCountryName(c))
                return c;
        }
    }
    return enabled ? FiscalCountry::spain : FiscalCountry::none;
}

FiscalSettings loadFiscalSettings(const PreferencesStore &store)
{
    auto text = [&store](const char *name, const QString &fallback = {}) {
        return store.getString(key(name)).value_or(fallback);
    };
    FiscalSettings s;
    s.enabled = store.getBool(key(config::kFiscalEnabled)).value_or(false);
    // Must follow the reading of enabled, which decides the country when no known word is stored.
    s.country = fiscalCountryFromPrefs(store, s.enabled);
    s.legalName = text(config::kFiscalLegalName);
    s.taxId = text(config::kFiscalTaxId);
    s.address = text(config::kFiscalAddress);
    // The fallback covers only an absent key; a stored empty series is loaded as empty.
    s.series = text(config::kFiscalSeries, QString::fromLatin1(kFiscalDefaultSeries));
    s.verifactuEnabled = store.getBool(key(config::kFiscalVerifactuEnabled)).value_or(false);
    // Only the exact word selects production. An absent, misspelt or differently cased one gives
    // the test environment.
    s.environment = text(config::kFiscalVerifactuEnv) == QLatin1String("produccion")
                        ? VerifactuEnvironment::produccion
                        : VerifactuEnvironment::pruebas;
    s.producerName = text(config::kFiscalProducerName);
    s.producerTaxId = text(config::kFiscalProducerTaxId);
    s.certPemPath = text(config::kFiscalCertPemPath);
    s.keyPemPath = text(config::kFiscalKeyPemPath);
    return s;
}

// The base class is initialised before the members, so the store is read through the pointer
// before it is moved away. The pointer must not be null.
FiscalSettingsNotifier::FiscalSettingsNotifier(std::shared_ptr<PreferencesStore> store)
    : Notifier<FiscalSettings>(loadFiscalSettings(*store)), m_store(std::move(store))
{
}

void FiscalSettingsNotifier::writeText(const char *name, const QString &value)
{
    // The store reports failure by returning false; the exception made of it is what stops a
    // setter before its setState.
    if (!m_store->setString(key(name), value))
        throw AppException(std::string("无法保存设置 ") + name);
}

void FiscalSettingsNotifier::writeBool(const char *name, bool value)
{
    if (!m_store->setBool(key(name), value))
        throw AppException(std::string("无法保存设置 ") + name);
}

QCoro::Task<> FiscalSettingsNotifier::saveFiscalSettings(FiscalSettingsTexts texts)
{
    // Checked before the first write so that a refused save leaves the store as it was.
    refuseNonXmlText(texts.legalName, "开票方名称");
    refuseNonXmlText(texts.taxId, "开票方税号");
    refuseNonXmlText(texts.series, "发票序列");
    refuseNonXmlText(texts.producerName, "软件方名称");
    refuseNonXmlText(texts.producerTaxId, "软件方税号");

    // A series of blanks becomes the default. The trimmed value goes to both the store and the
    // state, so a restart loads the same text.
    QString series = trimFiscalText(texts.series);
    if (series.isEmpty())
        series = QString::fromLatin1(kFiscalDefaultSeries);
    const QString certPemPath = trimFiscalText(texts.certPemPath);
    const QString keyPemPath = trimFiscalText(texts.keyPemPath);

    writeText(config::kFiscalLegalName, texts.legalName);
    writeText(config::kFiscalTaxId, texts.taxId);
    writeText(config::kFiscalAddress, texts.address);
    writeText(config::kFiscalSeries, series);
    writeText(config::kFiscalProducerName, texts.producerName);
    writeText(config::kFiscalProducerTaxId, texts.producerTaxId);
    writeText(config::kFiscalCertPemPath, certPemPath);
    writeText(config::kFiscalKeyPemPath, keyPemPath);

    // Runs only once all eight writes have succeeded. The country, the switches and the
    // environment are not named and keep their values. Designated initialisers must follow the
    // order in which FiscalSettingsChanges declares its fields.
    setState(state().copyWith({.legalName = texts.legalName,
                               .taxId = texts.taxId,
                               .address = texts.address,
                               .series = series,
                               .producerName = texts.producerName,
                               .producerTaxId = texts.producerTaxId,
                               .certPemPath = certPemPath,
                               .keyPemPath = keyPemPath}));
    // With no co_await in the body, this statement is what makes it a coroutine; an exception
    // thrown above reaches the caller through the task.
    co_return;
}

QCoro::Task<> FiscalSettingsNotifier::setVerifactuEnvironment(VerifactuEnvironment environment)
{
    // loadFiscalSettings compares the stored text with a literal of its own, so the word for
    // production must stay the same in both places.
    writeText(config::kFiscalVerifactuEnv, verifactuEnvironmentName(environment));
    setState(state().copyWith({.environment = environment}));
    co_return;
}

QCoro::Task<> FiscalSettingsNotifier::setVerifactuEnabled(bool value)
{
    // The caller gets a finished task and no error, and must look at the state to learn that the
    // switch stayed off.
    if (value && state().country != FiscalCountry::spain)
        co_return;
    writeBool(config::kFiscalVerifactuEnabled, value);
    setState(state().copyWith({.verifactuEnabled = value}));
}

QCoro::Task<> FiscalSettingsNotifier::setFiscalPluginEnabled(bool value)
{
    if (value && state().country != FiscalCountry::spain)
        co_return;
    writeBool(config::kFiscalEnabled, value);
    setState(state().copyWith({.enabled = value}));
}

QCoro::Task<> FiscalSettingsNotifier::setFiscalCountry(FiscalCountry country)
{
    // Written ahead of the switches: if a later write fails after a move away from spain, the next
    // load still finds the plug-in inactive, because pluginActive needs the country as well.
    writeText(config::kFiscalCountry, fiscalCountryName(country));
    bool enabled = state().enabled;
    bool verifactuEnabled = state().verifactuEnabled;
    // Choosing spain turns nothing on. The switches keep their values, which are off after a stay
    // in another country.
    if (country != FiscalCountry::spain) {
        writeBool(config::kFiscalEnabled, false);
        writeBool(config::kFiscalVerifactuEnabled, false);
        enabled = false;
        verifactuEnabled = false;
    }
    // One setState carries all three values, so no reader sees the new country with the old
    // switches.
    setState(state().copyWith(
        {.country = country, .enabled = enabled, .verifactuEnabled = verifactuEnabled}));
    co_return;
}

const NotifierProvider<FiscalSettingsNotifier>
    fiscalSettingsProvider("fiscalSettingsProvider", [](Ref &ref) {
        // Watched, so a replaced preferences store leads to a new notifier loaded from it.
        return std::make_shared<FiscalSettingsNotifier>(ref.watch(sharedPreferencesProvider));
    });

const Provider<bool> fiscalPluginActiveProvider("fiscalPluginActiveProvider", [](Ref &ref) {
    return ref.watch(fiscalSettingsProvider).pluginActive();
});

} // namespace station
