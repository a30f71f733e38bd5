#include "tests/support/FakeEscPosPrinter.h"

#include "tests/support/TestSupport.h"

#include <stdexcept>

#include <QSocketNotifier>
#include <QTcpSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace station::test {

namespace {

sockaddr_in loopback(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

int boundPort(int fd)
{
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        throw std::runtime_error("getsockname failed");
    return ntohs(address.sin_port);
}

} // namespace

FakeEscPosPrinter::FakeEscPosPrinter(Mode mode) : m_mode(mode)
{
    switch (mode) {
    case Mode::acceptAndRead:
        startReading();
        break;
    case Mode::refuse: {
        // A port held but not listened on: connects are refused, and no other program can take
        // the port while this lives (the socket does not let its address be reused).
        m_listenFd = ::socket(AF_INET, SOCK_STREAM, 0);
        const sockaddr_in address = loopback(0);
        if (m_listenFd < 0 ||
            ::bind(m_listenFd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0)
            throw std::runtime_error("no free port");
        m_port = boundPort(m_listenFd);
        break;
    }
    case Mode::acceptNeverRead:
        startRaw(16);
        break;
    case Mode::neverAccept:
        // With a backlog of none, one connection that is never accepted fills the queue and the
        // kernel drops every further SYN: a connect then waits until its own time-out.
        startRaw(0);
        {
            const int filler = ::socket(AF_INET, SOCK_STREAM, 0);
            const sockaddr_in address = loopback(m_port);
            if (filler < 0 || ::connect(filler, reinterpret_cast<const sockaddr *>(&address),
                                        sizeof(address)) != 0)
                throw std::runtime_error("backlog filler could not connect");
            m_backlogFillers.push_back(filler);
        }
        break;
    }
}

FakeEscPosPrinter::~FakeEscPosPrinter()
{
    // Open connections would report their close into the records, which go first.
    for (QTcpSocket *socket : m_server.findChildren<QTcpSocket *>()) {
        socket->disconnect();
        delete socket;
    }
    delete m_acceptNotifier;
    for (int fd : m_accepted)
        ::close(fd);
    for (int fd : m_backlogFillers)
        ::close(fd);
    if (m_listenFd >= 0)
        ::close(m_listenFd);
}

void FakeEscPosPrinter::startReading()
{
    if (!m_server.listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("fake printer could not listen");
    m_port = m_server.serverPort();
    QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            const std::size_t index = m_connections.size();
            m_connections.push_back({});
            socket->setParent(&m_server);
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, index] {
                m_connections[index].bytes += socket->readAll();
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket, index] {
                if (socket->isOpen())
                    m_connections[index].bytes += socket->readAll();
                m_connections[index].closed = true;
                socket->deleteLater();
            });
        }
    });
}

void FakeEscPosPrinter::startRaw(int backlog)
{
    m_listenFd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (m_listenFd < 0)
        throw std::runtime_error("socket failed");
    // A small receive window, inherited by accepted sockets, so a sender that is not read from
    // stalls after a few megabytes at most.
    const int window = 4096;
    ::setsockopt(m_listenFd, SOL_SOCKET, SO_RCVBUF, &window, sizeof(window));
    const sockaddr_in address = loopback(0);
    if (::bind(m_listenFd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0 ||
        ::listen(m_listenFd, backlog) != 0)
        throw std::runtime_error("fake printer could not listen");
    m_port = boundPort(m_listenFd);
    if (m_mode != Mode::acceptNeverRead)
        return;
    m_acceptNotifier = new QSocketNotifier(m_listenFd, QSocketNotifier::Read);
    QObject::connect(m_acceptNotifier, &QSocketNotifier::activated, m_acceptNotifier, [this] {
        const int fd = ::accept(m_listenFd, nullptr, nullptr);
        if (fd >= 0)
            m_accepted.push_back(fd);
    });
}

QByteArray FakeEscPosPrinter::printedBytes() const
{
    QByteArray all;
    for (const Connection &c : m_connections)
        if (c.closed)
            all += c.bytes;
    return all;
}

std::size_t FakeEscPosPrinter::closedCount() const
{
    std::size_t n = 0;
    for (const Connection &c : m_connections)
        n += c.closed ? 1 : 0;
    return n;
}

bool FakeEscPosPrinter::waitForJobs(std::size_t count, std::chrono::milliseconds timeout) const
{
    return waitUntil([&] { return closedCount() >= count; }, timeout);
}

} // namespace station::test
