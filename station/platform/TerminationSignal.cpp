/*
 * Turns SIGTERM into a Qt signal through one process-wide socket pair. On Unix the constructor
 * opens the pair, watches its reading end and installs the handler last; the destructor puts the
 * previous handler back before it closes anything. Elsewhere both do only QObject's own work.
 */
#include "station/platform/TerminationSignal.h"

#include <QSocketNotifier>

#include <stdexcept>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace station {

#ifdef Q_OS_UNIX

namespace {

// [0] is written by the handler, [1] read on the event loop.
int s_pair[2] = {-1, -1};
struct sigaction s_previous
{
};

extern "C" void onTerminationSignal(int)
{
    const char byte = 1;
    // Nothing else is safe in a signal handler; a full pair already holds a request.
    [[maybe_unused]] const ssize_t written = ::write(s_pair[0], &byte, 1);
}

} // namespace

TerminationSignal::TerminationSignal(QObject *parent) : QObject(parent)
{
    // -1 marks a free pair, so a second live object throws before it can overwrite the first one's
    // descriptors.
    if (s_pair[0] != -1)
        throw std::runtime_error("退出信号已有人监听");
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, s_pair) != 0)
        throw std::runtime_error("无法监听退出信号");
    m_notifier = new QSocketNotifier(s_pair[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        char byte = 0;
        if (::read(s_pair[1], &byte, 1) == 1)
            emit terminationRequested();
    });
    struct sigaction action
    {
    };
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, &s_previous);
}

TerminationSignal::~TerminationSignal()
{
    ::sigaction(SIGTERM, &s_previous, nullptr);
    // The notifier goes before its descriptor is closed, so it never watches a closed or reused
    // number.
    delete m_notifier;
    ::close(s_pair[0]);
    ::close(s_pair[1]);
    s_pair[0] = s_pair[1] = -1;
}

#else

TerminationSignal::TerminationSignal(QObject *parent) : QObject(parent) {}

TerminationSignal::~TerminationSignal() = default;

#endif

} // namespace station
