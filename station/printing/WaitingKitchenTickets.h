#pragma once

// The kitchen tickets of this run that have not ended yet: waiting for their printer's turn or
// on their way to it. Closing the station asks about them, and a stop waits a while for them.

#include "station/core/Providers.h"
#include "station/printing/PrintLog.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <QString>

namespace station {

struct WaitingKitchenTicket
{
    std::uint64_t id = 0;
    QString printer;    // the planned printer name
    QString tableLabel; // the job's table label
    std::size_t lines = 0;

    bool operator==(const WaitingKitchenTicket &) const = default;
};

struct PrinterWaitCount
{
    QString printer;
    std::size_t tickets = 0;

    bool operator==(const PrinterWaitCount &) const = default;
};

// In the order the tickets were planned.
class WaitingKitchenTicketsNotifier : public Notifier<std::vector<WaitingKitchenTicket>>
{
public:
    WaitingKitchenTicketsNotifier() : Notifier<std::vector<WaitingKitchenTicket>>({}) {}
    std::uint64_t addWaitingTicket(QString printer, QString tableLabel, std::size_t lines);
    // Nothing when the ticket is no longer listed.
    void removeWaitingTicket(std::uint64_t id);
    // Empties the list; what it held.
    std::vector<WaitingKitchenTicket> takeWaitingTickets();

private:
    std::uint64_t m_nextId = 1;
};

extern const NotifierProvider<WaitingKitchenTicketsNotifier> waitingKitchenTicketsProvider;

// How long a stopping station waits for its kitchen tickets before it gives them up; tests
// shorten it.
extern const Provider<std::chrono::milliseconds> kitchenStopWaitProvider;

// The printers with waiting tickets, each once, in the order of their first waiting ticket.
std::vector<PrinterWaitCount> waitingByPrinter(const std::vector<WaitingKitchenTicket> &tickets);

// "5 张厨打单还没有送到打印机：厨房 4 张、吧台 1 张"
QString waitingKitchenTicketsText(const std::vector<WaitingKitchenTicket> &tickets);

// What became of tickets that waited, from their print log entries: "2 张厨打单都已送到打印机",
// or those that did not go out, each with its printer, table and failure, after the count of
// those that did: "1 张厨打单已送到打印机；1 张没有送出：打印机「厨房」（大厅 : A06）：…。
// 没有送出的菜品仍为待厨打，请告知厨房" ("1 张厨打单没有送出：…" when none did).
QString endedKitchenTicketsText(const std::vector<PrintLogEntry> &ended);

} // namespace station
