/*
 * Turns printer targets, the pull state and print log entries into the texts of the kitchen
 * settings rows, keeping nothing between calls. The printer list is built by merging two sources
 * of names, and the pull status by looking at the error first and at the time after it. Log titles
 * and the pull status share one clock format.
 */
#include "station/printing/ui/KitchenSettingsText.h"

#include "station/printing/PrintTransport.h"

#include <algorithm>

namespace station {

namespace {

QString twoDigits(int value)
{
    // Pads with a zero, so 7 becomes "07" and clock times keep one width.
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

} // namespace

QString formatClockSeconds(const DateTime &time)
{
    return twoDigits(time.hour()) + QLatin1Char(':') + twoDigits(time.minute()) + QLatin1Char(':') +
           twoDigits(time.second());
}

QString paperWidthText(std::int64_t paperColumns)
{
    return paperColumns == kPaperColumns58mm ? QStringLiteral("58mm") : QStringLiteral("80mm");
}

QString printerRowSubtitle(const QString &printerName, const KitchenPrintTarget &target)
{
    const QString separator = QStringLiteral(" · ");
    return printTargetText(target, printerName) + separator + printEncodingLabel(target.encoding) +
           separator + paperWidthText(target.paperColumns);
}

QStringList listedPrinterNames(const QStringList &namesFromDb, const KitchenPrintTargets &targets)
{
    QStringList names = namesFromDb;
    for (const auto &[name, target] : targets)
        names.append(name);
    // The comparison is case-sensitive: B, A from the store data and A from the configuration end
    // as A, B, while "Bar" and "bar" stay two rows.
    names.removeDuplicates();
    // Plain code-unit order: the list must not move with the machine's locale.
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        return QString::compare(a, b, Qt::CaseSensitive) < 0;
    });
    return names;
}

QString pushPullStatusText(const PushLogPullState &state)
{
    // The error is checked before the time, so a failed pull hides the counts of an earlier good
    // one.
    if (state.lastError) {
        QString text =
            QStringLiteral("推送同步失败：") + fromStd(screenText(toStd(*state.lastError)));
        // A single failure gets no count; the number appears from the second in a row.
        if (state.failedPulls > 1)
            text += QStringLiteral("（连续 %1 次）").arg(state.failedPulls);
        if (state.advice)
            text += QStringLiteral("。") + *state.advice;
        return text;
    }
    if (!state.lastTime)
        return QStringLiteral("尚未同步");
    return formatClockSeconds(*state.lastTime) + QStringLiteral(" · 本次 ") +
           QString::number(state.lastCount) + QStringLiteral(" 条 · 累计 ") +
           QString::number(state.totalCount) + QStringLiteral(" 条");
}

QString printLogRowTitle(const PrintLogEntry &entry)
{
    return formatClockSeconds(entry.time) + QStringLiteral("  ") + entry.printer +
           QStringLiteral(" · ") + entry.title;
}

QString printLogRowSubtitle(const PrintLogEntry &entry)
{
    // Without a warning the separator is left out too, so the row never ends in a dangling dot.
    if (entry.warning.isEmpty())
        return entry.detail;
    return entry.detail + QStringLiteral(" · ") + entry.warning;
}

} // namespace station
