#pragma once

// Sends the offline queue to the host: every 15 s, on demand from the banner, and when a new
// order had to queue behind older ones. Its state tells whether a run is in progress.

#include "station/core/Providers.h"

#include <chrono>
#include <exception>
#include <memory>

#include <QString>

#include <qcoro/qcorotask.h>

class QTimer;

namespace station {

struct OfflineOrder;

class OfflineOrderSender : public Notifier<bool>, public std::enable_shared_from_this<OfflineOrderSender>
{
public:
    static constexpr std::chrono::milliseconds kInterval{15000};

    OfflineOrderSender(Ref &ref, std::chrono::milliseconds interval = kInterval);
    ~OfflineOrderSender() override;

    // One run; a run asked for while another is in progress returns at once.
    QCoro::Task<void> replayOfflineOrders();
    // Starts a run without waiting for it; its failure goes nowhere.
    void startReplay();
    QCoro::Task<void> retryOfflineOrder(QString requestId);
    void discardOfflineOrder(const QString &requestId);

private:
    void startTimer(std::chrono::milliseconds interval);
    // Says once that the run ended on a failure of the link, what it left unsent and when the
    // next run comes.
    void logUnsent(const QString &what, std::exception_ptr failure) const;

    Ref &m_ref;
    std::unique_ptr<QTimer> m_timer;
    std::shared_ptr<bool> m_disposed = std::make_shared<bool>(false);
};

extern const NotifierProvider<OfflineOrderSender> offlineSenderProvider;

// The message a queued order is marked failed with when the host's open order of its table is
// not the one it was queued for.
QString offlineRefusalText(bool hostHasTicket, const std::string &failureText);

} // namespace station
