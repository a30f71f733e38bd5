#include "station/fiscal/FiscalRecord.h"

#include <array>

namespace station {

namespace {

constexpr std::array<const char *, 6> kStatusNames = {
    "localOnly", "queued", "sendFailed", "rejected", "acceptedWithErrors", "accepted"};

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
    return FiscalRecordStatus::localOnly;
}

bool isFiscalRecordPending(FiscalRecordStatus status)
{
    return status == FiscalRecordStatus::queued || status == FiscalRecordStatus::sendFailed;
}

QString fiscalInvoiceNumber(const FiscalRecord &record)
{
    if (record.numSerieFactura)
        return *record.numSerieFactura;
    return record.series + QLatin1Char('-') +
           QStringLiteral("%1").arg(record.seq, 7, 10, QLatin1Char('0'));
}

std::int64_t saleNetCents(const SaleTicket &ticket)
{
    return ticket.totalCents - ticket.taxCents();
}

QString localRecordHash(const QString &text)
{
    std::uint64_t hash = 0xCBF29CE484222325ULL;
    for (char byte : text.toUtf8()) {
        hash ^= static_cast<unsigned char>(byte);
        hash *= 0x100000001B3ULL;
    }
    return QStringLiteral("%1").arg(hash, 16, 16, QLatin1Char('0'));
}

} // namespace station
