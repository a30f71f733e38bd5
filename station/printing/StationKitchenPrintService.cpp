#include "station/printing/StationKitchenPrintService.h"

#include "station/core/ClockProviders.h"
#include "station/core/DatabaseProviders.h"
#include "station/core/Errors.h"
#include "station/hostlink/AsyncSlot.h"
#include "station/printing/KitchenPrintConfigNotifier.h"
#include "station/printing/KitchenPrintNotice.h"
#include "station/printing/KitchenTicketLayout.h"
#include "station/printing/PrintDataReader.h"
#include "station/printing/PrintLog.h"
#include "station/printing/PrintingLogging.h"
#include "station/printing/WaitingKitchenTickets.h"

#include <algorithm>
#include <exception>
#include <set>

#include <QLoggingCategory>

namespace station {

namespace {

const QString kTestPageTitle = QStringLiteral("测试页");

QString failureText(std::exception_ptr error)
{
    return QString::fromStdString(errorText(std::move(error)));
}

// The failure's text for the console, with the system's own text of its cause where the text
// gives that in the station's words.
QString consoleText(const std::exception_ptr &error)
{
    const QString text = failureText(error);
    try {
        std::rethrow_exception(error);
    } catch (const PrinterNotReachedError &e) {
        if (!e.cause().empty())
            return text + QStringLiteral(" [") + QString::fromStdString(e.cause()) +
                   QLatin1Char(']');
    } catch (...) {
    }
    return text;
}

bool reachedNoPrinter(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const PrinterNotReachedError &) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

QCoro::Task<void> StationKitchenPrintService::runJob(OrderPlacedEvent event,
                                                     std::shared_ptr<HostActionService> actions)
{
    // The switch counts when the order is placed; each ticket's target is looked up when its
    // turn comes. Lines kept from the kitchen on purpose are noted as such, so that a later start
    // does not take them for lines a stop kept from printing.
    if (!event.print || !m_container.read(kitchenPrintConfigProvider).enabled) {
        std::vector<QString> heldIds;
        for (const OrderLine &line : event.placed.lines)
            if (line.lineId && !line.lineId->isEmpty())
                heldIds.push_back(*line.lineId);
        actions->store().markLinesKitchenHeld(heldIds, event.userId);
        co_return;
    }
    if (event.placed.lines.empty())
        co_return;

    const std::shared_ptr<const PrintDataReader> reader =
        readerFor(m_container.read(posDatabaseProvider));
    KitchenOrderPlan plan;
    QString tableLabel;
    {
        const PrintDataReader::OneRead oneRead(*reader);
        plan = planPlacedLines(*reader, event.placed.lines);
        tableLabel = reader->tableLabel(event.tableId);
    }
    const std::shared_ptr<Clock> clock = m_container.read(clockSourceProvider);
    const DateTime printedAt = clock->now();
    const PrintTransportOptions transportOptions = m_container.read(printTransportOptionsProvider);

    // Nothing above waits, so the tickets take their places on their printers in the order the
    // jobs were placed, each job's tickets together.
    std::vector<std::unique_ptr<PrinterTurns::Turn>> turns;
    std::vector<std::uint64_t> waitingIds;
    WaitingKitchenTicketsNotifier &waiting = m_container.notifier(waitingKitchenTicketsProvider);
    for (const KitchenTicketJob &ticket : plan.tickets) {
        turns.push_back(m_turns.join(ticket.printerName));
        waitingIds.push_back(
            waiting.addWaitingTicket(ticket.printerName, tableLabel, ticket.lines.size()));
    }
    // Every ticket goes out as soon as its printer is free; the job waits for them all.
    std::vector<QCoro::Task<bool>> sends;
    for (std::size_t i = 0; i < plan.tickets.size(); ++i)
        sends.push_back(sendTicketInTurn(std::move(turns[i]), waitingIds[i], plan.tickets[i],
                                         plan.options, printedAt, tableLabel, transportOptions));

    std::set<QString> failedLineIds;
    std::set<QString> failedProducts;
    for (std::size_t i = 0; i < sends.size(); ++i) {
        const QCoro::Task<bool> &send = sends[i];
        const bool sent = co_await send;
        if (sent)
            continue;
        for (const KitchenLine &line : plan.tickets[i].lines) {
            failedLineIds.insert(line.lineId);
            failedProducts.insert(line.productUid);
        }
    }

    // A line stays unprinted when a ticket that carried it failed, so the table page shows it
    // and a reprint finds it. Merged ticket lines stand for every placed line of their product
    // (a product's lines all go to the same printers), so a failed merged line keeps them all.
    std::vector<QString> printedIds;
    for (const OrderLine &line : event.placed.lines) {
        if (!line.lineId || line.lineId->isEmpty())
            continue;
        const bool failed = failedLineIds.count(*line.lineId) != 0 ||
                            (plan.options.mergeLines && failedProducts.count(line.productId) != 0);
        if (!failed)
            printedIds.push_back(*line.lineId);
    }
    if (printedIds.empty())
        co_return;
    // The host tells every station of the mark, this one included.
    actions->markKitchenPrinted(printedIds, event.userId);
}

QCoro::Task<bool> StationKitchenPrintService::sendTicketInTurn(
    std::unique_ptr<PrinterTurns::Turn> turn, std::uint64_t waitingId, KitchenTicketJob ticket,
    KitchenPrintOptions options, DateTime printedAt, QString tableLabel,
    PrintTransportOptions transportOptions)
{
    co_await turn->waitForTurn();
    // Where the printer prints now: staff may have re-pointed it while the ticket waited.
    KitchenPrintTarget target = currentTarget(ticket.printerName);
    PrintDelivery delivery;
    std::exception_ptr failure;
    for (;;) {
        failure = nullptr;
        try {
            const QByteArray bytes = buildKitchenTicket(
                ticket, target.paperColumns, target.encoding, options, printedAt, tableLabel);
            std::unique_ptr<PrintTransport> transport =
                transportForTarget(target, ticket.printerName, transportOptions);
            QCoro::Task<PrintDelivery> send = transport->send(bytes);
            delivery = co_await send;
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure)
            break;
        // Re-pointed while this ticket was trying the old target, which it never reached:
        // nothing of it printed there, so it goes where the printer prints now. A ticket that
        // may have reached its printer is never sent a second time.
        const KitchenPrintTarget now = currentTarget(ticket.printerName);
        if (now == target || !reachedNoPrinter(failure))
            break;
        qCDebug(lcKitchen).noquote() << QStringLiteral("[kitchen] ") + ticket.printerName +
                                            QStringLiteral(" 改送") +
                                            printTargetText(now, ticket.printerName) +
                                            QStringLiteral(": ") + consoleText(failure);
        target = now;
    }
    // The printer is free for the next ticket before this one is logged.
    turn.reset();
    m_container.notifier(waitingKitchenTicketsProvider).removeWaitingTicket(waitingId);
    if (!failure) {
        const std::optional<QString> warning = deliveryWarning(delivery, ticket.printerName);
        appendPrintLog(ticket.printerName, tableLabel, true,
                       QString::number(ticket.lines.size()) + QStringLiteral(" 行 · ") +
                           printTargetText(target, ticket.printerName),
                       warning.value_or(QString()));
        if (warning)
            m_container.notifier(kitchenPrintNoticeProvider).tell(*warning, false);
        co_return true;
    }
    const QString text = failureText(failure);
    qCDebug(lcKitchen).noquote() << QStringLiteral("[kitchen] ") + ticket.printerName +
                                        QStringLiteral(" 打印失败: ") + consoleText(failure);
    appendPrintLog(ticket.printerName, tableLabel, false, text);
    // The cashier hears of it on whatever screen they are; the table keeps the lines unprinted.
    m_container.notifier(kitchenPrintNoticeProvider)
        .tell(kitchenTicketFailedNotice(ticket.printerName, tableLabel, text), true);
    co_return false;
}

QCoro::Task<void> StationKitchenPrintService::waitForWaitingTickets(std::chrono::milliseconds bound)
{
    if (m_container.read(waitingKitchenTicketsProvider).empty())
        co_return;
    auto drained = AsyncSlot<bool>::create();
    ProviderContainer &container = m_container;
    const Subscription watch =
        container.listen(waitingKitchenTicketsProvider, [&container, drained] {
            if (container.read(waitingKitchenTicketsProvider).empty())
                drained->complete(true);
        });
    drained->failAfter(bound,
                       [] { return std::make_exception_ptr(StateError("厨打单等待超时")); });
    try {
        co_await drained->wait();
    } catch (const StateError &) {
        // The bound has passed: what still waits is given up below.
    }
    giveUpWaitingTickets();
}

void StationKitchenPrintService::giveUpWaitingTickets()
{
    const QString text = QStringLiteral("收银站退出时这张厨打单还没有送出");
    for (const WaitingKitchenTicket &ticket :
         m_container.notifier(waitingKitchenTicketsProvider).takeWaitingTickets()) {
        qCWarning(lcKitchen).noquote()
            << QStringLiteral("[kitchen] ") + ticket.printer + QStringLiteral(" 打印失败: ") +
                   text + QStringLiteral("（") + ticket.tableLabel + QStringLiteral("，") +
                   QString::number(ticket.lines) + QStringLiteral(" 行）");
        appendPrintLog(ticket.printer, ticket.tableLabel, false, text);
    }
}

void StationKitchenPrintService::tellTablesLeftUnprinted(
    const std::shared_ptr<HostActionService> &actions, std::int64_t userId)
{
    if (!m_container.read(kitchenPrintConfigProvider).enabled)
        return;
    QStringList tables;
    try {
        const std::shared_ptr<const PrintDataReader> reader =
            readerFor(m_container.read(posDatabaseProvider));
        const std::set<QString> held = actions->store().kitchenHeldLines(userId);
        const auto neverPrinted = [&held](const OrderLine &line) {
            return line.kitchenStatus != 1 && (!line.lineId || held.count(*line.lineId) == 0);
        };
        for (const OpenTableOrder &order : actions->store().openTableOrdersInOrder(userId))
            if (std::any_of(order.lines.begin(), order.lines.end(), neverPrinted))
                tables.append(reader->tableLabel(order.tableId));
    } catch (const std::exception &e) {
        qCWarning(lcKitchen).noquote() << QStringLiteral("[kitchen] 无法读取未厨打的桌台: ") +
                                              QString::fromStdString(errorText(e));
        return;
    }
    if (tables.isEmpty())
        return;
    qCWarning(lcKitchen).noquote() << QStringLiteral("[kitchen] ") + unprintedTablesLogText(tables);
    m_container.notifier(unprintedTablesProvider).tell(std::move(tables));
}

KitchenPrintTarget StationKitchenPrintService::currentTarget(const QString &printerName) const
{
    return m_container.read(kitchenPrintConfigProvider).kitchenTargetFor(printerName);
}

QCoro::Task<PrintDelivery> StationKitchenPrintService::sendPrinterTestPage(QString printerName)
{
    const KitchenPrintConfig config = m_container.read(kitchenPrintConfigProvider);
    const KitchenPrintTarget target = config.kitchenTargetFor(printerName);
    const QString targetText = printTargetText(target, printerName);
    const std::shared_ptr<Clock> clock = m_container.read(clockSourceProvider);
    const QByteArray bytes =
        buildPrinterTestPage(target.paperColumns, target.encoding, printerName, targetText, *clock);

    PrintDelivery delivery;
    std::exception_ptr failure;
    try {
        std::unique_ptr<PrintTransport> transport = transportForTarget(
            target, printerName, m_container.read(printTransportOptionsProvider));
        QCoro::Task<PrintDelivery> send = transport->send(bytes);
        delivery = co_await send;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        const QString text = failureText(failure);
        // Every failed test page has its console line, whatever the transport; the screen shows
        // the text, and a cause in the system's own words is kept on the console too.
        qCDebug(lcKitchen).noquote() << QStringLiteral("[kitchen] ") + printerName +
                                            QStringLiteral(" 测试页失败: ") + consoleText(failure);
        appendPrintLog(printerName, kTestPageTitle, false, text);
        std::rethrow_exception(failure);
    }
    appendPrintLog(printerName, kTestPageTitle, true, targetText,
                   deliveryWarning(delivery, printerName).value_or(QString()));
    co_return delivery;
}

// One reader for all jobs on one database, so that what it read serves the next order too.
std::shared_ptr<const PrintDataReader>
StationKitchenPrintService::readerFor(const PosDatabasePtr &database)
{
    if (!m_reader || m_reader->database() != database)
        m_reader = std::make_shared<PrintDataReader>(database);
    return m_reader;
}

void StationKitchenPrintService::appendPrintLog(const QString &printer, const QString &title,
                                                bool ok, const QString &detail,
                                                const QString &warning)
{
    PrintLogEntry entry{
        m_container.read(clockSourceProvider)->now(), printer, title, ok, detail, warning};
    m_container.notifier(printLogProvider).recordPrintLog(std::move(entry));
}

QStringList StationKitchenPrintService::printerNamesFromDb() const
{
    const PrintDataReader reader(m_container.read(posDatabaseProvider));
    QStringList names;
    for (const PrinterRuleRow &row : reader.loadPrinterRules())
        names.append(QString(row.name).remove(QLatin1Char('-')));
    names.append(reader.distinctProductPrinters());
    names.removeIf([](const QString &name) { return name.isEmpty(); });
    names.removeDuplicates();
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
        return QString::compare(a, b, Qt::CaseSensitive) < 0;
    });
    return names;
}

const Provider<PrintTransportOptions>
    printTransportOptionsProvider("printTransportOptionsProvider",
                                  [](Ref &) { return PrintTransportOptions{}; });

const Provider<std::shared_ptr<StationKitchenPrintService>>
    stationKitchenPrintServiceProvider("stationKitchenPrintServiceProvider", [](Ref &ref) {
        return std::make_shared<StationKitchenPrintService>(ref.container());
    });

ProviderOverride kitchenPrintServiceOverride()
{
    return kitchenPrintServiceProvider.overrideWith(
        [](Ref &ref) -> std::shared_ptr<KitchenPrintService> {
            return ref.read(stationKitchenPrintServiceProvider);
        });
}

} // namespace station
