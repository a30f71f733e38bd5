/*
 * Holds the unfinished kitchen tickets as notifier state and words that list, or the log entries
 * of tickets that have ended, as Chinese sentences. Each change copies the current list, edits the
 * copy and passes it to setState, so the state is not edited in place. The id returned on adding
 * is the key for removal, because several tickets may share a printer and a table.
 */
#include "station/printing/WaitingKitchenTickets.h"

#include <QStringList>

#include <algorithm>

namespace station {

std::uint64_t WaitingKitchenTicketsNotifier::addWaitingTicket(QString printer, QString tableLabel,
                                                              std::size_t lines)
{
    // Ids keep growing even after the list is taken, so a late removal of a taken ticket cannot
    // hit a newer one.
    const std::uint64_t id = m_nextId++;
    std::vector<WaitingKitchenTicket> next = state();
    next.push_back(WaitingKitchenTicket{id, std::move(printer), std::move(tableLabel), lines});
    setState(std::move(next));
    return id;
}

void WaitingKitchenTicketsNotifier::removeWaitingTicket(std::uint64_t id)
{
    std::vector<WaitingKitchenTicket> next = state();
    std::erase_if(next, [id](const WaitingKitchenTicket &ticket) { return ticket.id == id; });
    setState(std::move(next));
}

std::vector<WaitingKitchenTicket> WaitingKitchenTicketsNotifier::takeWaitingTickets()
{
    // Copied before the state is replaced by an empty list, so the caller still gets the tickets.
    std::vector<WaitingKitchenTicket> taken = state();
    setState({});
    return taken;
}

const NotifierProvider<WaitingKitchenTicketsNotifier>
    waitingKitchenTicketsProvider("waitingKitchenTicketsProvider", [](Ref &) {
        return std::make_shared<WaitingKitchenTicketsNotifier>();
    });

const Provider<std::chrono::milliseconds>
    kitchenStopWaitProvider("kitchenStopWaitProvider", [](Ref &) {
        return std::chrono::milliseconds(std::chrono::seconds(10));
    });

std::vector<PrinterWaitCount> waitingByPrinter(const std::vector<WaitingKitchenTicket> &tickets)
{
    std::vector<PrinterWaitCount> counts;
    for (const WaitingKitchenTicket &ticket : tickets) {
        // A linear search keeps the printers in first-seen order: tickets for A, B, A give A 2, B
        // 1.
        auto it = std::find_if(counts.begin(), counts.end(), [&](const PrinterWaitCount &count) {
            return count.printer == ticket.printer;
        });
        if (it == counts.end())
            counts.push_back(PrinterWaitCount{ticket.printer, 1});
        else
            ++it->tickets;
    }
    return counts;
}

QString waitingKitchenTicketsText(const std::vector<WaitingKitchenTicket> &tickets)
{
    QStringList parts;
    for (const PrinterWaitCount &count : waitingByPrinter(tickets))
        parts.append(count.printer + QLatin1Char(' ') + QString::number(count.tickets) +
                     QStringLiteral(" 张"));
    return QString::number(tickets.size()) + QStringLiteral(" 张厨打单还没有送到打印机\uFF1A") +
           parts.join(QStringLiteral("、"));
}

QString endedKitchenTicketsText(const std::vector<PrintLogEntry> &ended)
{
    QStringList failed;
    qsizetype sent = 0;
    for (const PrintLogEntry &entry : ended) {
        // A ticket that went into a paused queue is logged as ok with a warning, so it counts as
        // sent here.
        if (entry.ok)
            ++sent;
        else
            failed.append(QStringLiteral("打印机「") + entry.printer + QStringLiteral("」（") +
                          entry.title + QStringLiteral("）\uFF1A") + entry.detail);
    }
    // An empty input also ends here and reads as 0 tickets, all sent.
    if (failed.isEmpty())
        return QString::number(sent) + QStringLiteral(" 张厨打单都已送到打印机");
    const QString notSent = QString::number(failed.size());
    const QString head = sent > 0
                             ? QString::number(sent) + QStringLiteral(" 张厨打单已送到打印机；") +
                                   notSent + QStringLiteral(" 张没有送出\uFF1A")
                             : notSent + QStringLiteral(" 张厨打单没有送出\uFF1A");
    return head + failed.join(QStringLiteral("；")) +
           QStringLiteral("。没有送出的菜品仍为待厨打，请告知厨房");
}

} // namespace station
