#include "station/hostlink/HostLinkReconnector.h"

#include "station/hostlink/HostLinkProvider.h"

#include <algorithm>

namespace station {

namespace {

// A failure only means that the timer tries again: the client has logged its cause, and the
// link-down listeners have heard of it.
QCoro::Task<void> connectQuietly(std::shared_ptr<HostLinkClient> client)
{
    try {
        co_await client->connectHostLink();
    } catch (...) {
    }
}

} // namespace

HostLinkReconnector::HostLinkReconnector(std::shared_ptr<HostLinkClient> client, QObject *parent)
    : QObject(parent), m_client(client), m_options(client->options())
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &HostLinkReconnector::tryAgain);
    m_up = client->onLinkEstablished([this] {
        m_failures = 0;
        m_pause = std::chrono::milliseconds(0);
        m_timer.stop();
    });
    m_down = client->onLinkDown([this] { linkDown(); });
}

void HostLinkReconnector::start()
{
    m_stopped = false;
    tryAgain();
}

void HostLinkReconnector::stop()
{
    m_stopped = true;
    m_timer.stop();
    m_up.cancel();
    m_down.cancel();
}

// A lost link, a failed try of the timer's and a failed request of the cashier's all come here:
// each failure in a row doubles the pause.
void HostLinkReconnector::linkDown()
{
    if (m_stopped)
        return;
    m_pause = reconnectPauseAfter(m_options, m_failures++);
    m_timer.start(m_pause);
}

void HostLinkReconnector::tryAgain()
{
    std::shared_ptr<HostLinkClient> client = m_client.lock();
    if (m_stopped || !client || client->isConnected())
        return;
    connectQuietly(std::move(client));
}

} // namespace station
