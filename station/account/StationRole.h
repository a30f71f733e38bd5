#pragma once

// The two session operations that set the station's LAN role: start this station as the store's
// host, or make it the client of a host at a typed address.

#include "station/session/DeviceSession.h"
#include "station/core/Providers.h"

#include <chrono>
#include <memory>
#include <optional>

#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

class QTimer;

namespace station {

// Starts the host service for the current session's store and saves the session with the host
// role and its local address. Fails with "请先选择门店" without a store; a failed start leaves
// the session as it was.
QCoro::Task<void> startHostForSession(ProviderContainer &container);

// Probes the address; only a host of this system (and of the session's store, when it has one)
// is taken. Then stops the host service, closes the host database and saves the session as the
// client of that host. A failed probe changes nothing.
QCoro::Task<void> switchToClientRole(ProviderContainer &container, QString address);

// The host a station joins as its client when the merchant signs in, in place of starting as
// the store's host: VAVARE_JOIN_HOST (an address as the role screen takes it), none when unset
// or blank. Several stations of one store on one machine, as the demo starts them, use it.
extern const Provider<std::optional<QString>> joinHostAddressProvider;

struct HostJoinState
{
    // Why the last try failed, in the words shown on screen ("连不上主机 " + address + "：" and
    // the cause); none before the first failure and once a try has joined.
    std::optional<QString> failure;
    bool joining = false; // a try is under way
    bool operator==(const HostJoinState &) const = default;
};

// Makes a station told to join a host (joinHostAddressProvider) that host's client, and never
// starts a host service of its own instead: while the host cannot be reached, the failure is
// kept for the host start screen and the join is tried again every retry interval, until one
// gets through or the station has no store (signed out) or nothing to join.
class HostJoinNotifier : public Notifier<HostJoinState>,
                         public std::enable_shared_from_this<HostJoinNotifier>
{
public:
    static constexpr std::chrono::milliseconds kRetryInterval{5000};

    explicit HostJoinNotifier(Ref &ref, std::chrono::milliseconds retryInterval = kRetryInterval);
    ~HostJoinNotifier() override;

    // One try now; one asked for while another is under way waits for nothing and does nothing.
    // Fails with the try's failure, after it is kept and the next try is set.
    QCoro::Task<void> joinHost();
    // A try soon, without waiting for it, and the ones after it while they fail.
    void keepJoining();

private:
    void tryDetached();

    Ref &m_ref;
    std::chrono::milliseconds m_retryInterval;
    std::unique_ptr<QTimer> m_retry;
    std::shared_ptr<bool> m_disposed = std::make_shared<bool>(false);
};

extern const NotifierProvider<HostJoinNotifier> hostJoinProvider;

// The session of a station told to join a host that is not yet the client of that address.
bool mustJoinHost(ProviderContainer &container, const DeviceSession &session);

// The URI of the text, or none when it is not a valid URI.
std::optional<QUrl> tryParseUri(const QString &text);
// What the role screen's host IP field starts with: in the client role the host part of the
// saved address (the whole text when it does not parse), else nothing. The port is left out.
QString prefillHostIp(const DeviceSession &session);

} // namespace station
