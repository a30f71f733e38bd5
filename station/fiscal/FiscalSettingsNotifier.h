#pragma once

// Holds the station's fiscal settings, loaded once from the "vavare.fiscal." preference keys;
// its setters write the keys first and then replace the state, so state and store stay in step.

#include "station/core/Providers.h"
#include "station/fiscal/FiscalSettings.h"
#include "station/platform/PreferencesStore.h"

#include <memory>

#include <QString>

#include <QCoro/QCoroTask>

namespace station {

// Reads every fiscal key; absent keys give their defaults, nothing is validated.
FiscalSettings loadFiscalSettings(const PreferencesStore &store);
// The stored country name, else spain when the plug-in is switched on, else none.
FiscalCountry fiscalCountryFromPrefs(const PreferencesStore &store, bool enabled);

// The texts the settings screen saves together.
struct FiscalSettingsTexts
{
    QString address;
    QString certPemPath;
    QString keyPemPath;
    QString legalName;
    QString producerName;
    QString producerTaxId;
    QString series;
    QString taxId;
};

class FiscalSettingsNotifier : public Notifier<FiscalSettings>
{
public:
    explicit FiscalSettingsNotifier(std::shared_ptr<PreferencesStore> store);

    // Stores the eight texts (series and PEM paths trimmed, an empty series as "T"). A text that
    // goes into the registration document and holds a character XML cannot carry is refused
    // with an ArgumentError before anything is written. A failed write ends the call with an
    // AppException; the writes after it are not made and the state stays.
    QCoro::Task<> saveFiscalSettings(FiscalSettingsTexts texts);
    QCoro::Task<> setVerifactuEnvironment(VerifactuEnvironment environment);
    // Switching on is ignored unless the country is spain; switching off is always taken.
    QCoro::Task<> setVerifactuEnabled(bool value);
    QCoro::Task<> setFiscalPluginEnabled(bool value);
    // Any country but spain switches the plug-in and VERI*FACTU off.
    QCoro::Task<> setFiscalCountry(FiscalCountry country);

private:
    void writeText(const char *key, const QString &value);
    void writeBool(const char *key, bool value);

    std::shared_ptr<PreferencesStore> m_store;
};

extern const NotifierProvider<FiscalSettingsNotifier> fiscalSettingsProvider;
// Whether the tax plug-in is active: switched on and the country is spain.
extern const Provider<bool> fiscalPluginActiveProvider;

} // namespace station
