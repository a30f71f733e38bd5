#pragma once

#include "station/core/Providers.h"

#include <chrono>
#include <memory>
#include <optional>

#include <QString>

#include <QCoro/QCoroTask>

class QTimer;

namespace station {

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

} // namespace station
