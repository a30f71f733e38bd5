#pragma once

// One queue per printer, so that two kitchen jobs never mix their tickets on one paper and no
// printer waits for another: each ticket takes its place in its own printer's queue when its job
// is planned, goes out once every earlier ticket on that printer has ended, and gives the place
// back when it has been sent or has failed. A job's places are taken in one go, so the tickets of
// one job stay together on each printer, in placement order.

#include <cstdint>
#include <memory>

#include <QString>

#include <QCoro/QCoroTask>

namespace station {

class PrinterTurns
{
    struct Queues;

public:
    // A ticket's place; destroying it gives it back, also before the ticket's turn has come.
    class Turn
    {
    public:
        Turn(std::shared_ptr<Queues> queues, std::uint64_t id, QString printer);
        ~Turn();
        Turn(const Turn &) = delete;
        Turn &operator=(const Turn &) = delete;

        // Completes once no earlier ticket holds the printer.
        QCoro::Task<void> waitForTurn();

    private:
        std::shared_ptr<Queues> m_queues;
        std::uint64_t m_id;
        QString m_printer;
    };

    PrinterTurns();
    std::unique_ptr<Turn> join(const QString &printer);
    // How many tickets hold or wait for the printer.
    std::size_t queuedOn(const QString &printer) const;

private:
    std::shared_ptr<Queues> m_queues;
};

} // namespace station
