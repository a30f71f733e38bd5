// Planning and rendering of kitchen tickets: a typical order (8 lines for 3 printers) and a
// large one (50 lines) under each printer rule, as pure planning plus rendering and as the whole
// road with the reads of the client database, on a store file of a real restaurant's size on disk
// (2,000 dishes, 300 tables, 20 printers), served from the reader's cache and read again after a
// change of the store. Each case reports the tickets, the bytes per ticket, the time per ticket
// and the store's sizes. The reference is the same job in the same run without the reader's
// caching layer: the same SQL reads, planning, table label and rendering (BM_BareReadPlanAndRender),
// so that the goal does not float with the machine's load. The goal for the typical order's road
// is at most 1.2 times the reference from the cache and 1.5 times after a download. Each case's
// share of one round trip of the host link measured in the same run (the placement of the typical
// order by a station, on loopback, to a host in this process writing a real database file) is
// shown beside it. The case of another connection writing the file is shown too: the station
// opens the file once, so only another program makes that case. It reports; it never fails on a
// slow result.

#include "bench/support/EventLoopSupport.h"
#include "bench/support/MedianReporter.h"
#include "station/core/ConfigKeys.h"
#include "station/core/OpenTableOrder.h"
#include "station/printing/KitchenTicketLayout.h"
#include "station/printing/PrintDataReader.h"
#include "station/hostlink/HostActionServer.h"
#include "station/hostlink/HostLinkAuth.h"
#include "station/hostlink/HostLinkClient.h"
#include "station/platform/AppPaths.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace station;
using station::bench::spinUntil;

namespace {

// The road against the bare job of the same order, after what change of the store.
constexpr double kCachedGoal = 1.2;
constexpr double kDownloadGoal = 1.5;

const char16_t *const kNames[] = {
    u"宫保鸡丁",          u"鱼香肉丝配米饭", u"Paella valenciana",
    u"Café con leche",    u"酸辣汤",         u"特辣水煮牛肉配时令蔬菜和手工宽粉加麻加辣",
    u"Tortilla española", u"小笼包"};
const char *const kPrinters[] = {"热菜", "凉菜 -吧台", "吧台",  "热菜",
                                 "凉菜", "热菜",       "-吧台", "热菜 凉菜"};

struct Order
{
    std::vector<KitchenLine> lines;
    std::vector<OrderLine> placed;
    PrinterRules rules;
};

std::string ruleColumn(const char *printType)
{
    std::string s = "[";
    for (int i = 1; i <= 7; ++i)
        s += "{\"orderType\":\"" + std::to_string(i) + "\",\"printType\":0,\"printSort\":0},";
    return s + "{\"orderType\":\"8\",\"printType\":" + printType +
           ",\"visible\":true,\"printSort\":1}]";
}

// A store of a real restaurant's size, written to a database file on disk through the client
// database's own schema: the dishes with every column the download and the push log fill in,
// the categories, the floor, the back office's printers with their rules and the store's
// settings. The order's dishes are spread over the catalogue.
constexpr int kProducts = 2000;
constexpr int kCategories = 60;
constexpr int kAreas = 10;
constexpr int kTables = 300;
constexpr int kSettings = 40;
constexpr std::int64_t kFirstProductUid = 50001;
constexpr std::int64_t kOrderTableUid = 70000 + 157;

// The four printers the order's dishes name, then the rest of the kitchen.
const char *const kStorePrinters[] = {"热菜", "凉菜", "吧台", "-吧台", "面点", "烧烤", "海鲜",
                                      "砂锅", "主食", "甜品", "饮料",  "酒水", "前台", "蒸菜",
                                      "炒锅", "卤味", "刺身", "铁板",  "汤煲", "外卖"};
constexpr int kPrinterCount = static_cast<int>(std::size(kStorePrinters));

// The catalogue position of the order's i-th dish: distinct for every i below kProducts.
std::int64_t orderProductUid(int i)
{
    return kFirstProductUid + (static_cast<std::int64_t>(i) * 37 + 11) % kProducts;
}

enum class StoreChange { none, dish, everyTable, catalogue, otherConnection };

struct StoreFile
{
    QTemporaryDir folder;
    PosDatabasePtr database;
    std::unique_ptr<Database> other;
    std::int64_t writes = 0;

    explicit StoreFile(const char *printType)
    {
        AppPaths::overrideDirs(folder.filePath("support"), folder.filePath("config"));
        database = openDatabases(VavAreDatabaseRole::client);
        AppPaths::clearOverride();
        Database &db = posDbHandle(*database);
        // The store's changes between two orders are not timed; waiting for the disk on each of
        // them would leave the timed reads that follow on a processor gone cold.
        db.exec("PRAGMA synchronous = OFF");
        Transaction tx(db);
        seedSettings(db);
        seedPrinters(db, printType);
        seedCatalogue(db);
        seedFloor(db);
        tx.commit();
    }
    ~StoreFile()
    {
        other.reset();
        closePosDatabase(*database);
    }

    // A change of the store between two orders. "dish": the push log edits a dish the order does
    // not have. "every table": a store download writes a row of each table kitchen printing reads
    // (a dish, a printer with its rule as it stood, a setting, an area and a table), all through
    // the station's connection; "catalogue": the same download writes every dish of the catalogue
    // as well. "other connection": another program writes a dish into the file, after which the
    // station's connection can trust nothing it holds, down to SQLite's own page cache.
    void change(StoreChange kind)
    {
        ++writes;
        if (kind == StoreChange::otherConnection && !other) {
            other = std::make_unique<Database>(Database::open(
                QString::fromUtf8(sqlite3_db_filename(posDbHandle(*database).handle(), "main"))));
            other->exec("PRAGMA synchronous = OFF");
        }
        Database &db = kind == StoreChange::otherConnection ? *other : posDbHandle(*database);
        Transaction tx(db);
        Statement update =
            db.prepare("UPDATE product SET updatedDatetime = ?, sellPrice = ? WHERE uId = ?");
        update.bindAll(
            QStringLiteral("2025-03-07 21:%1:00").arg(writes % 60, 2, 10, QLatin1Char('0')),
            12.5 + static_cast<double>(writes % 7), orderProductUid(kProducts - 1));
        update.run();
        if (kind == StoreChange::everyTable || kind == StoreChange::catalogue) {
            db.exec("UPDATE userPrinterEx SET printSize = printSize WHERE uid = 9010;"
                    "UPDATE systemSetting SET value = value WHERE id = 'storeSetting3';"
                    "UPDATE restaurantArea SET name = name WHERE uId = 603;"
                    "UPDATE restaurantTable SET seatingQuantity = 4 WHERE uId = 70003;");
        }
        if (kind == StoreChange::catalogue)
            db.exec("UPDATE product SET updatedDatetime = updatedDatetime");
        tx.commit();
    }

    static void seedSettings(Database &db)
    {
        db.exec("INSERT OR REPLACE INTO systemSetting VALUES ('KitchenPrintItems', '2'), "
                "('mergeProductKitchenPrint', '0')");
        Statement setting = db.prepare("INSERT OR REPLACE INTO systemSetting VALUES (?, ?)");
        for (int i = 0; i < kSettings; ++i) {
            setting.bindAll(
                QStringLiteral("storeSetting%1").arg(i),
                QStringLiteral("{\"enabled\":%1,\"value\":\"%2\"}").arg(i % 2).arg(i * 13));
            setting.run();
            setting.reset();
        }
    }

    static void seedPrinters(Database &db, const char *printType)
    {
        Statement printer =
            db.prepare("INSERT INTO userPrinterEx (uid, userId, name, printType, restaurantArea, "
                       "orderPrintTypeRule, printSize, printSort, portTypeRule) "
                       "VALUES (?, 7, ?, 1, ?, ?, 80, ?, ?)");
        for (int i = 0; i < kPrinterCount; ++i) {
            // The order's printers split by the case's rule, the others by one of their own.
            const std::string rule = ruleColumn(i < 4 ? printType : std::to_string(i % 3).c_str());
            printer.bindAll(std::int64_t(9001 + i), QString::fromUtf8(kStorePrinters[i]),
                            std::int64_t(1 + i % kAreas), rule, std::int64_t(i),
                            QStringLiteral("[{\"portType\":\"net\",\"ip\":\"192.168.1.%1\","
                                           "\"port\":9100}]")
                                .arg(100 + i));
            printer.run();
            printer.reset();
        }
    }

    static void seedCatalogue(Database &db)
    {
        Statement category = db.prepare(
            "INSERT INTO category (uId, s_id, userId, parentId, name, enable, categoryOrder, "
            "createdDatetime, updatedDatetime, categoryType, isRawMeterial, mnemonicCode, printer) "
            "VALUES (?, ?, 7, 0, ?, 1, ?, '2024-01-05 10:00:00', '2025-02-11 16:20:00', 0, 0, ?, "
            "?)");
        for (int c = 0; c < kCategories; ++c) {
            category.bindAll(std::int64_t(3001 + c), QStringLiteral("c%1").arg(c),
                             QStringLiteral("分类 %1").arg(c), std::int64_t(c),
                             QStringLiteral("FL%1").arg(c),
                             QString::fromUtf8(kStorePrinters[4 + c % (kPrinterCount - 4)]));
            category.run();
            category.reset();
        }

        // Which order line, if any, each catalogue position stands for.
        std::map<std::int64_t, int> orderLineOf;
        for (int i = 0; i < 50; ++i)
            orderLineOf.emplace(orderProductUid(i), i);
        Statement product = db.prepare(
            "INSERT INTO product (uId, userId, name, barcode, sellPrice, enable, categoryUId, "
            "createdDatetime, updatedDatetime, isGift, isCaseProduct, nostock, tax, s_id, id, "
            "nameKitchenPrint, nameZh, nameZhKitchenPrint, nameEs, nameEsKitchenPrint, nameEn, "
            "nameEnKitchenPrint, buyPrice, stock, pinyin, shortcut, level, printer, "
            "isPrintTag, tagContent) VALUES (?, 7, ?, ?, ?, 1, ?, '2024-01-05 10:00:00', "
            "'2025-02-11 16:20:00', 0, 0, 1, 10, ?, ?, 1, ?, 0, ?, 0, ?, 0, ?, 100, ?, ?, ?, ?, "
            "0, '')");
        for (int p = 0; p < kProducts; ++p) {
            const std::int64_t uid = kFirstProductUid + p;
            auto line = orderLineOf.find(uid);
            const int k = line == orderLineOf.end() ? p % 8 : line->second % 8;
            const QString name = line == orderLineOf.end()
                                     ? QString::fromUtf16(kNames[k]) + QStringLiteral(" %1").arg(p)
                                     : QString::fromUtf16(kNames[k]);
            const QString printerText =
                line == orderLineOf.end()
                    ? QString::fromUtf8(kStorePrinters[4 + p % (kPrinterCount - 4)])
                    : QString::fromUtf8(kPrinters[k]);
            product.bindAll(uid, name, QStringLiteral("84%1").arg(1000000000 + p),
                            8.5 + (p % 40) * 0.5, std::int64_t(3001 + p % kCategories),
                            QStringLiteral("s%1").arg(uid), QStringLiteral("p%1").arg(uid), name,
                            QStringLiteral("plato %1").arg(p), QStringLiteral("dish %1").arg(p),
                            4.0 + (p % 20) * 0.25, QStringLiteral("cp%1").arg(p),
                            QStringLiteral("A%1").arg(line == orderLineOf.end() ? p : line->second),
                            QString::number(1 + k % 3), printerText);
            product.run();
            product.reset();
        }
    }

    static void seedFloor(Database &db)
    {
        Statement area =
            db.prepare("INSERT INTO restaurantArea (uId, name, userId, areaType, seatingFeeName) "
                       "VALUES (?, ?, 7, 0, '')");
        for (int a = 0; a < kAreas; ++a) {
            area.bindAll(std::int64_t(600 + a),
                         a == 0 ? QStringLiteral("大厅") : QStringLiteral("区域 %1").arg(a));
            area.run();
            area.reset();
        }
        Statement table = db.prepare(
            "INSERT INTO restaurantTable (uId, restaurantAreaUId, number, name, enable, "
            "createdDatetime, updatedDatetime, tableOrder, tableType, seatingQuantity, "
            "seatingFee, seatingMinFeeLimit) VALUES (?, ?, ?, ?, 1, '2024-01-05 10:00:00', "
            "'2025-02-11 16:20:00', ?, 0, 4, 0, 0)");
        for (int t = 0; t < kTables; ++t) {
            table.bindAll(std::int64_t(70000 + t), std::int64_t(600 + t % kAreas),
                          QStringLiteral("%1").arg(t + 1, 2, 10, QLatin1Char('0')),
                          QStringLiteral("A%1").arg(t + 1), std::int64_t(t));
            table.run();
            table.reset();
        }
    }
};

// One store file per rule of the order's printers, made on first use and kept for every case and
// repetition that reads it.
std::map<std::string, std::unique_ptr<StoreFile>> &storeFiles()
{
    static std::map<std::string, std::unique_ptr<StoreFile>> files;
    return files;
}

StoreFile &storeFile(const char *printType)
{
    std::unique_ptr<StoreFile> &file = storeFiles()[printType];
    if (!file)
        file = std::make_unique<StoreFile>(printType);
    return *file;
}

Order makeOrder(int lineCount, const char *printType)
{
    Order order;
    for (int i = 0; i < lineCount; ++i) {
        KitchenLine line;
        line.lineId = QString::number(1000 + i);
        line.productUid = QString::number(1 + i % 8);
        line.name = QString::fromUtf16(kNames[i % 8]);
        line.quantity = 1 + i % 3;
        line.printer = QString::fromUtf8(kPrinters[i % 8]);
        line.level = QString::number(1 + i % 3);
        line.shortcut = QStringLiteral("A%1").arg(i);
        line.nameKitchenPrint = 1;
        order.lines.push_back(line);

        OrderLine placed;
        placed.productId = QString::number(orderProductUid(i));
        placed.name = line.name;
        placed.quantity = line.quantity;
        placed.lineId = line.lineId;
        order.placed.push_back(placed);
    }
    for (const char *token : {"热菜", "凉菜", "吧台", "-吧台"})
        order.rules[QString::fromUtf8(token)] =
            PrinterRule{QString::fromLatin1(printType), QStringLiteral("1")};
    return order;
}

void reportStoreSize(benchmark::State &state)
{
    state.counters["products"] = kProducts;
    state.counters["tables"] = kTables;
    state.counters["printers"] = kPrinterCount;
}

void report(benchmark::State &state, double tickets, double bytes, double seconds)
{
    const double perOrder = seconds / static_cast<double>(state.iterations());
    state.counters["tickets"] = tickets;
    state.counters["bytes_per_ticket"] = tickets > 0 ? bytes / tickets : 0;
    state.counters["us_per_ticket"] = tickets > 0 ? perOrder / tickets * 1e6 : 0;
}

const DateTime kTime = DateTime::local(2025, 3, 7, 21, 30);

// Planning and rendering over values: what the print job does once the reads are done.
void BM_PlanAndRender(benchmark::State &state, int lineCount, const char *printType,
                      PrintEncoding encoding)
{
    const Order order = makeOrder(lineCount, printType);
    const KitchenPrintOptions options{QStringLiteral("12"), false};
    const QString table = QStringLiteral("大厅 : A8");
    double tickets = 0;
    double bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        auto jobs = planKitchenTickets(order.lines, options, [&](const QString &token) {
            return ruleForPrinter(order.rules, token);
        });
        tickets = static_cast<double>(jobs.size());
        bytes = 0;
        for (const KitchenTicketJob &job : jobs) {
            QByteArray ticket =
                buildKitchenTicket(job, kPaperColumns80mm, encoding, options, kTime, table);
            bytes += static_cast<double>(ticket.size());
            benchmark::DoNotOptimize(ticket.data());
        }
    }
    report(state, tickets, bytes,
           std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

// The whole road of one order on the store file: the reads of the client database, planning, the
// table label and rendering. The print service keeps its reader from one order to the next, so
// that what it read (products, rules, settings, table labels) serves the next order until those
// tables are written. The "reread" cases change the store before each order (not timed): "dish"
// edits one dish through the station's connection, "all" writes through a connection of its own,
// after which everything is read again.
void BM_ReadPlanAndRender(benchmark::State &state, int lineCount, const char *printType,
                          StoreChange storeChange)
{
    const Order order = makeOrder(lineCount, printType);
    StoreFile &store = storeFile(printType);
    const PrintDataReader reader(store.database);
    const QString tableId = QString::number(kOrderTableUid);
    double tickets = 0;
    double bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (storeChange != StoreChange::none) {
            state.PauseTiming();
            store.change(storeChange);
            state.ResumeTiming();
        }
        KitchenOrderPlan plan;
        QString table;
        {
            // As the print service reads an order: in one read of the database.
            const PrintDataReader::OneRead oneRead(reader);
            plan = planPlacedLines(reader, order.placed);
            table = reader.tableLabel(tableId);
        }
        tickets = static_cast<double>(plan.tickets.size());
        bytes = 0;
        for (const KitchenTicketJob &job : plan.tickets) {
            QByteArray ticket = buildKitchenTicket(job, kPaperColumns80mm, PrintEncoding::gbk,
                                                   plan.options, kTime, table);
            bytes += static_cast<double>(ticket.size());
            benchmark::DoNotOptimize(ticket.data());
        }
    }
    report(state, tickets, bytes,
           std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    reportStoreSize(state);
}

// The same job without the reader's caching layer: the same statements on the same file in one
// read transaction, every value of every row read as the reader reads it, then the same planning,
// table label and rendering. Parsing the printers' rule texts is neither reading nor rendering:
// they are parsed once before the loop, and each read text is looked up, as the reader does with
// rule texts it has parsed before. Its tickets are the reader's to the byte.
using ParsedRules = QHash<QString, PrinterRule>;

ParsedRules parseEveryRule(Database &db)
{
    ParsedRules parsed;
    Statement printers = db.prepare("SELECT orderPrintTypeRule FROM userPrinterEx");
    while (printers.step()) {
        const std::optional<QString> text = blankToNull(printers.valueAt(0));
        if (text)
            parsed.insert(*text, parsePrinterRule(text));
    }
    return parsed;
}

std::vector<QByteArray> bareJob(Database &db, const Order &order, const QString &tableId,
                                const ParsedRules &parsedRules)
{
    std::map<QString, ProductPrintInfo> infos;
    PrinterRules rules;
    std::optional<QString> items;
    std::optional<QString> merge;
    QString table = tableId;
    {
        Transaction read(db);
        Statement product =
            db.prepare("SELECT uId, printer, shortcut, level, nameKitchenPrint, nameZh, "
                       "nameZhKitchenPrint, nameEs, nameEsKitchenPrint, nameEn, "
                       "nameEnKitchenPrint FROM product WHERE uId = ?");
        for (const OrderLine &line : order.placed) {
            product.reset();
            product.bind(1, static_cast<std::int64_t>(line.productId.toLongLong()));
            while (product.step()) {
                ProductPrintInfo info;
                info.printer = blankToNull(product.valueAt(1));
                info.shortcut = blankToNull(product.valueAt(2));
                info.level = blankToNull(product.valueAt(3));
                info.nameKitchenPrint = product.int64At(4);
                info.nameZh = blankToNull(product.valueAt(5));
                info.nameZhKitchenPrint = product.int64At(6);
                info.nameEs = blankToNull(product.valueAt(7));
                info.nameEsKitchenPrint = product.int64At(8);
                info.nameEn = blankToNull(product.valueAt(9));
                info.nameEnKitchenPrint = product.int64At(10);
                infos[product.textAt(0).value_or(QString())] = std::move(info);
            }
        }
        Statement printers =
            db.prepare("SELECT uid, name, orderPrintTypeRule FROM userPrinterEx ORDER BY name");
        while (printers.step()) {
            const std::optional<QString> name = printers.textAt(1);
            if (!name || name->isEmpty())
                continue;
            const std::optional<QString> text = blankToNull(printers.valueAt(2));
            rules[*name] = text ? parsedRules.value(*text) : PrinterRule{};
        }
        Statement setting = db.prepare("SELECT value FROM systemSetting WHERE id = ? LIMIT 1");
        for (std::optional<QString> *value : {&items, &merge}) {
            setting.reset();
            setting.bindAll(value == &items
                                ? QString::fromLatin1(config::kSettingKitchenPrintItems)
                                : QString::fromLatin1(config::kSettingMergeProductKitchenPrint));
            if (setting.step())
                *value = blankToNull(setting.valueAt(0));
        }
        Statement label = db.prepare(
            "SELECT t.number, t.name, a.name AS areaName FROM restaurantTable t "
            "LEFT JOIN restaurantArea a ON a.uId = t.restaurantAreaUId WHERE t.uId = ? LIMIT 1");
        label.bind(1, static_cast<std::int64_t>(tableId.toLongLong()));
        if (label.step()) {
            table = label.textAt(1).value_or(label.textAt(0).value_or(tableId));
            const std::optional<QString> area = label.textAt(2);
            if (area && !area->isEmpty())
                table = *area + QStringLiteral(" : ") + table;
        }
        read.commit();
    }
    std::vector<KitchenLine> lines;
    lines.reserve(order.placed.size());
    for (const OrderLine &line : order.placed) {
        auto it = infos.find(line.productId);
        lines.push_back(kitchenLineOf(line, it == infos.end() ? nullptr : &it->second));
    }
    const KitchenPrintOptions options = kitchenPrintOptionsFrom(items, merge);
    std::vector<QByteArray> tickets;
    for (const KitchenTicketJob &ticket :
         planKitchenTickets(lines, options, [&rules](const QString &token) {
             return ruleForPrinter(rules, token);
         }))
        tickets.push_back(buildKitchenTicket(ticket, kPaperColumns80mm, PrintEncoding::gbk,
                                             options, kTime, table));
    return tickets;
}

// The tickets of the reader's road for the order, as BM_ReadPlanAndRender makes them.
std::vector<QByteArray> readerTickets(const PrintDataReader &reader, const Order &order,
                                      const QString &tableId)
{
    KitchenOrderPlan plan;
    QString table;
    {
        const PrintDataReader::OneRead oneRead(reader);
        plan = planPlacedLines(reader, order.placed);
        table = reader.tableLabel(tableId);
    }
    std::vector<QByteArray> tickets;
    for (const KitchenTicketJob &job : plan.tickets)
        tickets.push_back(buildKitchenTicket(job, kPaperColumns80mm, PrintEncoding::gbk,
                                             plan.options, kTime, table));
    return tickets;
}

// The reference of the reader's road: the bare job on the same store file, in the same run, after
// the same change of the store before each order (not timed), so that it reads the file in the
// state the road reads it in (a write leaves its pages in the log, say).
void BM_BareReadPlanAndRender(benchmark::State &state, int lineCount, const char *printType,
                              StoreChange storeChange)
{
    const Order order = makeOrder(lineCount, printType);
    StoreFile &store = storeFile(printType);
    Database &db = posDbHandle(*store.database);
    const QString tableId = QString::number(kOrderTableUid);
    const ParsedRules parsed = parseEveryRule(db);
    if (bareJob(db, order, tableId, parsed) !=
        readerTickets(PrintDataReader(store.database), order, tableId)) {
        state.SkipWithError("the bare job's tickets are not the reader's");
        return;
    }
    double tickets = 0;
    double bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (storeChange != StoreChange::none) {
            state.PauseTiming();
            store.change(storeChange);
            state.ResumeTiming();
        }
        const std::vector<QByteArray> job = bareJob(db, order, tableId, parsed);
        tickets = static_cast<double>(job.size());
        bytes = 0;
        for (const QByteArray &ticket : job)
            bytes += static_cast<double>(ticket.size());
        benchmark::DoNotOptimize(job.data());
    }
    report(state, tickets, bytes,
           std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    reportStoreSize(state);
}

QCoro::Task<void> sendAction(HostLinkClient &client, Json data, int actionType, QString requestId,
                             bool *done, bool *failed)
{
    try {
        co_await client.sendHostAction(std::move(data), actionType, 31, QStringLiteral("bench"), 7,
                                       requestId);
    } catch (...) {
        *failed = true;
    }
    *done = true;
}

// One round trip of the host link: a station places the typical order (8 lines) on a host that
// listens on 127.0.0.1 in this process, and hears the reply. Voiding the table again between
// two placements is not timed.
void BM_HostRoundTrip(benchmark::State &state)
{
    QTemporaryDir folder;
    AppPaths::overrideDirs(folder.filePath("support"), folder.filePath("config"));
    PosDatabasePtr database = openDatabases(VavAreDatabaseRole::host);
    AppPaths::clearOverride();
    auto service = std::make_shared<HostActionService>(std::make_shared<PosRepository>(database));
    HostServerOptions options;
    options.bindHost = QHostAddress::LocalHost;
    options.preferredPort = 0;
    options.portAttempts = 1;
    // The station proves the store key in its hello, as every station of the store does.
    const QByteArray storeKey(kStoreKeyBytes, 'b');
    HostActionServer server({}, QStringLiteral("7"), QStringLiteral("店"), service, 7, storeKey,
                            options);
    server.bindHostServer();
    HostLinkOptions link;
    link.expectedStoreId = QStringLiteral("7");
    link.storeKey = storeKey;
    link.deviceNumber = QStringLiteral("bench");
    std::shared_ptr<HostLinkClient> client =
        createHostLinkClient(QStringLiteral("127.0.0.1:%1").arg(server.boundPort()), link);
    auto connecting = client->connectHostLink();
    if (!spinUntil([&] { return client->isConnected(); })) {
        state.SkipWithError("the station did not connect to the host");
        return;
    }
    Json lines = Json::array();
    for (int i = 0; i < 8; ++i)
        lines.push_back(Json{{"productId", std::to_string(1 + i)},
                             {"name", QString::fromUtf16(kNames[i]).toStdString()},
                             {"unitPriceCents", 1250},
                             {"quantity", 1 + i % 3}});
    const Json place{{"tableId", "8"}, {"defaultSeats", 2}, {"lines", lines}};
    const Json clear{{"tableId", "8"}};
    int request = 0;
    bool failed = false;
    for (auto _ : state) {
        bool done = false;
        sendAction(*client, place, 2009, QStringLiteral("place-%1").arg(++request), &done, &failed);
        spinUntil([&] { return done; });
        state.PauseTiming();
        done = false;
        sendAction(*client, clear, 2006, QStringLiteral("clear-%1").arg(request), &done, &failed);
        spinUntil([&] { return done; });
        state.ResumeTiming();
        if (failed) {
            state.SkipWithError("an action failed");
            break;
        }
    }
    client->disconnectHostLink();
    server.stopHostServer();
    closePosDatabase(*database);
}

} // namespace

BENCHMARK_CAPTURE(BM_PlanAndRender, typical_8_lines_gbk, 8, "1", PrintEncoding::gbk);
BENCHMARK_CAPTURE(BM_PlanAndRender, typical_8_lines_cp858, 8, "1", PrintEncoding::cp858);
BENCHMARK_CAPTURE(BM_PlanAndRender, lines_50_type0, 50, "0", PrintEncoding::gbk);
BENCHMARK_CAPTURE(BM_PlanAndRender, lines_50_type1, 50, "1", PrintEncoding::gbk);
BENCHMARK_CAPTURE(BM_PlanAndRender, lines_50_type2, 50, "2", PrintEncoding::gbk);
BENCHMARK_CAPTURE(BM_ReadPlanAndRender, typical_8_lines, 8, "1", StoreChange::none);
BENCHMARK_CAPTURE(BM_ReadPlanAndRender, typical_8_lines_reread_dish, 8, "1", StoreChange::dish);
BENCHMARK_CAPTURE(BM_ReadPlanAndRender, typical_8_lines_reread_all, 8, "1",
                  StoreChange::everyTable);
// Writing the whole catalogue before each order takes far longer than the order: a fixed count.
BENCHMARK_CAPTURE(BM_ReadPlanAndRender, typical_8_lines_reread_catalogue, 8, "1",
                  StoreChange::catalogue)
    ->Iterations(400);
BENCHMARK_CAPTURE(BM_ReadPlanAndRender, typical_8_lines_reread_other_connection, 8, "1",
                  StoreChange::otherConnection);
BENCHMARK_CAPTURE(BM_ReadPlanAndRender, lines_50_type1_reread_all, 50, "1",
                  StoreChange::everyTable);
BENCHMARK_CAPTURE(BM_ReadPlanAndRender, lines_50_type0, 50, "0", StoreChange::none);
BENCHMARK_CAPTURE(BM_ReadPlanAndRender, lines_50_type2, 50, "2", StoreChange::none);
BENCHMARK_CAPTURE(BM_BareReadPlanAndRender, typical_8_lines, 8, "1", StoreChange::none);
BENCHMARK_CAPTURE(BM_BareReadPlanAndRender, typical_8_lines_after_dish, 8, "1", StoreChange::dish);
BENCHMARK_CAPTURE(BM_BareReadPlanAndRender, typical_8_lines_after_all, 8, "1",
                  StoreChange::everyTable);
BENCHMARK_CAPTURE(BM_BareReadPlanAndRender, typical_8_lines_after_catalogue, 8, "1",
                  StoreChange::catalogue)
    ->Iterations(400);
BENCHMARK_CAPTURE(BM_BareReadPlanAndRender, lines_50_type1_after_all, 50, "1",
                  StoreChange::everyTable);
BENCHMARK(BM_HostRoundTrip)->Unit(benchmark::kMicrosecond)->MinTime(0.5);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("VavAreHostServer.info=false"));
    std::vector<char *> args;
    station::bench::initializeWithRepetitions(argc, argv, args);
    station::bench::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    // Times in the reporter are in each case's unit: nanoseconds here, microseconds for the
    // round trip.
    std::printf("\nthe reads on a store file of %d products in %d categories, %d tables in %d "
                "areas, %d printers and %d settings\n",
                kProducts, kCategories, kTables, kAreas, kPrinterCount, kSettings + 2);
    const auto *roundTrip = reporter.find("BM_HostRoundTrip/min_time:0.500");
    const double roundTripUs = roundTrip ? roundTrip->realTime : 0;
    // Each case with the reference of its order and the goal it has against it (0: none).
    struct Row
    {
        const char *name;
        const char *reference;
        double goal;
    };
    const char *const bare8 = "BM_BareReadPlanAndRender/typical_8_lines";
    const char *const bare8Dish = "BM_BareReadPlanAndRender/typical_8_lines_after_dish";
    const char *const bare8All = "BM_BareReadPlanAndRender/typical_8_lines_after_all";
    const char *const bare8Catalogue =
        "BM_BareReadPlanAndRender/typical_8_lines_after_catalogue/iterations:400";
    const char *const bare50All = "BM_BareReadPlanAndRender/lines_50_type1_after_all";
    const Row rows[] = {
        {"BM_PlanAndRender/typical_8_lines_gbk", bare8, 0},
        {"BM_PlanAndRender/typical_8_lines_cp858", bare8, 0},
        {"BM_PlanAndRender/lines_50_type0", nullptr, 0},
        {"BM_PlanAndRender/lines_50_type1", nullptr, 0},
        {"BM_PlanAndRender/lines_50_type2", nullptr, 0},
        {"BM_ReadPlanAndRender/typical_8_lines", bare8, kCachedGoal},
        {"BM_ReadPlanAndRender/typical_8_lines_reread_dish", bare8Dish, 0},
        {"BM_ReadPlanAndRender/typical_8_lines_reread_all", bare8All, kDownloadGoal},
        {"BM_ReadPlanAndRender/typical_8_lines_reread_catalogue/iterations:400", bare8Catalogue,
         kDownloadGoal},
        {"BM_ReadPlanAndRender/typical_8_lines_reread_other_connection", nullptr, 0},
        {"BM_ReadPlanAndRender/lines_50_type1_reread_all", bare50All, 0},
        {"BM_ReadPlanAndRender/lines_50_type0", nullptr, 0},
        {"BM_ReadPlanAndRender/lines_50_type2", nullptr, 0},
        {bare8, nullptr, 0},
        {bare8Dish, nullptr, 0},
        {bare8All, nullptr, 0},
        {bare8Catalogue, nullptr, 0},
        {bare50All, nullptr, 0},
    };
    std::printf("medians against the bare job of the same order (goal for the typical order's "
                "road: at most %.1f from the cache, %.1f after a download)",
                kCachedGoal, kDownloadGoal);
    if (roundTripUs > 0)
        std::printf(" and as a share of one host round trip of %.1f us", roundTripUs);
    std::printf("\n");
    for (const Row &row : rows) {
        const auto *f = reporter.find(row.name);
        if (!f)
            continue;
        const double us = f->realTime / 1e3;
        std::printf("  %-72s %9.1f us", row.name, us);
        const auto *reference = row.reference ? reporter.find(row.reference) : nullptr;
        if (reference && reference->realTime > 0) {
            const double ratio = f->realTime / reference->realTime;
            std::printf("  x%5.2f", ratio);
            if (row.goal > 0)
                std::printf(ratio <= row.goal ? "  goal met" : "  goal NOT MET");
        }
        if (roundTripUs > 0)
            std::printf("  %6.2f %% of the round trip", us / roundTripUs * 100);
        std::printf("\n");
    }
    storeFiles().clear();
    benchmark::Shutdown();
    return 0;
}
