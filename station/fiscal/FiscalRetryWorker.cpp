#include "station/fiscal/FiscalRetryWorker.h"

#include "station/core/Errors.h"
#include "station/core/MerchantUserId.h"
#include "station/core/StationPrefs.h"
#include "station/fiscal/FiscalRecordStore.h"
#include "station/fiscal/FiscalSettingsNotifier.h"
#include "station/fiscal/VerifactuClient.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QTimer>

#include <coroutine>
#include <vector>

namespace station {

namespace {

Q_LOGGING_CATEGORY(lcFiscal, "VavAreFiscal")

} // namespace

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

// Marks a record as being sent for as long as it lives, whatever way the send ends.
class FiscalRetryWorker::InFlight
{
public:
    InFlight(FiscalRetryWorker &worker, QString id) : m_worker(worker), m_id(std::move(id))
    {
        m_completion = std::make_shared<FiscalSendCompletion>();
        m_worker.m_inFlight[m_id] = m_completion;
    }
    ~InFlight()
    {
        m_worker.m_inFlight.erase(m_id);
        m_completion->finish();
    }
    InFlight(const InFlight &) = delete;
    InFlight &operator=(const InFlight &) = delete;

private:
    FiscalRetryWorker &m_worker;
    QString m_id;
    std::shared_ptr<FiscalSendCompletion> m_completion;
};

namespace {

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

bool FiscalRetryWorker::held() const
{
    return m_holdUntil && std::chrono::steady_clock::now() < *m_holdUntil;
}

QCoro::Task<> FiscalRetryWorker::submitFiscalRecord(FiscalRecord record, FiscalSettings settings)
{
    if (!record.xmlPayload || record.xmlPayload->isEmpty())
        co_return;
    const std::shared_ptr<FiscalRetryWorker> self = shared_from_this();
    const std::shared_ptr<bool> disposed = m_disposed;
    if (auto running = m_inFlight.find(record.id); running != m_inFlight.end()) {
        const std::shared_ptr<FiscalSendCompletion> completion = running->second;
        co_await FiscalSendCompletion::Awaiter{completion.get()};
        co_return;
    }
    InFlight inFlight(*this, record.id);

    std::shared_ptr<FiscalRecordStore> store = m_ref.read(fiscalRecordStoreProvider);
    // The record may have been answered since the caller read it: a final one is never resent.
    if (const std::optional<FiscalRecord> current = store->fiscalRecordById(record.id);
        current && !isFiscalRecordPending(current->status))
        co_return;
    if (!settings.canSubmit()) {
        store->updateFiscalRecordStatus(
            record.id, AeatSubmitResult::failure(QString::fromUtf8(kFiscalRefusedMessage)));
        co_return;
    }
    if (settings.installationNumber.trimmed().isEmpty())
        settings.installationNumber = loadOrCreateDeviceNumber(*m_ref.read(stationPrefsProvider));

    const std::shared_ptr<VerifactuClient> client = m_ref.read(verifactuClientProvider);
    const AeatSubmitResult result =
        co_await client->postVerifactuSoap(settings, *record.xmlPayload);
    if (*disposed)
        co_return;
    if (result.tiempoEsperaEnvio)
        m_holdUntil =
            std::chrono::steady_clock::now() + std::chrono::seconds(*result.tiempoEsperaEnvio);
    store = m_ref.read(fiscalRecordStoreProvider);
    store->updateFiscalRecordStatus(record.id, result);
}

QCoro::Task<> FiscalRetryWorker::drainPendingFiscalRecords()
{
    if (state())
        co_return;
    const FiscalSettings settings = m_ref.read(fiscalSettingsProvider);
    if (!settings.verifactuActive())
        co_return;
    const std::int64_t userId = m_ref.read(hostLinkUserIdProvider);
    if (userId == 0 || held())
        co_return;
    const std::vector<FiscalRecord> records =
        m_ref.read(fiscalRecordStoreProvider)->pendingFiscalRecords(userId);
    if (records.empty())
        co_return;

    const std::shared_ptr<FiscalRetryWorker> self = shared_from_this();
    const std::shared_ptr<bool> disposed = m_disposed;
    setState(true);
    try {
        for (const FiscalRecord &record : records) {
            // The agency asked for a pause: the rest waits for a later tick.
            if (*disposed || held())
                break;
            if (isInFlight(record.id))
                continue;
            try {
                co_await submitFiscalRecord(record, settings);
            } catch (const std::exception &error) {
                qCWarning(lcFiscal).noquote()
                    << "fiscal record" << record.id
                    << "not stored:" << QString::fromStdString(errorText(error));
                throw;
            }
        }
    } catch (...) {
        if (!*disposed)
            setState(false);
        throw;
    }
    if (!*disposed)
        setState(false);
}

const Provider<std::chrono::milliseconds>
    fiscalRetryIntervalProvider("fiscalRetryIntervalProvider",
                                [](Ref &) { return kFiscalRetryInterval; });

const NotifierProvider<FiscalRetryWorker>
    fiscalRetryWorkerProvider("fiscalRetryWorkerProvider", [](Ref &ref) {
        return std::make_shared<FiscalRetryWorker>(ref, ref.read(fiscalRetryIntervalProvider));
    });

} // namespace station
