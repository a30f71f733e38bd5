#pragma once

// Sends the station's VERI*FACTU registrations to the tax agency: the first send at checkout
// and, every 30 s, the records still queued or failed, until the agency's answer is final. One
// request carries every due record in the order of the chain, and the wait the agency asks for
// between requests is kept by every send, across restarts too. A record the agency refuses on
// its own is found and set apart, and the others go without it (FiscalRefusalSearch).

#include "station/core/Providers.h"
#include "station/fiscal/FiscalRecord.h"
#include "station/fiscal/FiscalSettings.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <QString>

#include <QCoro/QCoroTask>

class QTimer;

namespace station {

struct AeatSubmitResult;
class FiscalRecordStore;
struct FiscalSendCompletion;

// The state is the busy flag: a request to the agency is under way.
class FiscalRetryWorker : public Notifier<bool>,
                          public std::enable_shared_from_this<FiscalRetryWorker>
{
public:
    FiscalRetryWorker(Ref &ref, std::chrono::milliseconds interval);
    ~FiscalRetryWorker() override;

    // The checkout's send: one request with the record and every older one of its merchant
    // still due, in the order they were written, and the outcome of each stored; when the agency
    // refuses it as a whole, the sends that tell its records apart follow (or, while such a
    // search is under way, its next send goes first and the record waits). Returns at
    // once, sending nothing, while the agency's requested wait holds or another request is under
    // way (the record then goes with the next send); a record already in the request under way
    // waits for it. A record without an envelope, or no longer waiting, is left alone. Raises
    // only a failure of the status update.
    QCoro::Task<> submitFiscalRecord(FiscalRecord record, FiscalSettings settings);
    // The same send, awaited for at most the limit: true when it ended within it; otherwise it
    // goes on by itself and its outcome is stored when the agency answers. Never fails.
    QCoro::Task<bool> submitFiscalRecordWithin(FiscalRecord record, FiscalSettings settings,
                                               std::chrono::milliseconds limit);
    // The timer's work: with VERI*FACTU active and a merchant chosen, sends the merchant's due
    // records, oldest first, in one request, or the next sends of a search among the records of
    // a refused request. Does nothing while a request is under way or while the agency's
    // requested wait holds.
    QCoro::Task<> drainPendingFiscalRecords();

    bool isInFlight(const QString &recordId) const { return m_batch.count(recordId) != 0; }
    // The agency's last requested wait has not passed, by the steady clock.
    bool held();
    void cancelNotifierTimer();

private:
    class InFlight;
    void startDrainFromTimer();
    // Sends the due ones of the window's records (oldest first) in one request and stores each
    // outcome; when the agency refuses such a request as a whole, goes on with the sends that
    // tell its records apart, as far as the agency's wait allows.
    QCoro::Task<> sendDue(std::int64_t userId, std::function<std::vector<FiscalRecord>()> window,
                          FiscalSettings settings);
    // The records of the given ones that go in one request; those that cannot be sent get the
    // refused send's outcome.
    std::vector<FiscalRecord> requestOf(FiscalRecordStore &store,
                                        const std::vector<FiscalRecord> &records,
                                        const FiscalSettings &settings);
    // One request with these records: the attempts counted, the agency's wait kept.
    QCoro::Task<AeatSubmitResult> sendRequest(std::vector<FiscalRecord> batch,
                                              FiscalSettings settings);
    // Says once which records of a send wait to be sent again, why and when.
    void logUnsent(const std::vector<std::pair<QString, AeatSubmitResult>> &outcomes) const;

    Ref &m_ref;
    std::unique_ptr<QTimer> m_timer;
    std::shared_ptr<bool> m_disposed = std::make_shared<bool>(false);
    // The records of the request under way and its end, which a checkout of one of them awaits.
    std::set<QString> m_batch;
    std::shared_ptr<FiscalSendCompletion> m_sending;
    // The steady-clock moment the agency's wait ends, read from the store once.
    std::optional<std::int64_t> m_holdDeadline;
    bool m_holdLoaded = false;
};

inline constexpr std::chrono::milliseconds kFiscalRetryInterval{std::chrono::seconds(30)};

// The period of the resend; tests shorten it.
extern const Provider<std::chrono::milliseconds> fiscalRetryIntervalProvider;
// Kept alive by the root component from the first frame.
extern const NotifierProvider<FiscalRetryWorker> fiscalRetryWorkerProvider;

} // namespace station
