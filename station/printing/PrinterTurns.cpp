#include "station/printing/PrinterTurns.h"

#include "station/hostlink/AsyncSlot.h"

#include <algorithm>

namespace station {

struct PrinterTurns::Queues
{
    std::map<QString, std::deque<std::uint64_t>> byPrinter;
    std::vector<std::shared_ptr<AsyncSlot<bool>>> waiters;
    std::uint64_t nextId = 1;

    bool isFirstOnAll(std::uint64_t id, const QStringList &printers) const
    {
        return std::all_of(printers.begin(), printers.end(), [&](const QString &printer) {
            auto it = byPrinter.find(printer);
            return it == byPrinter.end() || it->second.empty() || it->second.front() == id;
        });
    }
};

PrinterTurns::PrinterTurns() : m_queues(std::make_shared<Queues>()) {}

std::unique_ptr<PrinterTurns::Turn> PrinterTurns::join(const QStringList &printers)
{
    QStringList distinct = printers;
    distinct.removeDuplicates();
    const std::uint64_t id = m_queues->nextId++;
    for (const QString &printer : distinct)
        m_queues->byPrinter[printer].push_back(id);
    return std::make_unique<Turn>(m_queues, id, distinct);
}

std::size_t PrinterTurns::queuedOn(const QString &printer) const
{
    auto it = m_queues->byPrinter.find(printer);
    return it == m_queues->byPrinter.end() ? 0 : it->second.size();
}

PrinterTurns::Turn::Turn(std::shared_ptr<Queues> queues, std::uint64_t id, QStringList printers)
    : m_queues(std::move(queues)), m_id(id), m_printers(std::move(printers))
{
}

PrinterTurns::Turn::~Turn()
{
    for (const QString &printer : m_printers) {
        auto it = m_queues->byPrinter.find(printer);
        if (it == m_queues->byPrinter.end())
            continue;
        std::erase(it->second, m_id);
        if (it->second.empty())
            m_queues->byPrinter.erase(it);
    }
    // Every waiter looks again; each is resumed from the event loop, not from here.
    for (const auto &waiter : std::exchange(m_queues->waiters, {}))
        waiter->complete(true);
}

QCoro::Task<void> PrinterTurns::Turn::waitForTurn()
{
    while (!m_queues->isFirstOnAll(m_id, m_printers)) {
        auto waiter = AsyncSlot<bool>::create();
        m_queues->waiters.push_back(waiter);
        co_await waiter->wait();
    }
}

} // namespace station
