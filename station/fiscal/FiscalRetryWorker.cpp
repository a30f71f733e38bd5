#include "station/fiscal/FiscalRetryWorker.h"

#include "station/core/ClockProviders.h"
#include "station/core/Errors.h"
#include "station/core/MerchantUserId.h"
#include "station/core/StationPrefs.h"
#include "station/fiscal/FiscalLogging.h"
#include "station/fiscal/FiscalRecordStore.h"
#include "station/fiscal/FiscalRefusalSearch.h"
#include "station/fiscal/FiscalSettingsNotifier.h"
#include "station/fiscal/VerifactuClient.h"
#include "station/fiscal/VerifactuRecord.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <coroutine>
#include <vector>

namespace station {

// The end of one send, which a second caller for the same record waits for.
struct FiscalSendCompletion
{
    bool done = false;
    std::vector<std::coroutine_handle<>> waiters;

    void finish()
    {
        done = true;
        for (std::coroutine_handle<> h : std::exchange(waiters, {}))
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [h] { h.resume(); }, Qt::QueuedConnection);
    }

    struct Awaiter
    {
        FiscalSendCompletion *completion;
        bool await_ready() const noexcept { return completion->done; }
        void await_suspend(std::coroutine_handle<> h) { completion->waiters.push_back(h); }
        void await_resume() const noexcept {}
    };
};

// Marks a request's records as being sent for as long as it lives, whatever way it ends.
class FiscalRetryWorker::InFlight
{
public:
    InFlight(FiscalRetryWorker &worker, const std::vector<FiscalRecord> &records) : m_worker(worker)
    {
        m_completion = std::make_shared<FiscalSendCompletion>();
        m_worker.m_sending = m_completion;
        for (const FiscalRecord &record : records)
            m_worker.m_batch.insert(record.id);
        m_worker.setState(true);
    }
    ~InFlight()
    {
        m_worker.m_batch.clear();
        m_worker.m_sending.reset();
        if (!*m_worker.m_disposed)
            m_worker.setState(false);
        m_completion->finish();
    }
    InFlight(const InFlight &) = delete;
    InFlight &operator=(const InFlight &) = delete;

private:
    FiscalRetryWorker &m_worker;
    std::shared_ptr<FiscalSendCompletion> m_completion;
};

namespace {

// The steady-clock moment the stored wait ends. The wait runs from when the agency asked for
// it and never longer: within one boot of the machine the steady clock measures it, whatever
// the wall clock was set to meanwhile. Across a boot only the wall clock spans the gap; one that
// reads earlier than the moment asked was set back since, and the wait's age is unknown: it is
// taken as over rather than kept longer than asked.
std::optional<std::int64_t> holdDeadlineOf(const std::optional<FiscalSendHold> &hold,
                                           const Clock &clock)
{
    if (!hold)
        return std::nullopt;
    const std::int64_t steadyNow = clock.steadyMilliseconds();
    const std::int64_t wallNow = clock.now().toUtc().millisecondsSinceEpoch();
    if (!hold->waitMs || !hold->askedAtUtcMs) {
        // Stored by an older build: only its end by the wall clock is known.
        const std::int64_t remaining = hold->holdUntilUtcMs - wallNow;
        return remaining > 0 ? std::optional<std::int64_t>(steadyNow + remaining) : std::nullopt;
    }
    const std::int64_t wait = *hold->waitMs;
    if (hold->askedSteadyMs && !hold->bootId.isEmpty() && hold->bootId == clock.bootId() &&
        steadyNow >= *hold->askedSteadyMs)
        return *hold->askedSteadyMs + wait;
    if (wallNow < *hold->askedAtUtcMs)
        return std::nullopt;
    const std::int64_t remaining = std::min(*hold->askedAtUtcMs + wait - wallNow, wait);
    return remaining > 0 ? std::optional<std::int64_t>(steadyNow + remaining) : std::nullopt;
}

// The end of a send that a caller waits for only so long, while the send goes on.
struct BoundedSend
{
    bool done = false;
    bool timedOut = false;
    std::coroutine_handle<> waiter;
    QTimer timer;

    void wake()
    {
        if (auto h = std::exchange(waiter, {}))
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [h] { h.resume(); }, Qt::QueuedConnection);
    }

    struct Awaiter
    {
        BoundedSend *send;
        bool await_ready() const noexcept { return send->done || send->timedOut; }
        void await_suspend(std::coroutine_handle<> h) { send->waiter = h; }
        void await_resume() const noexcept {}
    };
};

QCoro::Task<void> sendToEnd(std::shared_ptr<FiscalRetryWorker> worker, FiscalRecord record,
                            FiscalSettings settings, std::shared_ptr<BoundedSend> send)
{
    try {
        co_await worker->submitFiscalRecord(record, settings);
    } catch (const std::exception &error) {
        // The record stays waiting; the next tick sends it.
        qCWarning(lcFiscal).noquote()
            << "fiscal record " + record.id +
                   " not sent: " + QString::fromStdString(errorText(error));
    } catch (...) {
        qCWarning(lcFiscal).noquote()
            << "fiscal record " + record.id + " not sent: unknown failure";
    }
    send->done = true;
    send->timer.stop();
    send->wake();
}

QCoro::Task<void> drainDetached(std::shared_ptr<FiscalRetryWorker> worker)
{
    try {
        co_await worker->drainPendingFiscalRecords();
    } catch (const std::exception &error) {
        // The failing record was named when it failed; the next tick tries again.
        qCWarning(lcFiscal).noquote()
            << "fiscal resend tick ended early:" << QString::fromStdString(errorText(error));
    } catch (...) {
        qCWarning(lcFiscal) << "fiscal resend tick ended early with an unknown failure";
    }
}

} // namespace

FiscalRetryWorker::FiscalRetryWorker(Ref &ref, std::chrono::milliseconds interval)
    : Notifier<bool>(false), m_ref(ref)
{
    m_timer = std::make_unique<QTimer>();
    m_timer->setInterval(interval);
    QObject::connect(m_timer.get(), &QTimer::timeout, m_timer.get(),
                     [this] { startDrainFromTimer(); });
    m_timer->start();
    auto disposed = m_disposed;
    ref.onDispose([this, disposed] {
        *disposed = true;
        cancelNotifierTimer();
    });
}

FiscalRetryWorker::~FiscalRetryWorker()
{
    *m_disposed = true;
}

void FiscalRetryWorker::cancelNotifierTimer()
{
    if (m_timer)
        m_timer->stop();
}

void FiscalRetryWorker::startDrainFromTimer()
{
    if (*m_disposed)
        return;
    drainDetached(shared_from_this());
}

bool FiscalRetryWorker::held()
{
    const std::shared_ptr<Clock> clock = m_ref.read(clockSourceProvider);
    if (!m_holdLoaded) {
        m_holdDeadline =
            holdDeadlineOf(m_ref.read(fiscalRecordStoreProvider)->fiscalSendHold(), *clock);
        m_holdLoaded = true;
    }
    return m_holdDeadline && clock->steadyMilliseconds() < *m_holdDeadline;
}

QCoro::Task<> FiscalRetryWorker::submitFiscalRecord(FiscalRecord record, FiscalSettings settings)
{
    if (!record.xmlPayload || record.xmlPayload->isEmpty())
        co_return;
    const std::shared_ptr<FiscalRetryWorker> self = shared_from_this();
    if (isInFlight(record.id)) {
        const std::shared_ptr<FiscalSendCompletion> completion = m_sending;
        co_await FiscalSendCompletion::Awaiter{completion.get()};
        co_return;
    }
    // A record that can never be sent says why at once, and nothing goes out for it.
    const std::optional<FiscalSendBlock> block =
        record.sendBlock ? record.sendBlock : registrationSendBlock(*record.xmlPayload);
    if (block) {
        std::shared_ptr<FiscalRecordStore> store = m_ref.read(fiscalRecordStoreProvider);
        store->blockFiscalRecord(record.id, *block);
        store->updateFiscalRecordStatus(record.id,
                                        AeatSubmitResult::failure(fiscalSendBlockMessage(*block)));
        co_return;
    }
    // Another request is under way, or the agency asked for a pause: the record goes with the
    // next send, after the older ones.
    if (m_sending || held())
        co_return;
    // Named: g++ 12 destroys a lambda made inside a co_await's operand twice.
    const std::function<std::vector<FiscalRecord>()> window = [this, id = record.id] {
        return m_ref.read(fiscalRecordStoreProvider)->pendingFiscalRecordsThrough(id);
    };
    co_await sendDue(record.userId, window, std::move(settings));
}

QCoro::Task<bool> FiscalRetryWorker::submitFiscalRecordWithin(FiscalRecord record,
                                                              FiscalSettings settings,
                                                              std::chrono::milliseconds limit)
{
    auto send = std::make_shared<BoundedSend>();
    send->timer.setSingleShot(true);
    QObject::connect(&send->timer, &QTimer::timeout, &send->timer, [raw = send.get()] {
        raw->timedOut = true;
        raw->wake();
    });
    send->timer.start(limit);
    sendToEnd(shared_from_this(), std::move(record), std::move(settings), send);
    co_await BoundedSend::Awaiter{send.get()};
    send->timer.stop();
    co_return send->done;
}

QCoro::Task<> FiscalRetryWorker::drainPendingFiscalRecords()
{
    if (m_sending)
        co_return;
    const FiscalSettings settings = m_ref.read(fiscalSettingsProvider);
    if (!settings.verifactuActive())
        co_return;
    const std::int64_t userId = m_ref.read(hostLinkUserIdProvider);
    if (userId == 0 || held())
        co_return;
    const std::shared_ptr<FiscalRetryWorker> self = shared_from_this();
    const std::shared_ptr<FiscalRecordStore> store = m_ref.read(fiscalRecordStoreProvider);
    store->refuseBlockedFiscalRecords(userId);
    const std::function<std::vector<FiscalRecord>()> window = [this, userId] {
        return m_ref.read(fiscalRecordStoreProvider)->pendingFiscalRecords(userId);
    };
    co_await sendDue(userId, window, settings);
}

QCoro::Task<> FiscalRetryWorker::sendDue(std::int64_t userId,
                                         std::function<std::vector<FiscalRecord>()> window,
                                         FiscalSettings settings)
{
    const std::shared_ptr<FiscalRetryWorker> self = shared_from_this();
    const std::shared_ptr<bool> disposed = m_disposed;
    if (settings.installationNumber.trimmed().isEmpty())
        settings.installationNumber = loadOrCreateDeviceNumber(*m_ref.read(stationPrefsProvider));
    FiscalRefusalSearch search(userId, fiscalSendContext(settings));
    for (;;) {
        std::shared_ptr<FiscalRecordStore> store = m_ref.read(fiscalRecordStoreProvider);
        const std::vector<FiscalRecord> batch =
            requestOf(*store, search.nextRequest(*store, window), settings);
        if (batch.empty())
            co_return;
        const AeatSubmitResult result = co_await sendRequest(batch, settings);
        if (*disposed)
            co_return;
        store = m_ref.read(fiscalRecordStoreProvider);
        std::vector<std::pair<QString, AeatSubmitResult>> outcomes;
        try {
            store->inTransaction([&] {
                outcomes = search.digest(*store, batch, result);
                store->updateFiscalRecordStatuses(outcomes);
            });
        } catch (const std::exception &error) {
            QStringList ids;
            for (const FiscalRecord &record : batch)
                ids.push_back(record.id);
            qCWarning(lcFiscal).noquote()
                << "fiscal records" << ids.join(QLatin1Char(' '))
                << "not stored:" << QString::fromStdString(errorText(error));
            throw;
        }
        logUnsent(outcomes);
        // The records of a refused request are told apart send by send, each after the wait
        // the agency asks for.
        if (!search.sendsAgain() || held())
            co_return;
    }
}

std::vector<FiscalRecord> FiscalRetryWorker::requestOf(FiscalRecordStore &store,
                                                       const std::vector<FiscalRecord> &records,
                                                       const FiscalSettings &settings)
{
    if (records.empty())
        return {};
    // Before anything goes out: is this database an older copy of the one that sent the
    // merchant's later numbers? Then what it still holds may be at the agency already.
    store.checkFiscalNumbering(records.front().userId, settings);

    // A document whose tax ids the agency's schema refuses is never sent, whatever the settings
    // say now: its fingerprint was taken over the wrong id. Without the ids in the settings
    // nothing is sent.
    std::vector<FiscalRecord> batch;
    std::vector<std::pair<QString, AeatSubmitResult>> refused;
    QString head;
    for (const FiscalRecord &record : records) {
        if (const std::optional<FiscalSendBlock> block =
                registrationSendBlock(*record.xmlPayload)) {
            store.blockFiscalRecord(record.id, *block);
            refused.emplace_back(record.id,
                                 AeatSubmitResult::failure(fiscalSendBlockMessage(*block)));
            continue;
        }
        if (!settings.canSubmit()) {
            refused.emplace_back(
                record.id, AeatSubmitResult::failure(QString::fromUtf8(kFiscalRefusedMessage)));
            continue;
        }
        // One issuer per request: a record of another one waits for the next send, and so do
        // all after it.
        const QString recordHead = registrationRequestHead(*record.xmlPayload);
        if (batch.empty())
            head = recordHead;
        else if (recordHead != head)
            break;
        batch.push_back(record);
    }
    if (!refused.empty())
        store.updateFiscalRecordStatuses(refused);
    return batch;
}

QCoro::Task<AeatSubmitResult> FiscalRetryWorker::sendRequest(std::vector<FiscalRecord> batch,
                                                             FiscalSettings settings)
{
    const std::shared_ptr<FiscalRetryWorker> self = shared_from_this();
    std::shared_ptr<FiscalRecordStore> store = m_ref.read(fiscalRecordStoreProvider);
    InFlight inFlight(*this, batch);
    QStringList ids;
    std::vector<QString> envelopes;
    for (const FiscalRecord &record : batch) {
        ids.push_back(record.id);
        envelopes.push_back(*record.xmlPayload);
    }
    // Kept outside the database before the request leaves: a copy of the database put back
    // later knows that these numbers may be the agency's.
    store->noteFiscalNumbersSent(batch);
    // An attempt counts once request bytes are handed to the TLS session with the agency
    // itself: from then on it may hold the records, and an answer to a later send knows that
    // this one may have reached it. A connection refused, a proxy's tunnel or a handshake that
    // failed leaves nothing at the agency; nor does a session that the agency's TLS alert ends
    // for the client certificate, which TLS 1.3 tells only after the request is written: that
    // count is taken back. A close, a reset, a time-out or an answer lost on the way keeps it.
    // It is durable in between, so a station stopped while waiting for the answer keeps it.
    const auto count = [store, ids](std::int64_t by) {
        try {
            store->markFiscalSendAttempts(ids, by);
        } catch (const std::exception &error) {
            qCWarning(lcFiscal).noquote()
                << "fiscal records" << ids.join(QLatin1Char(' '))
                << "sent, attempt not counted:" << QString::fromStdString(errorText(error));
        }
    };
    // Named: g++ 12 destroys a lambda made inside a co_await's operand twice.
    const auto written = [count] { count(1); };
    const auto takenBack = [count] { count(-1); };
    const std::shared_ptr<VerifactuClient> client = m_ref.read(verifactuClientProvider);
    AeatSubmitResult result = co_await client->postVerifactuSoap(
        settings, buildBatchEnvelope(envelopes), written, takenBack);
    if (*m_disposed || !result.tiempoEsperaEnvio)
        co_return result;
    const std::shared_ptr<Clock> clock = m_ref.read(clockSourceProvider);
    FiscalSendHold hold;
    const std::int64_t wait = *result.tiempoEsperaEnvio * 1000;
    hold.askedAtUtcMs = clock->now().toUtc().millisecondsSinceEpoch();
    hold.waitMs = wait;
    hold.holdUntilUtcMs = *hold.askedAtUtcMs + wait;
    hold.askedSteadyMs = clock->steadyMilliseconds();
    hold.bootId = clock->bootId();
    m_holdDeadline = *hold.askedSteadyMs + wait;
    m_holdLoaded = true;
    m_ref.read(fiscalRecordStoreProvider)->setFiscalSendHold(hold);
    co_return result;
}

// A record whose send failed waits for the timer's next tick, or for the end of the wait the
// agency asked for when that comes later: said once for each send that failed.
void FiscalRetryWorker::logUnsent(
    const std::vector<std::pair<QString, AeatSubmitResult>> &outcomes) const
{
    QStringList unsent;
    QString why;
    for (const auto &[id, outcome] : outcomes) {
        if (fiscalStatusForResult(outcome, false) != FiscalRecordStatus::sendFailed)
            continue;
        unsent.push_back(id);
        if (why.isEmpty())
            why = outcome.message.value_or(QStringLiteral("no registration in the answer"));
    }
    if (unsent.isEmpty())
        return;
    QString when = QStringLiteral("when the resend runs again");
    if (m_timer && m_timer->isActive()) {
        std::int64_t wait = std::max(0, m_timer->remainingTime());
        if (m_holdDeadline)
            wait = std::max(wait, *m_holdDeadline -
                                      m_ref.read(clockSourceProvider)->steadyMilliseconds());
        when = QStringLiteral("in %1 ms").arg(wait);
    }
    qCWarning(lcFiscal).noquote() << QStringLiteral(
                                         "fiscal records %1 not registered: %2; sent again %3")
                                         .arg(unsent.join(QLatin1Char(' ')), why, when);
}

const Provider<std::chrono::milliseconds>
    fiscalRetryIntervalProvider("fiscalRetryIntervalProvider",
                                [](Ref &) { return kFiscalRetryInterval; });

const NotifierProvider<FiscalRetryWorker>
    fiscalRetryWorkerProvider("fiscalRetryWorkerProvider", [](Ref &ref) {
        return std::make_shared<FiscalRetryWorker>(ref, ref.read(fiscalRetryIntervalProvider));
    });

} // namespace station
