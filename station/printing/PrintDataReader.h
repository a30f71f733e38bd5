#pragma once

// The reads of kitchen printing on the client database: the print columns of the ordered
// products, the back office's printer rules, the store's print settings, the printer names of
// all products, and the table label of a ticket's foot.

#include "station/core/PosDatabase.h"
#include "station/printing/KitchenTicketPlan.h"

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include <QHash>
#include <QString>
#include <QStringList>

namespace station {

struct OrderLine;

// The kitchen print columns of one product row.
struct ProductPrintInfo
{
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

    bool operator==(const ProductPrintInfo &) const = default;
};

// One userPrinterEx row as kitchen printing needs it.
struct PrinterRuleRow
{
    QString name;
    std::optional<QString> orderPrintTypeRule;

    bool operator==(const PrinterRuleRow &) const = default;
};

// The posDB connection of the database held, or the state error "posDB 尚未打开".
Database &heldPosDbHandle(const PosDatabasePtr &holder);

// None for NULL and for a value whose text form is empty, else the text form, untrimmed.
std::optional<QString> blankToNull(const SqlValue &value);

class PrintDataReader
{
public:
    explicit PrintDataReader(PosDatabasePtr database) : m_database(std::move(database)) {}
    const PosDatabasePtr &database() const { return m_database; }

    std::optional<QString> readSystemSetting(const QString &key) const;
    // Rows ordered by name; rows without a name are left out.
    std::vector<PrinterRuleRow> loadPrinterRules() const;
    // Keyed by the text form of uId. Ids that are not whole numbers are dropped without a query.
    std::map<QString, ProductPrintInfo> loadProductPrintInfo(const QStringList &ids) const;
    // Every printer name the products use, dashes removed, in order of first appearance.
    QStringList distinctProductPrinters() const;
    // The printer rules by printer name.
    PrinterRules printerRules() const;
    // kitchenTableLabel of the table.
    QString tableLabel(const QString &tableId) const;

    // loadProductPrintInfo, printerRules, readSystemSetting and tableLabel keep what they read
    // until one of the tables they read from may have been written: a reader kept from one
    // order to the next reads each product, rule, setting and table once.

    // While it lives, the reads of this reader see one state of the database: they share one
    // read transaction (on a database file each transaction of its own takes and releases the
    // file's locks) and ask once whether a table has changed. It opens nothing inside a
    // transaction of the caller's. Nothing may write through the connection while it lives: the
    // reads after the first would not see that the tables changed.
    class OneRead
    {
    public:
        explicit OneRead(const PrintDataReader &reader);
        ~OneRead();
        OneRead(const OneRead &) = delete;
        OneRead &operator=(const OneRead &) = delete;

    private:
        const PrintDataReader &m_reader;
        std::optional<Transaction> m_transaction;
        bool m_outermost = false;
    };

private:
    // Drops what was read once a table may have changed; whether what is read now may be kept.
    bool dropWhatWasReadIfChanged() const;

    PosDatabasePtr m_database;
    // The tables read, in the order the watch is given them.
    enum class WatchedTable {
        product,
        userPrinterEx,
        systemSetting,
        restaurantTable,
        restaurantArea
    };
    // Products by row: the push log's edit of a dish drops that dish alone.
    mutable TableWriteWatch m_watch{{{"product", "uId"},
                                     "userPrinterEx",
                                     "systemSetting",
                                     "restaurantTable",
                                     "restaurantArea"}};
    mutable std::vector<std::uint64_t> m_marks = std::vector<std::uint64_t>(5, 0);
    // Per product uid, the rows that answer it (none when it has no row), each with its key.
    mutable std::map<std::int64_t, std::vector<std::pair<QString, ProductPrintInfo>>> m_products;
    mutable std::optional<PrinterRules> m_rules;
    // What each rule text read last time parses into, kept when the rules are read again: a
    // store download writes the rules again mostly as they stood.
    mutable QHash<QString, PrinterRule> m_parsedRules;
    // Set while a OneRead lives: the transaction is the reader's own and reads nothing but
    // committed data, and whether the tables changed has been asked already.
    mutable bool m_inOneRead = false;
    mutable bool m_ownTransaction = false;
    mutable bool m_checked = false;
    mutable std::map<QString, std::optional<QString>> m_settings;
    mutable std::map<QString, QString> m_tableLabels;
};

// "Area : table" from restaurantTable and restaurantArea, the table alone without an area, and
// the id itself for an id that is not a whole number or has no row.
QString kitchenTableLabel(const PosRepository &repository, const QString &tableId);

// What the reads and the planning make of one order's placed lines.
struct KitchenOrderPlan
{
    KitchenPrintOptions options;
    std::vector<KitchenTicketJob> tickets;
};

// Reads the print columns, the printer rules and the two settings, then plans the tickets of the
// placed lines, in placing order.
KitchenOrderPlan planPlacedLines(const PrintDataReader &reader,
                                 const std::vector<OrderLine> &placed);

} // namespace station
