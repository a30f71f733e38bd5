#pragma once

// One stored fiscal record of a sale and the small rules around it: its status, its invoice
// number text, the sale's net amount and the local hash of records kept on the station.

#include "station/core/SaleTicket.h"
#include "station/fiscal/AeatSubmitResult.h"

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

// Why a stored registration can never be sent: its document carries a tax id the agency's
// schema refuses, and the document is never rebuilt. Stored by value name beside the record.
enum class FiscalSendBlock {
    // The issuer's or the producer's tax id was blank.
    missingTaxId,
    // Not the nine characters of a tax id.
    issuerTaxId,
    producerTaxId,
    // The record names, as the one before it, a record whose issuer tax id is malformed.
    previousRecord
};

QString fiscalSendBlockName(FiscalSendBlock block);
std::optional<FiscalSendBlock> fiscalSendBlockFromName(const QString &name);
// "缺少开票方或软件方税号", "开票方税号格式不正确", ...
QString fiscalSendBlockReason(FiscalSendBlock block);
// The reason and "，无法向税局发送": what the record's send note says.
QString fiscalSendBlockMessage(FiscalSendBlock block);
// What the merchant does in the fiscal settings about it: fill in a missing id, put a malformed
// one right ("补全税号", "改正税号").
QString fiscalSendBlockRemedy(FiscalSendBlock block);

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
    std::int64_t userId = 0;
    // Set when the record can never be sent.
    std::optional<FiscalSendBlock> sendBlock;
    // Set while the last send failed in a way no resend heals (submitError says what to put
    // right).
    std::optional<FiscalSendProblem> sendProblem;

    bool operator==(const FiscalRecord &) const = default;
};

// The NumSerieFactura when there is one, else series, "-" and seq padded to seven digits.
QString fiscalInvoiceNumber(const FiscalRecord &record);
// The total less the lines' tax.
std::int64_t saleNetCents(const SaleTicket &ticket);
// FNV-1a, 64-bit, over the UTF-8 bytes: 16 lower-case hexadecimal digits.
QString localRecordHash(const QString &text);

} // namespace station
