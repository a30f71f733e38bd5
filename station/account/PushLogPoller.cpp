#include "station/account/PushLogPoller.h"

#include "station/account/AccountLogging.h"
#include "station/account/AccountProviders.h"
#include "station/account/PushLogApplier.h"
#include "station/session/DeviceSessionStore.h"
#include "station/session/StaffList.h"
#include "station/core/Catalog.h"
#include "station/core/ClockProviders.h"
#include "station/core/DatabaseProviders.h"
#include "station/core/Errors.h"
#include "station/core/FloorOverlay.h"
#include "station/core/Sqlite.h"
#include "station/core/StoreReaders.h"

#include <QLoggingCategory>
#include <QTimer>

#include <set>

#include <sqlite3.h>

namespace station {

namespace {

class QtPushLogTimers : public PushLogTimers
{
public:
    void startPeriodic(std::chrono::milliseconds interval, std::function<void()> tick) override
    {
        m_periodic = std::make_unique<QTimer>();
        m_periodic->setInterval(interval);
        QObject::connect(m_periodic.get(), &QTimer::timeout, m_periodic.get(), std::move(tick));
        m_periodic->start();
    }
    void startOnce(std::chrono::milliseconds delay, std::function<void()> tick) override
    {
        m_once = std::make_unique<QTimer>();
        m_once->setSingleShot(true);
        m_once->setInterval(delay);
        QObject::connect(m_once.get(), &QTimer::timeout, m_once.get(), std::move(tick));
        m_once->start();
    }
    void stopAll() override
    {
        m_periodic.reset();
        m_once.reset();
    }

private:
    std::unique_ptr<QTimer> m_periodic;
    std::unique_ptr<QTimer> m_once;
};

QCoro::Task<void> pullDetached(std::shared_ptr<PushLogPoller> poller)
{
    try {
        co_await poller->pullPushLogs();
    } catch (const std::exception &e) {
        qCDebug(lcPushLog).noquote()
            << "[push-log] 拉取失败:" << QString::fromStdString(errorText(e));
    } catch (...) {
        qCDebug(lcPushLog).noquote() << "[push-log] 拉取失败";
    }
}

// A failure of the station itself rather than of the entry: the entry is left unreported, so
// the back office offers it again once the database is usable, instead of it being marked
// failed for good.
bool isStationFault(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const SqliteError &e) {
        switch (e.code() & 0xff) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
        case SQLITE_NOMEM:
        case SQLITE_READONLY:
        case SQLITE_IOERR:
        case SQLITE_CORRUPT:
        case SQLITE_FULL:
        case SQLITE_CANTOPEN:
            return true;
        default:
            return false;
        }
    } catch (const StateError &) {
        return true; // the database is not open
    } catch (...) {
        return false;
    }
}

// What the cashier can do about a pull that failed this way.
QString adviceFor(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const PushLogRefused &) {
        // The usual cause: the back office no longer takes this station's sign-in.
        return QStringLiteral("请在员工登录页点「退出商户账号」，再用商户账号重新登录本机");
    } catch (const CloudApiError &) {
        return QStringLiteral("请检查本机网络，以及能否连上云端后台");
    } catch (...) {
    }
    return QStringLiteral("请在「设置」的推送同步里点「立即同步」重试，仍失败请重启本机");
}

std::optional<std::string> idKey(const PushLogRecord &record)
{
    if (!record.id || record.id->is_null())
        return std::nullopt;
    return dumpJson(*record.id);
}

// An entry the station did not apply, said once where it is refused: the merchant reads the
// words in the back office, the station's own log keeps them beside what it did apply. Never
// its body, which may carry a password.
void logNotApplied(const PushLogRecord &record, const QString &words)
{
    const QString id = record.id ? fromStd(dumpJson(*record.id)) : QStringLiteral("null");
    qCWarning(lcPushLog).noquote()
        << "[push-log] " + record.type + u'/' + record.operate + u' ' + id + " 处理失败: " + words;
}

} // namespace

PushLogPullState copyPushState(const PushLogPullState &state, bool running,
                               const PushStateChanges &changes)
{
    PushLogPullState next = state;
    next.running = running;
    if (changes.lastTime)
        next.lastTime = changes.lastTime;
    if (changes.lastCount)
        next.lastCount = *changes.lastCount;
    if (changes.totalCount)
        next.totalCount = *changes.totalCount;
    if (changes.lastError)
        next.lastError = changes.lastError;
    if (changes.advice)
        next.advice = changes.advice;
    if (changes.failedPulls)
        next.failedPulls = *changes.failedPulls;
    if (changes.clearError) {
        next.lastError.reset();
        next.advice.reset();
    }
    return next;
}

std::unique_ptr<PushLogTimers> makeQtPushLogTimers()
{
    return std::make_unique<QtPushLogTimers>();
}

const NotifierProvider<PushLogPoller> pushLogPollerProvider("pushLogPollerProvider", [](Ref &ref) {
    return std::make_shared<PushLogPoller>(ref);
});

PushLogPoller::PushLogPoller(Ref &ref, std::unique_ptr<PushLogTimers> timers)
    : Notifier<PushLogPullState>(PushLogPullState{}), m_ref(ref), m_timers(std::move(timers))
{
    auto disposed = m_disposed;
    auto owned = m_timers;
    ref.onDispose([disposed, owned] {
        *disposed = true;
        owned->stopAll();
    });
    // The timers belong to this poller and stop before it goes, so the ticks may use this.
    m_timers->startPeriodic(kInterval, [this] { startPull(); });
    m_timers->startOnce(kFirstPull, [this] { startPull(); });
}

PushLogPoller::~PushLogPoller()
{
    m_timers->stopAll();
}

void PushLogPoller::startPull()
{
    if (*m_disposed)
        return;
    pullDetached(shared_from_this());
}

void PushLogPoller::endSignIn()
{
    PushLogPullState next = copyPushState(state(), state().running,
                                          PushStateChanges{.failedPulls = 0, .clearError = true});
    next.lastTime.reset();
    next.lastCount = 0;
    if (next != state())
        setState(next);
}

void PushLogPoller::reportSettingsFailure(const std::string &text)
{
    const QString message = fromStd(text);
    // Every tick meets the same missing settings: say it once, keep it in the state.
    if (state().lastError != message)
        qCDebug(lcPushLog).noquote() << "[push-log]" << message;
    setState(copyPushState(state(), false, PushStateChanges{.lastError = message}));
}

QCoro::Task<void> PushLogPoller::pullPushLogs()
{
    if (state().running || *m_disposed)
        co_return;
    ProviderContainer &container = m_ref.container();
    std::optional<MerchantAccount> merchant;
    try {
        const DeviceSession session =
            loadDeviceSession(*container.read(posRepositoryProvider)).value_or(DeviceSession{});
        if (!session.merchant || !session.store || !session.lastSyncedAt)
            co_return;
        merchant = session.merchant;
    } catch (const std::exception &e) {
        qCDebug(lcPushLog).noquote() << "[push-log] 读取会话失败:" << fromStd(errorText(e));
        co_return;
    }

    std::shared_ptr<PushHttpClient> client;
    try {
        client = container.read(pushHttpClientProvider);
    } catch (const std::exception &e) {
        reportSettingsFailure(errorText(e));
        co_return;
    }
    client->accessToken = merchant->accessToken;

    // running is tested above and set here with no wait in between: two pulls never overlap.
    setState(copyPushState(state(), true));
    auto self = shared_from_this();
    const std::shared_ptr<bool> disposed = m_disposed;
    std::int64_t applied = 0;
    std::exception_ptr failure;
    try {
        co_await runRounds(client, merchant->loginName, applied);
    } catch (...) {
        failure = std::current_exception();
    }
    if (*disposed)
        co_return;
    if (applied > 0) {
        try {
            refreshStoreDataFromDb(container, *merchant);
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    PushStateChanges changes;
    changes.lastTime = container.read(clockSourceProvider)->now();
    changes.lastCount = applied;
    changes.totalCount = state().totalCount + applied;
    if (failure) {
        changes.lastError = fromStd(errorText(failure));
        changes.advice = adviceFor(failure);
        changes.failedPulls = state().failedPulls + 1;
        // A cause that stays (an answer over the size bound, a cloud out of reach) fails every
        // tick: it is said once, when it first appears, and kept in the state for the screen.
        if (state().lastError != changes.lastError)
            qCWarning(lcPushLog).noquote() << "[push-log] 推送同步失败：" + *changes.lastError;
    } else {
        changes.clearError = true;
        changes.failedPulls = 0;
    }
    setState(copyPushState(state(), false, changes));
}

QCoro::Task<void> PushLogPoller::runRounds(std::shared_ptr<PushHttpClient> client, QString account,
                                           std::int64_t &applied)
{
    const std::shared_ptr<bool> disposed = m_disposed;
    ProviderContainer &container = m_ref.container();
    PushLogApplier applier(container.read(posDatabaseProvider));
    const QString machineCode = client->deviceNumber;
    // Entries reported during this pull: a back office that offers one again gets no second
    // application, and a round of nothing but those ends the pull.
    std::set<std::string> reported;

    for (int round = 0; round < kMaxRounds; ++round) {
        std::vector<PushLogRecord> records = co_await fetchPushLogs(*client, account, machineCode);
        if (*disposed || records.empty())
            co_return;
        std::vector<PushCallbackItem> items;
        std::vector<std::optional<std::string>> keys;
        std::exception_ptr halt;
        for (const PushLogRecord &record : records) {
            const std::optional<std::string> key = idKey(record);
            if (key && reported.count(*key))
                continue;
            const Json logId = record.id.value_or(Json());
            if (key) {
                if (auto earlier = m_unreported.find(*key); earlier != m_unreported.end()) {
                    items.push_back(earlier->second);
                    keys.push_back(key);
                    continue;
                }
            }
            PushCallbackItem item{logId, false, std::nullopt};
            if (record.machineCode != machineCode) {
                item.message = QStringLiteral("machine_code2 != machine_code");
                logNotApplied(record, *item.message);
            } else {
                try {
                    const PushApplyResult result =
                        applier.applyPushLogEntry(record.body, record.operate, record.type);
                    item.success = result.success;
                    item.message = result.message;
                    if (result.success && result.applied)
                        ++applied;
                    if (!result.success)
                        logNotApplied(record, result.message.value_or(QString()));
                } catch (...) {
                    const std::exception_ptr error = std::current_exception();
                    if (isStationFault(error)) {
                        halt = error;
                        break;
                    }
                    logNotApplied(record, fromStd(errorText(error)));
                    // Read by people in the back office: in words, not the failure's kind.
                    item.message = QStringLiteral("[客户端系统异常] ") + fromStd(screenText(error));
                }
            }
            if (key)
                m_unreported[*key] = item;
            items.push_back(std::move(item));
            keys.push_back(key);
        }
        if (items.empty() && !halt)
            co_return;
        co_await postPushLogCallback(*client, machineCode, items, account);
        if (*disposed)
            co_return;
        for (const std::optional<std::string> &key : keys) {
            if (key) {
                reported.insert(*key);
                m_unreported.erase(*key);
            }
        }
        if (halt)
            std::rethrow_exception(halt);
    }
}

QString pushFailureNotice(const PushLogPullState &state)
{
    if (state.failedPulls < PushLogPoller::kFailuresTold || !state.lastError)
        return QString();
    // What to do before why: where the words are too many for the top bar, the failure's own
    // text is what a tap shows.
    QString text =
        QStringLiteral("后台的更改已停止同步：推送同步连续 %1 次失败。").arg(state.failedPulls);
    if (state.advice)
        text += *state.advice + QStringLiteral("。");
    return text + QStringLiteral("原因：") + fromStd(screenText(toStd(*state.lastError)));
}

void refreshStoreDataFromDb(ProviderContainer &container, const MerchantAccount &merchant)
{
    const std::optional<std::int64_t> userId = merchantUserId(merchant);
    if (!userId)
        return;
    PosRepositoryPtr repository = container.read(posRepositoryProvider);
    const std::optional<DeviceSession> session = loadDeviceSession(*repository);
    const QString storeId = session && session->store ? session->store->id : QString();

    // Empty lists are published too: the last dish or table deleted in the back office must
    // leave the screens, not stay on them.
    std::vector<MenuCategory> categories = queryMenuCategories(*repository, *userId);
    std::vector<MenuProduct> products = queryMenuProducts(*repository, *userId);
    std::vector<FloorArea> areas = queryFloorAreas(*repository, *userId);
    std::vector<FloorTable> tables = queryFloorTables(*repository);
    std::vector<StaffMember> staff = queryStaff(*repository, storeId, *userId);
    // What hangs on an area or category the station does not have stays on the screens.
    categories =
        addMissingCategories(categories, products, queryDisabledCategoryIds(*repository, *userId));
    areas = addMissingAreas(areas, tables);
    container.notifier(categoriesProvider).setMenuCategories(std::move(categories));
    container.notifier(productsProvider).setMenuProducts(std::move(products));
    container.notifier(floorOverlayProvider)
        .setFloorSnapshot(FloorSnapshot{std::move(areas), std::move(tables)});
    container.notifier(staffListProvider).setStaffList(std::move(staff));
}

} // namespace station
