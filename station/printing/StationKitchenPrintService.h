#pragma once

// The station's kitchen print service: the host's order-placed hook prints through it, and the
// kitchen settings screen sends test pages and reads printer names through it. Every print
// attempt ends up in the print log.

#include "station/core/Providers.h"
#include "station/hostlink/KitchenPrintHook.h"
#include "station/printing/PrintDataReader.h"
#include "station/printing/PrintTransport.h"
#include "station/printing/PrinterTurns.h"

#include <chrono>
#include <cstdint>
#include <memory>

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

namespace station {

class StationKitchenPrintService : public KitchenPrintService
{
public:
    explicit StationKitchenPrintService(ProviderContainer &container) : m_container(container) {}

    // Lines placed with the kitchen-print flag off, or while kitchen printing is switched off,
    // are noted as held back (TableOrderStore::markLinesKitchenHeld) and nothing else happens.
    // Otherwise plans the placed lines into tickets and queues each on its printer: a printer sends
    // its tickets one after another in the order they were placed, and no printer waits for
    // another. A ticket goes to where its printer prints when its turn comes, and to the printer's
    // new target when staff re-point it while the ticket could not reach the old one. A ticket that
    // fails, or that waits in a paused queue, is logged and told to the cashier
    // (kitchenPrintNoticeProvider), and the next one follows; once every ticket of the job has
    // ended, the placed lines are marked printed, except those on a ticket that failed. Fails
    // only when the store data cannot be read or the marking fails.
    QCoro::Task<void> runJob(OrderPlacedEvent event,
                             std::shared_ptr<HostActionService> actions) override;

    // Also while kitchen printing is switched off. Fails with the send's error, which is logged;
    // a page that went into a paused queue is logged with that warning.
    QCoro::Task<PrintDelivery> sendPrinterTestPage(QString printerName);

    void appendPrintLog(const QString &printer, const QString &title, bool ok,
                        const QString &detail, const QString &warning = QString());

    // The printer names of the store data: the back office's printers and the products' printer
    // tokens, without dashes, once each, sorted by UTF-16 code units.
    QStringList printerNamesFromDb() const;

    const PrinterTurns &turns() const { return m_turns; }

    // For a station that stops: completes once no kitchen ticket waits
    // (waitingKitchenTicketsProvider) or the bound has passed, and then gives up those that
    // still wait (giveUpWaitingTickets).
    QCoro::Task<void> waitForWaitingTickets(std::chrono::milliseconds bound);
    // Each ticket that still waits is logged as failed, as not sent because the station stopped;
    // its lines stay unprinted. Nothing is sent again.
    void giveUpWaitingTickets();

    // The tables of the host's open orders of the merchant that hold lines that were to print and
    // never did (an earlier run stopped before their tickets went out, or a ticket failed), told
    // to the cashier (unprintedTablesProvider) and logged; nothing is printed again. Lines kept
    // from the kitchen on purpose are not counted. Nothing is told while kitchen printing is
    // switched off.
    void tellTablesLeftUnprinted(const std::shared_ptr<HostActionService> &actions,
                                 std::int64_t userId);

private:
    // Waits for the ticket's turn on its printer, sends it and logs the outcome; true when sent.
    QCoro::Task<bool> sendTicketInTurn(std::unique_ptr<PrinterTurns::Turn> turn,
                                       std::uint64_t waitingId, KitchenTicketJob ticket, KitchenPrintOptions options,
                                       DateTime printedAt, QString tableLabel,
                                       PrintTransportOptions transportOptions);
    KitchenPrintTarget currentTarget(const QString &printerName) const;
    std::shared_ptr<const PrintDataReader> readerFor(const PosDatabasePtr &database);

    ProviderContainer &m_container;
    PrinterTurns m_turns;
    std::shared_ptr<const PrintDataReader> m_reader;
};

// Bounds of the transports; tests shorten them.
extern const Provider<PrintTransportOptions> printTransportOptionsProvider;
extern const Provider<std::shared_ptr<StationKitchenPrintService>>
    stationKitchenPrintServiceProvider;

// For the container the station starts with: the host's hook then prints for real.
ProviderOverride kitchenPrintServiceOverride();

} // namespace station
