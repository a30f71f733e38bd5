#pragma once

// A one-time check that a host of this system answers at a typed address, before the station
// is made its client.

#include "station/hostlink/HostLinkClient.h"

#include <chrono>
#include <memory>

#include <QString>

#include <qcoro/qcorotask.h>

namespace station {

class HostProbe
{
public:
    // The client's own connect and reply time-outs are set past the probe's, so that the probe
    // decides when the host took too long.
    explicit HostProbe(const QString &address, HostLinkOptions options = {});

    // Connects and greets; fails unless the host answers the hello as ours in time.
    QCoro::Task<void> probeHost();
    // "http://" + the client's host + ":" + its port.
    QString probeBaseUrl() const;
    const HostLinkClient &client() const { return *m_client; }

private:
    std::shared_ptr<HostLinkClient> m_client;
    std::chrono::milliseconds m_timeout;
};

// connectHostLink within the time-out: a socket failure becomes HostLinkException with the
// socket's message, a time-out HostLinkException "连接主机超时"; other failures pass unchanged.
QCoro::Task<void> pingHost(std::shared_ptr<HostLinkClient> client,
                           std::chrono::milliseconds timeout);

} // namespace station
