#pragma once

// One queue per printer, so that two kitchen jobs never mix their tickets on one paper: a job
// takes its place on every printer it prints to when it is planned, waits until it is first on
// all of them, and gives them back when its last ticket is done. Places are taken in one go, in
// the order the jobs arrive, so no two jobs can wait on each other.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

namespace station {

template <class T> class AsyncSlot;

class PrinterTurns
{
    struct Queues;

public:
    // A job's places; destroying it gives them back, also before the job's turn has come.
    class Turn
    {
    public:
        Turn(std::shared_ptr<Queues> queues, std::uint64_t id, QStringList printers);
        ~Turn();
        Turn(const Turn &) = delete;
        Turn &operator=(const Turn &) = delete;

        // Completes once no earlier job holds any of this job's printers.
        QCoro::Task<void> waitForTurn();

    private:
        std::shared_ptr<Queues> m_queues;
        std::uint64_t m_id;
        QStringList m_printers;
    };

    PrinterTurns();
    std::unique_ptr<Turn> join(const QStringList &printers);
    // How many jobs hold or wait for the printer.
    std::size_t queuedOn(const QString &printer) const;

private:
    std::shared_ptr<Queues> m_queues;
};

} // namespace station
