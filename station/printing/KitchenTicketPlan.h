#pragma once

// From placed order lines to kitchen tickets: grouping by the dishes' printer tokens, merging,
// the printer rules that split tickets, sorting by level, sections and numbering. Pure values.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include <QString>
#include <QStringList>

namespace station {

struct OrderLine;
struct ProductPrintInfo;

// One placed dish prepared for the kitchen.
struct KitchenLine
{
    QString lineId;
    QString productUid;
    QString name;
    std::int64_t quantity = 0;
    std::optional<QString> printer;
    std::optional<QString> shortcut;
    std::optional<QString> level;
    std::optional<std::int64_t> nameKitchenPrint;
    std::optional<QString> nameZh;
    std::optional<std::int64_t> nameZhKitchenPrint;
    std::optional<QString> nameEs;
    std::optional<std::int64_t> nameEsKitchenPrint;
    std::optional<QString> nameEn;
    std::optional<std::int64_t> nameEnKitchenPrint;

    bool operator==(const KitchenLine &) const = default;
};

// The line with its product's print columns; none of them when the product has no print info.
KitchenLine kitchenLineOf(const OrderLine &line, const ProductPrintInfo *info);

// One kitchen ticket.
struct KitchenTicketJob
{
    QString printerName; // the token without its dashes
    bool underline = false;
    std::vector<KitchenLine> lines;
    std::vector<bool> sectionStarts; // one per line
    std::int64_t printerIndex = 0;
    std::int64_t printerCount = 0;
    std::int64_t ticketIndex = 0;
    std::int64_t ticketCount = 0;

    bool operator==(const KitchenTicketJob &) const = default;
};

// The store's print options of one job.
struct KitchenPrintOptions
{
    QString kitchenPrintItems = QStringLiteral("2");
    bool mergeLines = false;

    bool operator==(const KitchenPrintOptions &) const = default;
};

// From the systemSetting values KitchenPrintItems and mergeProductKitchenPrint.
KitchenPrintOptions kitchenPrintOptionsFrom(const std::optional<QString> &kitchenPrintItems,
                                            const std::optional<QString> &mergeProductKitchenPrint);

// How one printer splits and sorts its tickets. printType "0": a ticket per line; "2": a ticket
// per unit; anything else one ticket. printSort "1" adds the shortcut as second sort key.
struct PrinterRule
{
    QString printType = QStringLiteral("1");
    QString printSort = QStringLiteral("0");

    bool operator==(const PrinterRule &) const = default;
};

using PrinterRules = std::map<QString, PrinterRule>;
using PrinterRuleLookup = std::function<PrinterRule(const QString &token)>;

// The rule in the eighth object of a userPrinterEx.orderPrintTypeRule array; the default rule
// for anything else. Never fails.
PrinterRule parsePrinterRule(const std::optional<QString> &orderPrintTypeRule);
// The rule under the token exactly as written, dashes included; the default rule otherwise.
PrinterRule ruleForPrinter(const PrinterRules &rules, const QString &token);

// A per-unit printer gives one ticket per unit of a line, up to this many; the last of them
// carries whatever quantity is left, so no unit is dropped.
inline constexpr std::int64_t kMaxUnitTicketsPerLine = 99;

// The printer tokens of a product's printer text: the pieces between runs of white space (any
// Unicode space, the ideographic space included), as written.
QStringList printerTokens(const QString &printerText);

std::vector<KitchenTicketJob> planKitchenTickets(const std::vector<KitchenLine> &lines,
                                                 const KitchenPrintOptions &options,
                                                 const PrinterRuleLookup &ruleFor);

// Equal productUids become one line, at the first one's place, with the quantities summed.
std::vector<KitchenLine> mergeKitchenLines(const std::vector<KitchenLine> &lines);
// Stable: by level digits, then (printSort "1") shortcut digits, then placed order.
std::vector<KitchenLine> sortKitchenLines(const std::vector<KitchenLine> &lines,
                                          const QString &printSort);
// Negative, zero or positive, as the first line sorts before, with or after the second.
int compareKitchenLines(const KitchenLine &a, const KitchenLine &b, const QString &printSort);
// The ASCII digits of the text read as one number ("A10" 10, "1.5" 15); infinity without digits.
double digitsValue(const std::optional<QString> &text);

} // namespace station
