/*
 * Gives the fiscal enums the words kept in the preferences, tests whether issuer and producer are
 * filled in, and builds changed copies of the settings. The words tie the notifier's writes to its
 * reads, so changing one makes a value already stored fall back to a default.
 */
#include "station/fiscal/FiscalSettings.h"

#include "station/fiscal/FiscalText.h"

namespace station {

QString fiscalCountryName(FiscalCountry country)
{
    switch (country) {
    case FiscalCountry::none:
        return QStringLiteral("none");
    case FiscalCountry::spain:
        return QStringLiteral("spain");
    }
    return QStringLiteral("none");
}

QString verifactuEnvironmentName(VerifactuEnvironment environment)
{
    switch (environment) {
    case VerifactuEnvironment::pruebas:
        return QStringLiteral("pruebas");
    case VerifactuEnvironment::produccion:
        return QStringLiteral("produccion");
    }
    // A value outside the enum gets the test environment's name, never production's.
    return QStringLiteral("pruebas");
}

bool FiscalSettings::hasIssuerIds() const
{
    // A name of blanks alone counts as missing. The form of the tax id is not checked here.
    return !trimFiscalText(legalName).isEmpty() && !trimFiscalText(taxId).isEmpty();
}

bool FiscalSettings::hasProducerIds() const
{
    return !trimFiscalText(producerName).isEmpty() && !trimFiscalText(producerTaxId).isEmpty();
}

FiscalSettings FiscalSettings::copyWith(const FiscalSettingsChanges &c) const
{
    // Starts from the defaults, not from this object, so a new field needs its own line below or
    // every copy resets it.
    FiscalSettings out;
    out.country = c.country.value_or(country);
    // A given false or empty string replaces the current value too; only an absent optional keeps
    // it.
    out.enabled = c.enabled.value_or(enabled);
    out.legalName = c.legalName.value_or(legalName);
    out.taxId = c.taxId.value_or(taxId);
    out.address = c.address.value_or(address);
    out.series = c.series.value_or(series);
    out.verifactuEnabled = c.verifactuEnabled.value_or(verifactuEnabled);
    out.environment = c.environment.value_or(environment);
    out.producerName = c.producerName.value_or(producerName);
    out.producerTaxId = c.producerTaxId.value_or(producerTaxId);
    out.installationNumber = c.installationNumber.value_or(installationNumber);
    out.certPemPath = c.certPemPath.value_or(certPemPath);
    out.keyPemPath = c.keyPemPath.value_or(keyPemPath);
    return out;
}

} // namespace station
