#include "station/hostlink/HostProbe.h"

#include "station/core/Errors.h"
#include "station/hostlink/AsyncSlot.h"
#include "station/hostlink/HostLinkErrors.h"

namespace station {

namespace {

const char *kHostTimeout = "连接主机超时";

// Room between the probe's deadline and the client's own timers, which would report a slow
// connect as a socket failure.
constexpr std::chrono::milliseconds kClientSlack{1000};

HostLinkOptions probeClientOptions(HostLinkOptions options)
{
    options.connectTimeout += kClientSlack;
    options.replyTimeout = options.connectTimeout;
    return options;
}

} // namespace

HostProbe::HostProbe(const QString &address, HostLinkOptions options)
    : m_client(createHostLinkClient(address, probeClientOptions(options))),
      m_timeout(options.connectTimeout)
{
}

QCoro::Task<void> HostProbe::probeHost()
{
    std::shared_ptr<HostLinkClient> client = m_client;
    QCoro::Task<void> ping = pingHost(client, m_timeout);
    co_await ping;
    // The connection only proved that the host answers; the link layer makes its own.
    client->disconnectHostLink();
}

QString HostProbe::probeBaseUrl() const
{
    return QStringLiteral("http://") + m_client->host() + QLatin1Char(':') +
           QString::number(m_client->port());
}

QCoro::Task<void> pingHost(std::shared_ptr<HostLinkClient> client,
                           std::chrono::milliseconds timeout)
{
    // One deadline for the connect and the hello together: a service that takes the connection
    // and never answers is as much a time-out as an address where nobody listens.
    auto outcome = AsyncSlot<bool>::create();
    outcome->failAfter(timeout,
                       [] { return std::make_exception_ptr(HostLinkException(kHostTimeout)); });
    [](std::shared_ptr<HostLinkClient> client,
       std::shared_ptr<AsyncSlot<bool>> outcome) -> QCoro::Task<> {
        try {
            QCoro::Task<void> connect = client->connectHostLink();
            co_await connect;
            outcome->complete(true);
        } catch (...) {
            outcome->fail(std::current_exception());
        }
    }(client, outcome);

    std::exception_ptr failure;
    try {
        co_await outcome->wait();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    // Ends a connect or hello still under way; the task above then ends with it.
    client->disconnectHostLink();
    try {
        std::rethrow_exception(failure);
    } catch (const HostSocketError &e) {
        throw HostLinkException(e.message());
    } catch (const HostTimeoutError &) {
        throw HostLinkException(kHostTimeout);
    }
}

} // namespace station
