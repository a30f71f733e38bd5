/*
 * Lays out kitchen tickets and printer test pages as printer bytes. For each dish,
 * buildKitchenTicket gets the names from kitchenLineNames, wraps them beside a quantity column and
 * sends the pieces through one EscPosWriter. Size, bold and alignment stay in force until the next
 * call changes them, so the order of the writer calls shapes the page, and each block puts back
 * what it changed.
 */
#include "station/printing/KitchenTicketLayout.h"

#include "station/core/Errors.h"
#include "station/printing/EscPosWriter.h"
#include "station/printing/PrinterText.h"

#include <cstdio>

namespace station {

namespace {

QString twoDigits(int value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

bool usable(const std::optional<QString> &text)
{
    // The word "null" stored as text counts as missing, like an empty text.
    return text && !text->isEmpty() && *text != QLatin1String("null");
}

bool switchedOn(const std::optional<std::int64_t> &flag)
{
    // Exactly 1 is on; an absent flag, 0 or any other number is off.
    return flag && *flag == 1;
}

// Width of the quantity column and of the indent of continuation rows.
constexpr std::int64_t kQuantityColumns = 4;

} // namespace

QString kitchenNameItem(const KitchenLine &line, const KitchenPrintOptions &options,
                        const QString &name)
{
    QStringList parts;
    // The digits are looked for anywhere in the text, so "12" and "21" mean the same, and the
    // shortcut comes first in both cases.
    if (options.kitchenPrintItems.contains(QLatin1Char('1')) && line.shortcut &&
        !line.shortcut->isEmpty())
        parts.append(*line.shortcut);
    if (options.kitchenPrintItems.contains(QLatin1Char('2')))
        parts.append(name);
    QString joined = parts.join(QStringLiteral("  "));
    // Items "12" with shortcut "A7" and name "Paella" give "A7  Paella". Items "1" for a dish
    // without a shortcut would give nothing, so the name stands in.
    return joined.isEmpty() ? name : joined;
}

QStringList kitchenLineNames(const KitchenLine &line, const KitchenPrintOptions &options)
{
    QStringList names;
    if (switchedOn(line.nameKitchenPrint))
        names.append(kitchenNameItem(line, options, line.name));
    if (switchedOn(line.nameZhKitchenPrint) && usable(line.nameZh))
        names.append(kitchenNameItem(line, options, *line.nameZh));
    if (switchedOn(line.nameEsKitchenPrint) && usable(line.nameEs))
        names.append(kitchenNameItem(line, options, *line.nameEs));
    if (switchedOn(line.nameEnKitchenPrint) && usable(line.nameEn))
        names.append(kitchenNameItem(line, options, *line.nameEn));
    // Reached when no flag is on, or when the flagged translations are unusable: with only the
    // Chinese flag on and nameZh empty, the default name prints, so the dish is not left off the
    // ticket.
    if (names.isEmpty())
        names.append(kitchenNameItem(line, options, line.name));
    return names;
}

namespace {

QString ticketDate(const DateTime::Fields &f)
{
    char text[24];
    const int n = std::snprintf(text, sizeof text, "%d-%02d-%02d", f.year, f.month, f.day);
    // n is the length snprintf wanted, so the buffer has to hold the whole text; a four-digit year
    // needs ten characters and the terminator.
    return QString::fromLatin1(text, n);
}

QString ticketTime(const DateTime::Fields &f)
{
    char text[16];
    const int n = std::snprintf(text, sizeof text, "%02d:%02d", f.hour, f.minute);
    return QString::fromLatin1(text, n);
}

} // namespace

QString formatTicketDate(const DateTime &time)
{
    return ticketDate(time.fields());
}

QString formatTicketTime(const DateTime &time)
{
    return ticketTime(time.fields());
}

QString formatTestPageTime(const DateTime &time)
{
    const DateTime::Fields f = time.fields();
    return QStringLiteral("%1-%2-%3 %4:%5:%6")
        .arg(f.year, 4, 10, QLatin1Char('0'))
        .arg(twoDigits(f.month), twoDigits(f.day), twoDigits(f.hour), twoDigits(f.minute),
             twoDigits(f.second));
}

QByteArray buildKitchenTicket(const KitchenTicketJob &job, std::int64_t columns,
                              PrintEncoding encoding, const KitchenPrintOptions &options,
                              const DateTime &time, const QString &tableLabel)
{
    // The loop below indexes sectionStarts by line number, so a shorter list would be read past
    // its end.
    if (job.sectionStarts.size() != job.lines.size())
        throw ArgumentError("厨打单的分段标记与菜品行数不符（" +
                            std::to_string(job.sectionStarts.size()) + " / " +
                            std::to_string(job.lines.size()) + "）");
    const EscPosSize doubleHeight{.doubleHeight = true};
    // The fields are used as the caller's time gives them, without the toLocal() of the test page.
    // Taking them once keeps the clock at the head and the foot the same.
    const DateTime::Fields fields = time.fields();
    const QString clock = ticketTime(fields);

    EscPosWriter w(columns, encoding);
    w.escPosAlign(EscPosAlign::center)
        .escPosBold(true)
        .escPosSize({.doubleWidth = true, .doubleHeight = true});
    w.escPosLine(job.printerName);
    w.escPosBold(false).escPosSize().escPosAlign(EscPosAlign::left).escPosFeed();
    w.escPosSize(doubleHeight)
        .escPosLine(QStringLiteral("Fecha :  ") + ticketDate(fields) + QStringLiteral("   ") +
                    clock);
    w.escPosSize().escPosDashes();

    // 48 columns leave 44 for names and 32 leave 28. Dish rows are double height but not double
    // width, so a character still takes its normal columns.
    const std::int64_t nameColumns = columns - kQuantityColumns;
    std::optional<QString> previousLevel;
    for (std::size_t i = 0; i < job.lines.size(); ++i) {
        const KitchenLine &line = job.lines[i];
        const QString level = line.level.value_or(QString());
        // The first line also starts a section, but the header has just ended with dashes; i > 0
        // avoids a second rule.
        if (job.sectionStarts[i] && i > 0)
            w.escPosDashes();
        // Each change to a level that has text gets a heading. Levels "1", "1", none, "1" print it
        // before the first and the fourth line, because the line without a level resets
        // previousLevel to empty.
        if (!level.isEmpty() && level != previousLevel) {
            w.escPosAlign(EscPosAlign::center).escPosSize(doubleHeight).escPosLine(level);
            w.escPosAlign(EscPosAlign::left);
        }
        w.escPosSize(doubleHeight).escPosBold(true);
        QString quantity = QString::number(line.quantity);
        // 3 becomes "3" and three blanks. A number of five digits is kept whole and pushes its
        // name to the right.
        if (quantity.size() < kQuantityColumns)
            quantity = quantity.leftJustified(kQuantityColumns, QLatin1Char(' '));
        const QString indent(kQuantityColumns, QLatin1Char(' '));
        // Declared outside both loops, so the quantity appears once per dish; wrapped pieces and
        // further names get the indent.
        bool first = true;
        for (const QString &name : kitchenLineNames(line, options)) {
            for (const QString &piece : wrapByDisplayWidth(name, nameColumns)) {
                w.escPosText(first ? quantity : indent);
                first = false;
                // Switched on and off around the piece alone, which keeps the quantity and the
                // indent free of underline.
                if (job.underline)
                    w.escPosUnderline(true);
                w.escPosText(piece);
                if (job.underline)
                    w.escPosUnderline(false);
                w.escPosFeed();
            }
        }
        // Bold and height are put back before the next line's dashes or level heading.
        w.escPosBold(false).escPosSize();
        previousLevel = level;
    }
    w.escPosDashes();

    w.escPosSize(doubleHeight).escPosLine(clock).escPosLine(tableLabel);
    // The indexes count from 0 and the paper from 1: the first of two printers and the second of
    // three tickets print "1/2" and "2/3".
    w.escPosRow(QString::number(job.printerIndex + 1) + QLatin1Char('/') +
                    QString::number(job.printerCount),
                QString::number(job.ticketIndex + 1) + QLatin1Char('/') +
                    QString::number(job.ticketCount));
    w.escPosSize().escPosCut();
    return w.escPosBytes();
}

QByteArray buildPrinterTestPage(std::int64_t columns, PrintEncoding encoding,
                                const QString &printerName, const QString &channelText,
                                const Clock &clock)
{
    const DateTime now = clock.now().toLocal();
    EscPosWriter w(columns, encoding);
    w.escPosAlign(EscPosAlign::center)
        .escPosBold(true)
        .escPosSize({.doubleWidth = true, .doubleHeight = true});
    w.escPosLine(printerName);
    w.escPosSize().escPosBold(false);
    w.escPosLine(QStringLiteral("VAVAre 打印测试 / Prueba de impresión"));
    w.escPosDashes().escPosAlign(EscPosAlign::left);
    w.escPosLine(QStringLiteral("通道: ") + channelText);
    w.escPosLine(QStringLiteral("字符集: ") + printEncodingLabel(encoding));
    w.escPosLine(QStringLiteral("时间: ") + formatTestPageTime(now));
    // These characters lie outside ASCII, so how they come out depends on the encoding; plain
    // letters would print alike in both.
    w.escPosLine(QStringLiteral("Ñandú · Café · Jalapeño · €"));
    w.escPosCut();
    return w.escPosBytes();
}

QByteArray buildPrinterTestPage(std::int64_t columns, PrintEncoding encoding,
                                const QString &printerName, const QString &channelText)
{
    return buildPrinterTestPage(columns, encoding, printerName, channelText, SystemClock());
}

} // namespace station
