#pragma once

// Sends the station's VERI*FACTU registrations to the tax agency: the first send at checkout
// and, every 30 s, the records still queued or failed, until the agency's answer is final.

#include "station/core/Providers.h"
#include "station/fiscal/FiscalRecord.h"
#include "station/fiscal/FiscalSettings.h"

#include <chrono>
#include <map>
#include <memory>
#include <optional>

#include <QString>

#include <QCoro/QCoroTask>

class QTimer;

namespace station {

struct FiscalSendCompletion;

// The state is the busy flag: a drain is running.
class FiscalRetryWorker : public Notifier<bool>,
                          public std::enable_shared_from_this<FiscalRetryWorker>
{
public:
    FiscalRetryWorker(Ref &ref, std::chrono::milliseconds interval);
    ~FiscalRetryWorker() override;

    // Sends the record's stored envelope once and stores the outcome. A record without an
    // envelope, or no longer waiting, is left alone; a record already being sent is not sent
    // again: the call waits for that send instead. Raises only a failure of the status update.
    QCoro::Task<> submitFiscalRecord(FiscalRecord record, FiscalSettings settings);
    // The timer's work: with VERI*FACTU active and a merchant chosen, sends the merchant's 20
    // oldest waiting records one after the other, skipping any already being sent. Does nothing
    // while busy, or while the agency's last requested wait has not passed.
    QCoro::Task<> drainPendingFiscalRecords();

    bool isInFlight(const QString &recordId) const { return m_inFlight.count(recordId) != 0; }
    void cancelNotifierTimer();

private:
    class InFlight;
    void startDrainFromTimer();
    bool held() const;

    Ref &m_ref;
    std::unique_ptr<QTimer> m_timer;
    std::shared_ptr<bool> m_disposed = std::make_shared<bool>(false);
    // One send at a time per record, whichever road started it.
    std::map<QString, std::shared_ptr<FiscalSendCompletion>> m_inFlight;
    std::optional<std::chrono::steady_clock::time_point> m_holdUntil;
};

inline constexpr std::chrono::milliseconds kFiscalRetryInterval{std::chrono::seconds(30)};

// The period of the resend; tests shorten it.
extern const Provider<std::chrono::milliseconds> fiscalRetryIntervalProvider;
// Kept alive by the root component from the first frame.
extern const NotifierProvider<FiscalRetryWorker> fiscalRetryWorkerProvider;

} // namespace station
