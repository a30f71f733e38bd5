#pragma once

// Shared pieces of the fiscal tests: a client database in a temporary folder, settings of an
// issuer ready to register, sale tickets, and a provider container over them.

#include "QStringPrinter.h"

#include "station/core/ClockProviders.h"
#include "station/core/ConfigKeys.h"
#include "station/core/DatabaseProviders.h"
#include "station/core/PosDatabase.h"
#include "station/core/SaleTicket.h"
#include "station/core/StationPrefs.h"
#include "station/fiscal/FiscalRecordStore.h"
#include "station/fiscal/FiscalSettings.h"
#include "station/platform/AppPaths.h"
#include "station/platform/PreferencesStore.h"
#include "tests/support/TimeZoneScope.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace station::test {

inline std::string schemaPath()
{
    return std::string(STATION_SOURCE_DIR) + "/tests/fixtures/verifactu-xsd/SuministroLR.xsd";
}

inline FiscalSettings verifactuSettings()
{
    return FiscalSettings().copyWith({.country = FiscalCountry::spain,
                                      .enabled = true,
                                      .legalName = QStringLiteral("Casa Pepe SL"),
                                      .taxId = QStringLiteral("B12345678"),
                                      .verifactuEnabled = true,
                                      .producerName = QStringLiteral("Soft SL"),
                                      .producerTaxId = QStringLiteral("A87654321"),
                                      .installationNumber = QStringLiteral("19a2b3c4d")});
}

inline FiscalSettings localSettings()
{
    return verifactuSettings().copyWith({.verifactuEnabled = false});
}

// A sale of two dishes: 2 × 5.50 at 10 % and 12.10 at 21 %.
inline SaleTicket saleTicket(const QString &id, std::int64_t number = 1)
{
    SaleTicket ticket;
    ticket.id = id;
    ticket.number = number;
    ticket.time = DateTime::local(2025, 3, 5, 14, 7, 9);
    ticket.tableLabel = QStringLiteral("A1");
    ticket.guests = 2;
    ticket.lines = {{QStringLiteral("10"), QStringLiteral("Agua"), 550, 2, Num::integer(10), 100},
                    {QStringLiteral("11"), QStringLiteral("Vino"), 1210, 1, Num::integer(21), 210}};
    ticket.totalCents = 2310;
    return ticket;
}

// A client database in a temporary support folder, a clock the test moves, and a store.
class FiscalDatabaseFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        AppPaths::overrideDirs(m_dir.filePath(QStringLiteral("support")),
                               m_dir.filePath(QStringLiteral("config")));
        database = openDatabases(VavAreDatabaseRole::client);
        store = std::make_shared<FiscalRecordStore>(database, clock);
    }
    void TearDown() override { AppPaths::clearOverride(); }

    // The records' local texts are Madrid's.
    TimeZoneScope m_madrid{"Europe/Madrid"};
    QTemporaryDir m_dir;
    PosDatabasePtr database;
    std::shared_ptr<ManualClock> clock =
        std::make_shared<ManualClock>(DateTime::local(2025, 3, 5, 14, 7, 9, 250));
    std::shared_ptr<FiscalRecordStore> store;
};

// Writes the settings into the preferences under the keys the settings notifier loads.
inline void writeFiscalPrefs(PreferencesStore &prefs, const FiscalSettings &s)
{
    prefs.setString(QString::fromLatin1(config::kFiscalCountry), fiscalCountryName(s.country));
    prefs.setBool(QString::fromLatin1(config::kFiscalEnabled), s.enabled);
    prefs.setBool(QString::fromLatin1(config::kFiscalVerifactuEnabled), s.verifactuEnabled);
    prefs.setString(QString::fromLatin1(config::kFiscalVerifactuEnv),
                    verifactuEnvironmentName(s.environment));
    prefs.setString(QString::fromLatin1(config::kFiscalLegalName), s.legalName);
    prefs.setString(QString::fromLatin1(config::kFiscalTaxId), s.taxId);
    prefs.setString(QString::fromLatin1(config::kFiscalSeries), s.series);
    prefs.setString(QString::fromLatin1(config::kFiscalProducerName), s.producerName);
    prefs.setString(QString::fromLatin1(config::kFiscalProducerTaxId), s.producerTaxId);
    prefs.setString(QString::fromLatin1(config::kFiscalCertPemPath), s.certPemPath);
    prefs.setString(QString::fromLatin1(config::kFiscalKeyPemPath), s.keyPemPath);
}

// Preferences holding the given settings, as the settings notifier loads them.
inline std::shared_ptr<PreferencesStore> prefsWith(const FiscalSettings &s)
{
    auto prefs = std::make_shared<MemoryPreferencesStore>();
    writeFiscalPrefs(*prefs, s);
    return prefs;
}

} // namespace station::test
