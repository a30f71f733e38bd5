#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace station::test {

// A loopback port no other program is handed while this lives: a socket bound to it that never
// listens. A connect to it finds nobody until a server of this process listens there, which it
// may (both sockets let the address be reused, as QTcpServer does on Unix). A test that needs a
// port before its server starts, or one where nobody answers, holds one of these instead of
// giving a probed port up and hoping it stays free.
class ReservedPort
{
public:
    ReservedPort() : m_fd(::socket(AF_INET, SOCK_STREAM, 0))
    {
        const int on = 1;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (m_fd < 0 || ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0 ||
            ::bind(m_fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
            if (m_fd >= 0)
                ::close(m_fd);
            throw std::runtime_error("no loopback port to reserve");
        }
        m_port = ntohs(address.sin_port);
    }
    ~ReservedPort() { ::close(m_fd); }
    ReservedPort(const ReservedPort &) = delete;
    ReservedPort &operator=(const ReservedPort &) = delete;

    int port() const { return m_port; }

private:
    int m_fd;
    int m_port = 0;
};

} // namespace station::test
