#pragma once

// A network kitchen printer for tests: a TCP server on 127.0.0.1 at a free port that records
// every byte it receives, one record per connection. It can also stand for a printer that is
// off (the port, held for as long as the printer lives, refuses), one that accepts but never
// reads, and one that never accepts.

#include "tests/support/TestSupport.h"

#include <chrono>
#include <cstddef>
#include <vector>

#include <QByteArray>
#include <QTcpServer>

class QSocketNotifier;
class QTcpSocket;

namespace station::test {

class FakeEscPosPrinter
{
public:
    enum class Mode { acceptAndRead, refuse, acceptNeverRead, neverAccept };

    struct Connection
    {
        QByteArray bytes;
        bool closed = false; // the sender closed it: the job is whole
    };

    explicit FakeEscPosPrinter(Mode mode = Mode::acceptAndRead);
    ~FakeEscPosPrinter();
    FakeEscPosPrinter(const FakeEscPosPrinter &) = delete;
    FakeEscPosPrinter &operator=(const FakeEscPosPrinter &) = delete;

    int port() const { return m_port; }
    Mode mode() const { return m_mode; }

    // acceptAndRead: what each connection brought, in the order they were accepted.
    const std::vector<Connection> &connections() const { return m_connections; }
    // acceptNeverRead: how many connections were taken.
    std::size_t acceptedCount() const { return m_accepted.size(); }
    // The bytes of all closed connections, in order.
    QByteArray printedBytes() const;
    std::size_t closedCount() const;

    // Runs the event loop until that many connections have been closed by the sender.
    bool waitForJobs(std::size_t count,
                     std::chrono::milliseconds timeout = kStateWaitLimit) const;

private:
    void startReading();
    void startRaw(int backlog);

    Mode m_mode;
    int m_port = 0;
    QTcpServer m_server;
    std::vector<Connection> m_connections;
    int m_listenFd = -1;
    QSocketNotifier *m_acceptNotifier = nullptr;
    std::vector<int> m_accepted;
    std::vector<int> m_backlogFillers;
};

} // namespace station::test
