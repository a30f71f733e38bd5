#pragma once

// The two documents a kitchen printer receives: the kitchen ticket of one planned ticket and a
// printer's test page, as ESC/POS bytes.

#include "station/core/Clock.h"
#include "station/core/DateTime.h"
#include "station/printing/KitchenPrintTarget.h"
#include "station/printing/KitchenTicketPlan.h"

#include <cstdint>

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace station {

// The dish's shortcut and/or the name, as kitchenPrintItems asks ("1" shortcut, "2" name).
QString kitchenNameItem(const KitchenLine &line, const KitchenPrintOptions &options,
                        const QString &name);
// The names a ticket prints for the line, in the order default, Chinese, Spanish, English.
QStringList kitchenLineNames(const KitchenLine &line, const KitchenPrintOptions &options);

QString formatTicketDate(const DateTime &time);   // 2025-03-07
QString formatTicketTime(const DateTime &time);   // 09:05
QString formatTestPageTime(const DateTime &time); // 2025-03-07 09:05:00

// Fails with an ArgumentError, before anything is built, for a paper width the writer refuses
// and for a ticket whose sectionStarts do not match its lines.
QByteArray buildKitchenTicket(const KitchenTicketJob &job, std::int64_t columns,
                              PrintEncoding encoding, const KitchenPrintOptions &options,
                              const DateTime &time, const QString &tableLabel);

// channelText says where the printer prints. The page shows the time of clock (the system
// clock when none is given).
QByteArray buildPrinterTestPage(std::int64_t columns, PrintEncoding encoding,
                                const QString &printerName, const QString &channelText,
                                const Clock &clock);
QByteArray buildPrinterTestPage(std::int64_t columns, PrintEncoding encoding,
                                const QString &printerName, const QString &channelText);

} // namespace station
