/*
 * Maps record statuses and send blocks to the names stored in the database and back, words the
 * blocks for the merchant, and derives a record's invoice number, net amount and local hash. The
 * functions keep no state and depend on their arguments alone.
 */
#include "station/fiscal/FiscalRecord.h"

#include "station/fiscal/AeatSubmitResult.h"

#include <array>

namespace station {

namespace {

// Indexed by the enum's value, so both must keep the same order. The store's queries also spell
// out some of these names, and a renamed one would no longer match the rows already written.
constexpr std::array<const char *, 6> kStatusNames = {
    "localOnly", "queued", "sendFailed", "rejected", "acceptedWithErrors", "accepted"};

constexpr std::array<const char *, 4> kSendBlockNames = {"missingTaxId", "issuerTaxId",
                                                         "producerTaxId", "previousRecord"};

} // namespace

QString fiscalRecordStatusName(FiscalRecordStatus status)
{
    return QString::fromLatin1(kStatusNames[static_cast<std::size_t>(status)]);
}

QString fiscalRecordStatusText(FiscalRecordStatus status)
{
    return QStringLiteral("FiscalRecordStatus.") + fiscalRecordStatusName(status);
}

FiscalRecordStatus fiscalRecordStatusFromName(const QString &name)
{
    for (std::size_t i = 0; i < kStatusNames.size(); ++i)
        if (name == QLatin1String(kStatusNames[i]))
            return static_cast<FiscalRecordStatus>(i);
    // An unknown name thus never counts as pending.
    return FiscalRecordStatus::localOnly;
}

bool isFiscalRecordPending(FiscalRecordStatus status)
{
    return status == FiscalRecordStatus::queued || status == FiscalRecordStatus::sendFailed;
}

QString fiscalSendBlockName(FiscalSendBlock block)
{
    return QString::fromLatin1(kSendBlockNames[static_cast<std::size_t>(block)]);
}

std::optional<FiscalSendBlock> fiscalSendBlockFromName(const QString &name)
{
    for (std::size_t i = 0; i < kSendBlockNames.size(); ++i)
        if (name == QLatin1String(kSendBlockNames[i]))
            return static_cast<FiscalSendBlock>(i);
    // The backlog count skips a block whose name is unknown.
    return std::nullopt;
}

QString fiscalSendBlockReason(FiscalSendBlock block)
{
    switch (block) {
    case FiscalSendBlock::missingTaxId:
        return QStringLiteral("缺少开票方或软件方税号");
    case FiscalSendBlock::issuerTaxId:
        return QStringLiteral("开票方税号格式不正确");
    case FiscalSendBlock::producerTaxId:
        return QStringLiteral("软件方税号格式不正确");
    case FiscalSendBlock::previousRecord:
        return QStringLiteral("所接上一笔记录的开票方税号格式不正确");
    }
    return QStringLiteral("税号格式不正确");
}

QString fiscalSendBlockMessage(FiscalSendBlock block)
{
    // This message already ends with the words that are appended to the other reasons.
    if (block == FiscalSendBlock::missingTaxId)
        return QString::fromUtf8(kFiscalRefusedMessage);
    return fiscalSendBlockReason(block) + QStringLiteral("，无法向税局发送");
}

QString fiscalSendBlockRemedy(FiscalSendBlock block)
{
    return block == FiscalSendBlock::missingTaxId ? QStringLiteral("补全税号")
                                                  : QStringLiteral("改正税号");
}

QString fiscalInvoiceNumber(const FiscalRecord &record)
{
    if (record.numSerieFactura)
        return *record.numSerieFactura;
    // Series "A" and seq 42 give "A-0000042"; a seq longer than seven digits is not cut.
    return record.series + QLatin1Char('-') +
           QStringLiteral("%1").arg(record.seq, 7, 10, QLatin1Char('0'));
}

std::int64_t saleNetCents(const SaleTicket &ticket)
{
    return ticket.totalCents - ticket.taxCents();
}

// Sixteen digits also keep these records out of the agency's chain, whose look-up takes only
// hashes of 64 characters.
QString localRecordHash(const QString &text)
{
    std::uint64_t hash = 0xCBF29CE484222325ULL;
    for (char byte : text.toUtf8()) {
        // Without the cast, a byte from 0x80 up would be sign-extended where char is signed and
        // would flip the upper bits too.
        hash ^= static_cast<unsigned char>(byte);
        // Unsigned overflow wraps modulo 2^64, as the hash needs.
        hash *= 0x100000001B3ULL;
    }
    return QStringLiteral("%1").arg(hash, 16, 16, QLatin1Char('0'));
}

} // namespace station
