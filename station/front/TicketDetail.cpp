/*
 * Builds the label and value rows that show a ticket's amounts and its tax registration.
 * ticketFiscalRows picks one status text from the record's block, send problem and status, using
 * the two label functions for the latter two, then adds the rows that have something to say. The
 * functions only read their arguments, so the rows show the record as it was when passed in.
 */
#include "station/front/TicketDetail.h"

#include "station/core/Json.h"
#include "station/fiscal/AeatSubmitResult.h"
#include "station/fiscal/FiscalBacklog.h"
#include "station/front/SalesList.h"

namespace station {

std::vector<TicketDetailRowData> ticketAmountRows(const SaleTicket &ticket,
                                                  const CurrencyFormat &format)
{
    const auto money = [&format](std::int64_t cents) {
        return fromStd(formatMoney(format, cents));
    };
    std::vector<TicketDetailRowData> rows;
    // The pre-tax amount is derived by subtraction, so it agrees with the total: 1100 cents with
    // 100 cents of tax leaves 1000.
    rows.push_back({QStringLiteral("税前金额"), money(ticket.totalCents - ticket.taxCents())});
    for (const VatSplitLine &group : ticket.vatBreakdown()) {
        // A group whose tax is zero gets no row, while a negative tax is still listed.
        if (group.taxCents != 0)
            rows.push_back(
                {QStringLiteral("含税 IVA ") + vatRateText(group.rate) + QLatin1Char('%'),
                 money(group.taxCents)});
    }
    rows.push_back({QStringLiteral("实收合计"), money(ticket.totalCents), true});
    return rows;
}

QString fiscalStatusLabel(FiscalRecordStatus status)
{
    switch (status) {
    case FiscalRecordStatus::localOnly:
        return QStringLiteral("仅本机 · 未申报");
    case FiscalRecordStatus::queued:
        return QStringLiteral("待发送税局");
    case FiscalRecordStatus::sendFailed:
        return QStringLiteral("发送失败 · 将重试");
    case FiscalRecordStatus::rejected:
        return QStringLiteral("税局拒绝");
    case FiscalRecordStatus::acceptedWithErrors:
        return QStringLiteral("税局已受理（有告警）");
    case FiscalRecordStatus::accepted:
        return QStringLiteral("税局已受理");
    }
    // Reached only by a value outside the enumerators. With no default case, compilers that check
    // enum switches can warn when a new status is left out.
    return QStringLiteral("仅本机 · 未申报");
}

QString fiscalSendProblemLabel(FiscalSendProblem problem)
{
    switch (problem) {
    case FiscalSendProblem::certificateRefused:
    case FiscalSendProblem::certificateUnreadable:
        return QStringLiteral("证书有误 · 改好后自动重发");
    case FiscalSendProblem::proxyRefused:
        return QStringLiteral("网络代理拒绝 · 改好后自动重发");
    case FiscalSendProblem::requestRefused:
        return QStringLiteral("税局拒收请求 · 改好后自动重发");
    case FiscalSendProblem::recordRefused:
        return QStringLiteral("税局单独拒收 · 须改正");
    }
    return QStringLiteral("证书有误 · 改好后自动重发");
}

std::vector<TicketDetailRowData> ticketFiscalRows(const std::optional<FiscalRecord> &record)
{
    // Without a record the ticket still gets both rows, and the code below may dereference the
    // record freely.
    if (!record)
        return {{QStringLiteral("税务编号"), QStringLiteral("无")},
                {QStringLiteral("税务状态"), QStringLiteral("结账时插件未开启")}};
    // A block counts only while the record is pending; after that its own status is shown, even if
    // a block is still set.
    const bool blocked = record->sendBlock && isFiscalRecordPending(record->status);
    // The order of the tests decides the status text. A block, or a failed send whose stored error
    // equals kFiscalRefusedMessage, comes first; then the send problem of a pending record; then
    // the plain status. A pending, unblocked record with proxyRefused therefore normally shows the
    // proxy text instead of its queued or failed label.
    std::vector<TicketDetailRowData> rows = {
        {QStringLiteral("税务编号"), fiscalInvoiceNumber(*record)},
        {QStringLiteral("税务状态"),
         blocked || (record->status == FiscalRecordStatus::sendFailed &&
                     record->submitError == QString::fromUtf8(kFiscalRefusedMessage))
             ? QStringLiteral("无法发送税局")
         : record->sendProblem && isFiscalRecordPending(record->status)
             ? fiscalSendProblemLabel(*record->sendProblem)
             : fiscalStatusLabel(record->status)},
    };
    // Null and empty values add no row, so callers can pass fields that may be unset. Rows appear
    // in the order of the calls.
    const auto optional = [&rows](const char *label, const std::optional<QString> &value) {
        if (value && !value->isEmpty())
            rows.push_back({QString::fromUtf8(label), *value});
    };
    optional("AEAT CSV", record->aeatCsv);
    // A record that can never be sent says why, also before the resend has looked at it, and
    // also when an older build stored a note that took a malformed id for a missing one.
    optional("发送说明", blocked
                             ? std::optional<QString>(fiscalSendBlockMessage(*record->sendBlock))
                             : record->submitError);
    // The block is tested first, so a blocked record that was also refused gets one advice row,
    // the one for the block.
    if (blocked)
        rows.push_back({QStringLiteral("处理建议"),
                        QStringLiteral("在税务设置%1并保存，之后的销售会正常登记；本单的记录"
                                       "无法再发送，请与税务顾问联系补办")
                            .arg(fiscalSendBlockRemedy(*record->sendBlock))});
    else if (record->sendProblem == FiscalSendProblem::recordRefused &&
             isFiscalRecordPending(record->status))
        rows.push_back({QStringLiteral("处理建议"), fiscalRecordRefusedAdvice()});
    optional("验证 URL", record->qrUrl);
    return rows;
}

} // namespace station
