#pragma once

// What the detail panel of the sales screen lists under a ticket's lines: the amounts with the
// VAT of each rate, and with the tax plug-in on the state of the ticket's fiscal record.

#include "station/core/Formatting.h"
#include "station/core/SaleTicket.h"
#include "station/fiscal/FiscalRecord.h"

#include <optional>
#include "station/fiscal/FiscalRecord.h"

#include <optional>

#include <vector>

#include <QString>

namespace station {

struct TicketDetailRowData
{
    QString label;
    QString value;
    bool highlighted = false;
    bool operator==(const TicketDetailRowData &) const = default;
};

// "税前金额", one "含税 IVA <rate>%" per rate group that carries tax, "实收合计" highlighted.
std::vector<TicketDetailRowData> ticketAmountRows(const SaleTicket &ticket,
                                                  const CurrencyFormat &format);

// "仅本机 · 未申报", "待发送税局", ...
QString fiscalStatusLabel(FiscalRecordStatus status);
// The status of a waiting record whose sends fail until the merchant acts: what is wrong, and
// that it goes once put right ("证书有误 · 改好后自动重发", ...).
QString fiscalSendProblemLabel(FiscalSendProblem problem);

// The rows of the sale's fiscal record, shown only with the plug-in on: its number and status
// ("无" and "结账时插件未开启" without a record), then the agency's CSV, the send note and the
// verification link where the record has them.
std::vector<TicketDetailRowData> ticketFiscalRows(const std::optional<FiscalRecord> &record);

} // namespace station
