/*
 * Hands out places in a first-in, first-out queue per printer and wakes the next ticket when a
 * place is given back. Joining appends an id, waiting suspends until that id is at the front, and
 * destroying the turn removes it. Each turn shares ownership of the queues, so it can outlive the
 * object that issued it.
 */
#include "station/printing/PrinterTurns.h"

#include "station/hostlink/AsyncSlot.h"

#include <deque>
#include <map>

namespace station {

struct PrinterTurns::Queues
{
    struct Queue
    {
        std::deque<std::uint64_t> places;
        // By place: only the first place may go, so only its waiter is woken.
        std::map<std::uint64_t, std::shared_ptr<AsyncSlot<bool>>> waiters;
    };
    std::map<QString, Queue> byPrinter;
    std::uint64_t nextId = 1;
};

PrinterTurns::PrinterTurns() : m_queues(std::make_shared<Queues>()) {}

std::unique_ptr<PrinterTurns::Turn> PrinterTurns::join(const QString &printer)
{
    // Ids are unique across all printers and only grow, so each queue is in ascending order.
    const std::uint64_t id = m_queues->nextId++;
    m_queues->byPrinter[printer].places.push_back(id);
    return std::make_unique<Turn>(m_queues, id, printer);
}

std::size_t PrinterTurns::queuedOn(const QString &printer) const
{
    auto it = m_queues->byPrinter.find(printer);
    return it == m_queues->byPrinter.end() ? 0 : it->second.places.size();
}

PrinterTurns::Turn::Turn(std::shared_ptr<Queues> queues, std::uint64_t id, QString printer)
    : m_queues(std::move(queues)), m_id(id), m_printer(std::move(printer))
{
}

PrinterTurns::Turn::~Turn()
{
    auto it = m_queues->byPrinter.find(m_printer);
    if (it == m_queues->byPrinter.end())
        return;
    Queues::Queue &queue = it->second;
    // The place may be anywhere in the queue, since a turn can be dropped while still waiting.
    std::erase(queue.places, m_id);
    queue.waiters.erase(m_id);
    // Dropping the empty entry keeps only printers in use in the map; the queue reference is dead
    // after this.
    if (queue.places.empty()) {
        m_queues->byPrinter.erase(it);
        return;
    }
    // The waiter is resumed from the event loop, not from here.
    auto next = queue.waiters.find(queue.places.front());
    // No waiter is found when the front ticket already has its turn or has not begun to wait. With
    // places 1, 2, 3, dropping 2 wakes nobody; dropping 1 then wakes 3.
    if (next != queue.waiters.end()) {
        const std::shared_ptr<AsyncSlot<bool>> waiter = next->second;
        queue.waiters.erase(next);
        waiter->complete(true);
    }
}

QCoro::Task<void> PrinterTurns::Turn::waitForTurn()
{
    // Checks the queue again after each wake-up instead of relying on the signal alone.
    for (;;) {
        auto it = m_queues->byPrinter.find(m_printer);
        if (it == m_queues->byPrinter.end() || it->second.places.empty() ||
            it->second.places.front() == m_id)
            co_return;
        auto waiter = AsyncSlot<bool>::create();
        it->second.waiters[m_id] = waiter;
        co_await waiter->wait();
    }
}

} // namespace station
