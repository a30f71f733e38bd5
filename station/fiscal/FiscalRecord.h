#pragma once

// One stored fiscal record of a sale and the small rules around it: its status, its invoice
// number text, the sale's net amount and the local hash of records kept on the station.

#include "station/core/SaleTicket.h"

#include <cstdint>
#include <optional>

#include <QString>

namespace station {

// Stored by value name; the order is the declaration order callers rely on.
enum class FiscalRecordStatus {
    localOnly,
    queued,
    sendFailed,
    rejected,
    acceptedWithErrors,
    accepted
};

// "localOnly", ...
QString fiscalRecordStatusName(FiscalRecordStatus status);
// "FiscalRecordStatus.localOnly", ...
QString fiscalRecordStatusText(FiscalRecordStatus status);
// The value of that exact name; localOnly for any other text.
FiscalRecordStatus fiscalRecordStatusFromName(const QString &name);
// Waiting for a send: queued or sendFailed.
bool isFiscalRecordPending(FiscalRecordStatus status);

struct FiscalRecord
{
    QString id;
    QString series;
    std::int64_t seq = 0;
    QString recordHash;
    FiscalRecordStatus status = FiscalRecordStatus::localOnly;
    std::optional<QString> issuerTaxId;
    std::optional<QString> numSerieFactura;
    std::optional<QString> fechaExpedicion;
    std::optional<QString> xmlPayload;
    std::optional<QString> qrUrl;
    std::optional<QString> aeatCsv;
    std::optional<QString> submitError;
    // The sale the record belongs to.
    QString saleId;

    bool operator==(const FiscalRecord &) const = default;
};

// The NumSerieFactura when there is one, else series, "-" and seq padded to seven digits.
QString fiscalInvoiceNumber(const FiscalRecord &record);
// The total less the lines' tax.
std::int64_t saleNetCents(const SaleTicket &ticket);
// FNV-1a, 64-bit, over the UTF-8 bytes: 16 lower-case hexadecimal digits.
QString localRecordHash(const QString &text);

} // namespace station
