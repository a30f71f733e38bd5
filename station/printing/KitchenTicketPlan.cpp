/*
 * Turns the lines of an order into kitchen tickets. kitchenLineOf joins an order line with its
 * product's print data, and two parsers turn stored settings into options and a rule.
 * planKitchenTickets then groups the lines by printer, merges equal dishes if asked, splits each
 * group by its rule, sorts each ticket and copies the lines into jobs. mergeKitchenLines and
 * sortKitchenLines apply the same merging and ordering to whole lines, so a change to either step
 * has to be made in both places.
 */
#include "station/printing/KitchenTicketPlan.h"

#include "station/core/Json.h"
#include "station/core/OpenTableOrder.h"
#include "station/printing/PrintDataReader.h"

#include <QHash>
#include <QVarLengthArray>

#include <algorithm>
#include <charconv>
#include <limits>
#include <string>

namespace station {

KitchenLine kitchenLineOf(const OrderLine &line, const ProductPrintInfo *info)
{
    KitchenLine k;
    k.lineId = line.lineId.value_or(QString());
    k.productUid = line.productId;
    k.name = line.name;
    k.quantity = line.quantity;
    // Without info the print fields keep their defaults. planKitchenTickets passes over a line
    // that has no printer.
    if (info) {
        k.printer = info->printer;
        k.shortcut = info->shortcut;
        k.level = info->level;
        k.nameKitchenPrint = info->nameKitchenPrint;
        k.nameZh = info->nameZh;
        k.nameZhKitchenPrint = info->nameZhKitchenPrint;
        k.nameEs = info->nameEs;
        k.nameEsKitchenPrint = info->nameEsKitchenPrint;
        k.nameEn = info->nameEn;
        k.nameEnKitchenPrint = info->nameEnKitchenPrint;
    }
    return k;
}

KitchenPrintOptions kitchenPrintOptionsFrom(const std::optional<QString> &kitchenPrintItems,
                                            const std::optional<QString> &mergeProductKitchenPrint)
{
    KitchenPrintOptions options;
    // An empty setting counts as unset and leaves the default items; merging needs exactly "1".
    if (kitchenPrintItems && !kitchenPrintItems->isEmpty())
        options.kitchenPrintItems = *kitchenPrintItems;
    options.mergeLines =
        mergeProductKitchenPrint && *mergeProductKitchenPrint == QLatin1String("1");
    return options;
}

PrinterRule parsePrinterRule(const std::optional<QString> &orderPrintTypeRule)
{
    PrinterRule rule;
    if (!orderPrintTypeRule || orderPrintTypeRule->isEmpty())
        return rule;
    std::optional<Json> decoded = tryParseJson(toStd(*orderPrintTypeRule));
    // The array and size tests have to pass before index 7 is touched. A text that does not parse,
    // a list of seven entries or an eighth that is no object gives the default rule instead of a
    // failure.
    if (!decoded || !decoded->is_array() || decoded->size() < 8 || !(*decoded)[7].is_object())
        return rule;
    const Json &entry = (*decoded)[7];
    // The two members are taken independently, so an entry with only printType keeps the default
    // printSort.
    if (auto type = jsonOptText(entry, "printType"))
        rule.printType = *type;
    if (auto sort = jsonOptText(entry, "printSort"))
        rule.printSort = *sort;
    return rule;
}

PrinterRule ruleForPrinter(const PrinterRules &rules, const QString &token)
{
    // The token is matched exactly: "-Bar" and "Bar" are different entries, and one without an
    // entry gets the default rule.
    auto it = rules.find(token);
    return it == rules.end() ? PrinterRule{} : it->second;
}

QStringList printerTokens(const QString &printerText)
{
    QStringList tokens;
    qsizetype start = -1;
    // Runs one step past the last character and treats the end as a blank, which closes a token
    // that reaches it: " A  B" gives "A" at i = 2 and "B" at i = 5. A blank text gives no tokens.
    for (qsizetype i = 0; i <= printerText.size(); ++i) {
        bool blank = i == printerText.size() || printerText.at(i).isSpace();
        if (blank && start >= 0) {
            tokens.append(printerText.mid(start, i - start));
            start = -1;
        } else if (!blank && start < 0) {
            start = i;
        }
    }
    return tokens;
}

std::vector<KitchenLine> mergeKitchenLines(const std::vector<KitchenLine> &lines)
{
    std::vector<KitchenLine> merged;
    std::map<QString, std::size_t> positions;
    for (const KitchenLine &line : lines) {
        // For a new product the stored position is merged.size(), the slot the push_back below
        // fills. A×2, B×1, A×3 become A×5, B×1, with the texts of the first A.
        auto [it, isNew] = positions.try_emplace(line.productUid, merged.size());
        if (isNew) {
            merged.push_back(line);
        } else {
            KitchenLine &first = merged[it->second];
            // Saturates rather than wrapping on absurd quantities.
            if (__builtin_add_overflow(first.quantity, line.quantity, &first.quantity))
                first.quantity = line.quantity > 0 ? std::numeric_limits<std::int64_t>::max()
                                                   : std::numeric_limits<std::int64_t>::min();
        }
    }
    return merged;
}

// Joins the digits found anywhere in the text into one number: "A12b3" gives 123, and "10" sorts
// after "9". A text without digits gives infinity and so sorts last.
double digitsValue(const std::optional<QString> &text)
{
    constexpr double infinity = std::numeric_limits<double>::infinity();
    if (!text)
        return infinity;
    QVarLengthArray<char, 32> digits;
    for (QChar c : *text) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digits.append(static_cast<char>(c.unicode()));
    }
    if (digits.isEmpty())
        return infinity;
    double value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    (void)end;
    // Only a run of digits too long for a double can fail here.
    return ec == std::errc() ? value : infinity;
}

namespace {

int compareReal(double a, double b)
{
    // Compares rather than subtracts, because two infinities have to come out equal and their
    // difference is not a number.
    return a < b ? -1 : (b < a ? 1 : 0);
}

} // namespace

int compareKitchenLines(const KitchenLine &a, const KitchenLine &b, const QString &printSort)
{
    // Level decides first; the shortcut counts only between equal levels and only when printSort
    // is "1". A result of 0 leaves the order to the caller.
    if (int byLevel = compareReal(digitsValue(a.level), digitsValue(b.level)))
        return byLevel;
    if (printSort == QLatin1String("1"))
        return compareReal(digitsValue(a.shortcut), digitsValue(b.shortcut));
    return 0;
}

std::vector<KitchenLine> sortKitchenLines(const std::vector<KitchenLine> &lines,
                                          const QString &printSort)
{
    std::vector<std::size_t> order(lines.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        int c = compareKitchenLines(lines[a], lines[b], printSort);
        // Equal lines fall back to their original index, which gives the unstable std::sort a
        // fixed result: ties keep the order they came in.
        return c != 0 ? c < 0 : a < b;
    });
    std::vector<KitchenLine> sorted;
    sorted.reserve(lines.size());
    for (std::size_t i : order)
        sorted.push_back(lines[i]);
    return sorted;
}

namespace {

// Planning works on references to the placed lines and copies each printed line once, at the
// end: a KitchenLine holds a dozen texts, and an order's lines pass through grouping, merging,
// splitting and sorting.
struct TicketEntry
{
    // Points into the lines passed to planKitchenTickets, so an entry must not outlive that call.
    // The quantity is held apart because merging and splitting change it while the line stays
    // const.
    const KitchenLine *line;
    std::int64_t quantity;
    double levelKey;
    double shortcutKey;
};

TicketEntry entryOf(const KitchenLine *line, std::int64_t quantity)
{
    // The sort keys are worked out once here, so that sorting does not parse the texts at each
    // comparison.
    return {line, quantity, digitsValue(line->level), digitsValue(line->shortcut)};
}

std::vector<std::vector<TicketEntry>> ticketsOfGroup(const std::vector<TicketEntry> &group,
                                                     const PrinterRule &rule)
{
    std::vector<std::vector<TicketEntry>> tickets;
    // "0" gives every entry its own ticket, "2" gives one per unit, and any other value puts the
    // whole group on one ticket.
    if (rule.printType == QLatin1String("0")) {
        for (const TicketEntry &entry : group)
            tickets.push_back({entry});
    } else if (rule.printType == QLatin1String("2")) {
        for (const TicketEntry &entry : group) {
            // Zero and negative quantities are dropped in this mode alone; the other two print
            // them.
            if (entry.quantity <= 0)
                continue;
            std::int64_t count = std::min(entry.quantity, kMaxUnitTicketsPerLine);
            for (std::int64_t i = 0; i < count; ++i) {
                TicketEntry unit = entry;
                // The last ticket carries whatever the cap left over, so the quantities still add
                // up to the entry's. With a cap of 3, a quantity of 5 would give 1, 1 and 3.
                unit.quantity = i + 1 < count ? 1 : entry.quantity - (count - 1);
                tickets.push_back({unit});
            }
        }
    } else {
        tickets.push_back(group);
    }
    return tickets;
}

void sortEntries(std::vector<TicketEntry> &entries, bool byShortcut)
{
    // Stable, so that equal keys keep their order: the same order as sortKitchenLines.
    std::stable_sort(entries.begin(), entries.end(),
                     [byShortcut](const TicketEntry &a, const TicketEntry &b) {
                         // Entries whose level has no digits all hold infinity, so they compare
                         // equal here and go on to the shortcut.
                         if (a.levelKey != b.levelKey)
                             return a.levelKey < b.levelKey;
                         return byShortcut && a.shortcutKey < b.shortcutKey;
                     });
}

} // namespace

std::vector<KitchenTicketJob> planKitchenTickets(const std::vector<KitchenLine> &lines,
                                                 const KitchenPrintOptions &options,
                                                 const PrinterRuleLookup &ruleFor)
{
    // The vector keeps printers in the order they first appear, which becomes printerIndex; the
    // hash only finds a printer's place in it.
    std::vector<std::pair<QString, std::vector<const KitchenLine *>>> groups;
    QHash<QString, std::size_t> groupOf;
    for (const KitchenLine &line : lines) {
        if (!line.printer)
            continue;
        // A line that names two printers joins both groups, and a token written twice adds it
        // twice.
        for (const QString &token : printerTokens(*line.printer)) {
            auto it = groupOf.constFind(token);
            if (it == groupOf.constEnd()) {
                // groups.size() is the new group's index only until the emplace_back below, so the
                // insert comes first.
                it = groupOf.insert(token, groups.size());
                groups.emplace_back(token, std::vector<const KitchenLine *>{});
            }
            groups[*it].second.push_back(&line);
        }
    }

    std::vector<KitchenTicketJob> jobs;
    const auto printerCount = static_cast<std::int64_t>(groups.size());
    for (std::size_t printerIndex = 0; printerIndex < groups.size(); ++printerIndex) {
        const auto &[token, groupLines] = groups[printerIndex];
        const PrinterRule rule = ruleFor(token);
        const bool byShortcut = rule.printSort == QLatin1String("1");
        QString printerName = token;
        // Only the printed name loses its dashes. The rule lookup and the underline use the token
        // as written, so "-Bar" prints as an underlined "Bar" and stays a separate printer from
        // "Bar".
        printerName.remove(QLatin1Char('-'));

        std::vector<TicketEntry> group;
        group.reserve(groupLines.size());
        QHash<QString, std::size_t> dishAt;
        for (const KitchenLine *line : groupLines) {
            // Merging happens within one printer and before the split: a dish ordered as 2 and 3
            // gives a single ticket of 5 under printType "0", not two tickets.
            if (options.mergeLines) {
                if (auto same = dishAt.constFind(line->productUid); same != dishAt.constEnd()) {
                    std::int64_t &quantity = group[*same].quantity;
                    // On overflow the builtin has already stored the wrapped sum, so the limit has
                    // to overwrite it; the sign of the added quantity tells which end was passed.
                    if (__builtin_add_overflow(quantity, line->quantity, &quantity))
                        quantity = line->quantity > 0 ? std::numeric_limits<std::int64_t>::max()
                                                      : std::numeric_limits<std::int64_t>::min();
                    continue;
                }
                dishAt.insert(line->productUid, group.size());
            }
            group.push_back(entryOf(line, line->quantity));
        }

        std::vector<std::vector<TicketEntry>> tickets = ticketsOfGroup(group, rule);
        const auto ticketCount = static_cast<std::int64_t>(tickets.size());
        for (std::size_t ticketIndex = 0; ticketIndex < tickets.size(); ++ticketIndex) {
            std::vector<TicketEntry> &entries = tickets[ticketIndex];
            sortEntries(entries, byShortcut);
            KitchenTicketJob job;
            job.printerName = printerName;
            job.underline = token.contains(QLatin1Char('-'));
            job.lines.reserve(entries.size());
            job.sectionStarts.reserve(entries.size());
            for (std::size_t i = 0; i < entries.size(); ++i) {
                job.lines.push_back(*entries[i].line);
                // The copy still has the quantity of its order line; the merged or split one
                // replaces it.
                job.lines.back().quantity = entries[i].quantity;
                // Sections follow the level's text while sorting follows its digits: "1" and "A1"
                // sort as equals yet start separate sections. This has to run after the sort, and
                // it adds one mark per line, as buildKitchenTicket demands.
                job.sectionStarts.push_back(i == 0 ||
                                            entries[i].line->level != entries[i - 1].line->level);
            }
            job.printerIndex = static_cast<std::int64_t>(printerIndex);
            job.printerCount = printerCount;
            job.ticketIndex = static_cast<std::int64_t>(ticketIndex);
            job.ticketCount = ticketCount;
            jobs.push_back(std::move(job));
        }
    }
    return jobs;
}

} // namespace station
