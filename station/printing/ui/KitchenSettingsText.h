#pragma once

// What the kitchen settings section writes on its rows, apart from the widgets so that it can be
// checked without a screen.

#include "station/account/PushLogPoller.h"
#include "station/core/DateTime.h"
#include "station/printing/KitchenPrintConfig.h"
#include "station/printing/PrintLog.h"

#include <cstdint>

#include <QString>
#include <QStringList>

namespace station {

// The time of day as "HH:MM:SS", in the date-time's own zone.
QString formatClockSeconds(const DateTime &time);

// "58mm" for exactly 32 columns, "80mm" for any other width.
QString paperWidthText(std::int64_t paperColumns);

// Where the printer prints, its code page and its paper width, joined by " · ".
QString printerRowSubtitle(const QString &printerName, const KitchenPrintTarget &target);

// The store data's names together with every configured name as it was stored, once each,
// in UTF-16 code-unit order.
QStringList listedPrinterNames(const QStringList &namesFromDb, const KitchenPrintTargets &targets);

// The failure of the last pull with how many failed in a row and what to do, "尚未同步"
// before the first, else its time and counts.
QString pushPullStatusText(const PushLogPullState &state);

// "HH:MM:SS  printer · title".
QString printLogRowTitle(const PrintLogEntry &entry);
// The detail, and the warning after " · " when there is one.
QString printLogRowSubtitle(const PrintLogEntry &entry);

} // namespace station
