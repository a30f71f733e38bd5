#pragma once

// Keeps the store data in step with the back office between downloads: pulls the push log
// 5 s after it is made and then every 60 s, applies each entry, reports every outcome back and
// reloads the screens' catalogue, floor and staff when something changed.

#include "station/account/PushLogClient.h"
#include "station/session/DeviceSession.h"
#include "station/core/DateTime.h"
#include "station/core/Providers.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <QString>

#include <QCoro/QCoroTask>

namespace station {

struct PushLogPullState
{
    std::optional<DateTime> lastTime; // end of the last finished pull
    std::int64_t lastCount = 0;       // entries applied by it
    std::int64_t totalCount = 0;      // entries applied since the poller was made
    std::optional<QString> lastError; // text form of what ended the last pull
    // What the cashier can do about lastError, in words for people.
    std::optional<QString> advice;
    std::int64_t failedPulls = 0; // pulls in a row that ended in a failure
    bool running = false;
    bool operator==(const PushLogPullState &) const = default;
};

struct PushStateChanges
{
    std::optional<DateTime> lastTime;
    std::optional<std::int64_t> lastCount;
    std::optional<std::int64_t> totalCount;
    std::optional<QString> lastError;
    std::optional<QString> advice;
    std::optional<std::int64_t> failedPulls;
    bool clearError = false;
};

PushLogPullState copyPushState(const PushLogPullState &state, bool running,
                               const PushStateChanges &changes = {});

// The poller's two timers, apart so that tests can run the schedule on a clock of their own.
class PushLogTimers
{
public:
    virtual ~PushLogTimers() = default;
    virtual void startPeriodic(std::chrono::milliseconds interval, std::function<void()> tick) = 0;
    virtual void startOnce(std::chrono::milliseconds delay, std::function<void()> tick) = 0;
    // No tick runs after this returns.
    virtual void stopAll() = 0;
};

std::unique_ptr<PushLogTimers> makeQtPushLogTimers();

class PushLogPoller : public Notifier<PushLogPullState>,
                      public std::enable_shared_from_this<PushLogPoller>
{
public:
    static constexpr std::chrono::milliseconds kFirstPull{5000};
    static constexpr std::chrono::milliseconds kInterval{60000};
    static constexpr int kMaxRounds = 50;
    // Pulls failed in a row before the cashier is told on whatever screen they are: one failure
    // is often a moment without network, three are three minutes without the back office.
    static constexpr std::int64_t kFailuresTold = 3;

    // Starts the timers; both stop when the provider is disposed.
    explicit PushLogPoller(Ref &ref, std::unique_ptr<PushLogTimers> timers = makeQtPushLogTimers());
    ~PushLogPoller() override;

    // One pull; returns at once while another is running or before the first store download.
    // Never fails: what ends a pull early is kept in the state's lastError.
    QCoro::Task<void> pullPushLogs();
    // Starts a pull without waiting for it.
    void startPull();
    // The merchant signed out: what the pulls of that sign-in met says nothing of the next one.
    // The failures in a row and their error end here, and so do the time and count of the last
    // pull, so that no pull is shown as done for a sign-in that has not pulled yet.
    void endSignIn();

private:
    QCoro::Task<void> runRounds(std::shared_ptr<PushHttpClient> client, QString account,
                                std::int64_t &applied);
    void reportSettingsFailure(const std::string &text);

    Ref &m_ref;
    std::shared_ptr<PushLogTimers> m_timers;
    std::shared_ptr<bool> m_disposed = std::make_shared<bool>(false);
    // Outcomes of entries applied whose callback did not get through, by entry id: when the
    // back office offers them again they are reported, not applied a second time.
    std::map<std::string, PushCallbackItem> m_unreported;
};

extern const NotifierProvider<PushLogPoller> pushLogPollerProvider;

// What the cashier is told once kFailuresTold pulls in a row failed: that the back office's
// changes no longer arrive, what to do, and why. Empty while fewer failed.
QString pushFailureNotice(const PushLogPullState &state);

// Reloads catalogue, floor and staff from the client database into the screens' providers;
// a list that is now empty is published empty. Nothing happens when the merchant id is not an
// integer.
void refreshStoreDataFromDb(ProviderContainer &container, const MerchantAccount &merchant);

} // namespace station
