#pragma once

// Keeps a station's link to its host up: while the host is set and the link is down, the link
// is tried again on a timer, after the client's first pause and then twice as long after each
// failure, up to the longest (HostLinkOptions). Every hello that succeeds brings the floor and
// the journals up to date through the link's listeners.

#include "station/core/Providers.h"
#include "station/hostlink/HostLinkClient.h"

#include <chrono>
#include <memory>

#include <QObject>
#include <QTimer>

namespace station {

class HostLinkReconnector : public QObject
{
public:
    explicit HostLinkReconnector(std::shared_ptr<HostLinkClient> client, QObject *parent = nullptr);

    // Connects now, and again whenever the link goes down, until stop().
    void start();
    void stop();
    // The pause before the next try, while one is planned.
    std::chrono::milliseconds nextPause() const { return m_pause; }
    bool isTryPlanned() const { return m_timer.isActive(); }

private:
    void linkDown();
    void tryAgain();

    std::weak_ptr<HostLinkClient> m_client;
    HostLinkOptions m_options;
    QTimer m_timer;
    int m_failures = 0;
    std::chrono::milliseconds m_pause{0};
    bool m_stopped = false;
    Subscription m_up;
    Subscription m_down;
};

} // namespace station
