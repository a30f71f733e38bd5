#pragma once

// The station's fiscal configuration: the country whose rules apply, the tax plug-in and
// VERI*FACTU switches, the issuer, the series, the software producer, the client certificate
// and the fixed identity of the invoicing system.

#include <optional>

#include <QString>

namespace station {

enum class FiscalCountry { none, spain };
enum class VerifactuEnvironment { pruebas, produccion };

// Value names as stored in the preferences: "none", "spain"; "pruebas", "produccion".
QString fiscalCountryName(FiscalCountry country);
QString verifactuEnvironmentName(VerifactuEnvironment environment);

inline constexpr const char *kFiscalDefaultSeries = "T";
inline constexpr const char *kFiscalInvoiceType = "F2";
inline constexpr const char *kFiscalSystemName = "VAVAre";
inline constexpr const char *kFiscalSystemId = "01";
inline constexpr const char *kFiscalSystemVersion = "0.1.8";

// The replacements copyWith takes; a field left empty keeps the current value.
struct FiscalSettingsChanges
{
    std::optional<FiscalCountry> country;
    std::optional<bool> enabled;
    std::optional<QString> legalName;
    std::optional<QString> taxId;
    std::optional<QString> address;
    std::optional<QString> series;
    std::optional<bool> verifactuEnabled;
    std::optional<VerifactuEnvironment> environment;
    std::optional<QString> producerName;
    std::optional<QString> producerTaxId;
    std::optional<QString> installationNumber;
    std::optional<QString> certPemPath;
    std::optional<QString> keyPemPath;
};

struct FiscalSettings
{
    FiscalCountry country = FiscalCountry::none;
    bool enabled = false;
    QString legalName;
    QString taxId;
    QString address;
    QString series = QString::fromLatin1(kFiscalDefaultSeries);
    bool verifactuEnabled = false;
    VerifactuEnvironment environment = VerifactuEnvironment::pruebas;
    QString invoiceType = QString::fromLatin1(kFiscalInvoiceType);
    QString producerName;
    QString producerTaxId;
    QString systemName = QString::fromLatin1(kFiscalSystemName);
    QString systemId = QString::fromLatin1(kFiscalSystemId);
    QString systemVersion = QString::fromLatin1(kFiscalSystemVersion);
    // Never stored: filled with the station's device number where a record needs it.
    QString installationNumber;
    QString certPemPath;
    QString keyPemPath;

    bool pluginActive() const { return enabled && country == FiscalCountry::spain; }
    bool verifactuActive() const { return pluginActive() && verifactuEnabled; }
    bool hasIssuerIds() const;
    bool hasProducerIds() const;
    bool canSubmit() const { return verifactuActive() && hasIssuerIds() && hasProducerIds(); }

    // A copy with the given fields replaced; the four fixed fields always carry their values.
    FiscalSettings copyWith(const FiscalSettingsChanges &changes) const;

    bool operator==(const FiscalSettings &) const = default;
};

} // namespace station
