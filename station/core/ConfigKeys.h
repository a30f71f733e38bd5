/*
 * Gathers the texts under which settings are stored, as compile-time constants in two groups:
 * preference keys and row ids of a database table. The text identifies the stored value, so
 * changing a literal leaves whatever was saved under the old one unread, while renaming a constant
 * does not. These are plain character pointers: compare their contents, since == compares
 * addresses.
 */
#pragma once

// Every configuration key of the station: preference keys and systemSetting ids.

namespace station::config {

// Preferences.
inline constexpr const char *kDeviceNumber = "vavare.device_number.v1";
inline constexpr const char *kLastMerchantLogin = "vavare.last_merchant_login.v1";
// Not interchangeable with kSettingDeviceSession below: this one is a preference key, that one a
// systemSetting id.
inline constexpr const char *kLegacyDeviceSession = "vavare.device_session.v1";
inline constexpr const char *kLegacyStoreStaff = "vavare.store_staff.v1";
inline constexpr const char *kLegacyStoreFloor = "vavare.store_floor.v1";
inline constexpr const char *kLegacyStoreCatalog = "vavare.store_catalog.v1";
inline constexpr const char *kLegacyStoreTickets = "vavare.store_tickets.v1";
inline constexpr const char *kLegacyStoreSales = "vavare.store_sales.v1";
// Shares its start, vavare.store_sales, with the key above, so the two must be matched whole and
// not by prefix.
inline constexpr const char *kLegacyStoreSalesSeq = "vavare.store_sales_seq.v1";
// Set while a merchant's sign-out has not cleared the stored sign-in (session and owner rows).
inline constexpr const char *kSignOutUnfinished = "vavare.sign_out_unfinished.v1";
inline constexpr const char *kKitchenPrint = "vavare.kitchen_print.v1";
// From here on the preference keys carry no .v1 suffix, unlike those above.
inline constexpr const char *kFiscalEnabled = "vavare.fiscal.enabled";
inline constexpr const char *kFiscalCountry = "vavare.fiscal.country";
inline constexpr const char *kFiscalVerifactuEnabled = "vavare.fiscal.verifactu.enabled";
inline constexpr const char *kFiscalVerifactuEnv = "vavare.fiscal.verifactu.env";
inline constexpr const char *kFiscalLegalName = "vavare.fiscal.legalName";
inline constexpr const char *kFiscalTaxId = "vavare.fiscal.taxId";
inline constexpr const char *kFiscalAddress = "vavare.fiscal.address";
inline constexpr const char *kFiscalSeries = "vavare.fiscal.series";
inline constexpr const char *kFiscalProducerName = "vavare.fiscal.producerName";
inline constexpr const char *kFiscalProducerTaxId = "vavare.fiscal.producerTaxId";
inline constexpr const char *kFiscalCertPemPath = "vavare.fiscal.certPemPath";
inline constexpr const char *kFiscalKeyPemPath = "vavare.fiscal.keyPemPath";

// Ids of the systemSetting table of the client database.
inline constexpr const char *kSettingDeviceSession = "VAVARE_DEVICE_SESSION";
// Capitals are part of an id: this one starts with a capital, the three after it do not.
inline constexpr const char *kSettingKitchenPrintItems = "KitchenPrintItems";
inline constexpr const char *kSettingMergeProductKitchenPrint = "mergeProductKitchenPrint";
inline constexpr const char *kSettingRapiCashierPrint = "rapiCashierPrint";
inline constexpr const char *kSettingZeroPriceProductPrintType = "zeroPriceProductPrintType";

} // namespace station::config
