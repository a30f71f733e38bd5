#include "station/account/SessionNotifier.h"

#include "station/account/AccountProviders.h"
#include "station/account/CurrentCashierUidNotifier.h"
#include "station/account/HostJoinNotifier.h"
#include "station/account/HostStartFailedNotifier.h"
#include "station/account/HostTicketsAtStart.h"
#include "station/account/PushLogPoller.h"
#include "station/account/SignOutUnfinishedNotifier.h"
#include "station/account/StaffSignedOutNotifier.h"
#include "station/account/StationRole.h"
#include "station/account/StoreDataFromDb.h"
#include "station/account/StoreSync.h"
#include "station/hostlink/HostBaseUrlNotifier.h"
#include "station/hostlink/HostLinkKeyNotifier.h"
#include "station/hostlink/RefreshHostTickets.h"
#include "station/session/DeviceSessionStore.h"
#include "station/session/SessionLogging.h"
#include "station/session/StaffList.h"
#include "station/session/StaffPassword.h"
#include "station/core/Catalog.h"
#include "station/core/ConfigKeys.h"
#include "station/core/DatabaseProviders.h"
#include "station/core/Errors.h"
#include "station/core/FloorOverlay.h"
#include "station/core/Json.h"
#include "station/core/LiveTickets.h"
#include "station/core/StoreReaders.h"
#include "station/hostlink/HostLinkAuth.h"
#include "station/hostlink/HostService.h"

#include <QLoggingCategory>

#include <algorithm>

// Every task is made in a statement of its own and then awaited by name: g++ 12 destroys the
// temporaries of an awaited expression twice, and a shared pointer or a string among them would
// be released twice.

namespace station {

namespace {

PosRepository &repositoryOf(ProviderContainer &container)
{
    return *container.read(posRepositoryProvider);
}

const StationPrefs &prefsOf(ProviderContainer &container)
{
    return *container.read(stationPrefsProvider);
}

const char *const kSignOutUnfinishedNow =
    "已退出商户账号，但本机保存的登录信息未能清除，下次启动不会自动登录";
const char *const kSignOutUnfinishedAtStart =
    "上次退出商户账号时本机保存的登录信息未能清除，请重新登录";

// Deletes the owner row and the session row, each tried whatever the other did: none when both
// went, else what failed.
std::optional<std::string> clearStoredSignIn(PosRepository &repository)
{
    std::optional<std::string> failure;
    try {
        deleteOwnerAccount(repository);
    } catch (const std::exception &e) {
        failure = "owner row: " + errorText(e);
    }
    try {
        clearDeviceSessionRow(repository);
    } catch (const std::exception &e) {
        failure = failure.value_or(std::string()) + (failure ? "; " : "") +
                  "session row: " + errorText(e);
    }
    return failure;
}

bool hasError(const std::exception_ptr &e)
{
    return static_cast<bool>(e);
}

// The merchant with the store key of its password, derived now; one without a password keeps
// the key it has.
MerchantAccount withStoreKey(MerchantAccount merchant)
{
    if (merchant.password)
        merchant.linkKey = storeKeyText(deriveStoreKey(*merchant.password, merchant.id));
    return merchant;
}

// What the link clients prove to the host: the merchant's store key and the session's store.
void publishStoreKey(ProviderContainer &container, const DeviceSession &session)
{
    container.notifier(hostLinkKeyProvider)
        .set(storeKeyFromText(session.merchant ? session.merchant->linkKey.value_or(QString())
                                               : QString()));
    if (session.store)
        container.notifier(currentStoreIdProvider).set(session.store->id);
}

// Said once at start so that whoever looks at the console sees why the cloud stays away.
void logMissingCloudSettings(ProviderContainer &container)
{
    try {
        container.read(cloudSettingsProvider);
    } catch (const std::exception &e) {
        qCWarning(lcSession).noquote()
            << QStringLiteral("[cloud] ") + QString::fromStdString(errorText(e));
    }
}

} // namespace

const NotifierProvider<SessionNotifier> sessionProvider("sessionProvider", [](Ref &ref) {
    auto notifier = std::make_shared<SessionNotifier>(ref);
    notifier->start();
    return notifier;
});

namespace {

const QString kStaffRemoved = QStringLiteral("该员工已被停用或删除");

bool listsStaff(const std::vector<StaffMember> &staff, const StaffMember &member)
{
    return std::any_of(staff.begin(), staff.end(),
                       [&](const StaffMember &s) { return s.id == member.id; });
}

} // namespace

std::int64_t integerIdOrZero(const QString &id)
{
    bool ok = false;
    const qlonglong value = id.toLongLong(&ok, 10);
    // toLongLong accepts surrounding blanks and a plus sign; an id is digits with an optional
    // minus.
    if (!ok || id.isEmpty() || id.trimmed() != id || id.startsWith(QLatin1Char('+')))
        return 0;
    return value;
}

bool matchesStaffCredentials(const StaffMember &staff, const QString &jobNumber,
                             const QString &password)
{
    if (staff.code != jobNumber.trimmed())
        return false;
    // An empty PIN never signs anybody in, whatever an older writer stored for the cashier (a
    // hash of nothing, or nothing at all).
    const QString typed = password.trimmed();
    if (typed.isEmpty() || staff.pin.isEmpty())
        return false;
    return verifyStaffPassword(typed, staff.pin);
}

void rememberMerchantAccount(const StationPrefs &prefs, const QString &account)
{
    const QString trimmed = account.trimmed();
    if (!trimmed.isEmpty())
        prefs.store().setString(QLatin1String(config::kLastMerchantLogin), trimmed);
}

std::optional<QString> loadLastMerchantLogin(const StationPrefs &prefs)
{
    auto stored = prefs.store().getString(QLatin1String(config::kLastMerchantLogin));
    if (!stored || stored->isEmpty())
        return std::nullopt;
    return stored;
}

void clearSessionCache(const StationPrefs &prefs)
{
    for (const char *key :
         {config::kLegacyDeviceSession, config::kLegacyStoreStaff, config::kLegacyStoreFloor,
          config::kLegacyStoreCatalog, config::kLegacyStoreTickets, config::kLegacyStoreSales,
          config::kLegacyStoreSalesSeq})
        prefs.store().remove(QLatin1String(key));
}

SessionNotifier::SessionNotifier(Ref &ref)
    : Notifier<SessionState>(SessionState::loading()), m_ref(ref)
{
    std::weak_ptr<bool> disposed = m_disposed;
    ref.onDispose([disposed] {
        if (auto d = disposed.lock())
            *d = true;
    });
    // Every new staff list (a push-log pull, a download) ends the session of a cashier it no
    // longer holds. During the restore the state is still loading; the restore checks itself.
    ref.listen(staffListProvider, [this, disposed] {
        auto d = disposed.lock();
        if (!d || *d || m_loggingOut || !state().hasValue())
            return;
        try {
            signOutStaffNotIn(container().read(staffListProvider));
        } catch (const std::exception &e) {
            qCWarning(lcSession).noquote()
                << "[session] 注销员工失败:" << QString::fromStdString(errorText(e));
        }
    });
}

void SessionNotifier::signOutStaffNotIn(const std::vector<StaffMember> &staff)
{
    const DeviceSession session = currentSession();
    if (!session.staff || listsStaff(staff, *session.staff))
        return;
    container().notifier(staffSignedOutProvider).set(kStaffRemoved);
    setSession(copySession(session, SessionChanges{.clearStaff = true}));
}

ProviderContainer &SessionNotifier::container() const
{
    return m_ref.container();
}

void SessionNotifier::ensureLive() const
{
    if (*m_disposed)
        throw StateError("会话已结束");
}

void SessionNotifier::start()
{
    // The task runs on by itself; it holds the notifier while it runs.
    [](std::shared_ptr<SessionNotifier> self) -> QCoro::Task<> {
        std::optional<DeviceSession> restored;
        std::string failure;
        try {
            QCoro::Task<DeviceSession> task = self->restoreSession();
            restored = co_await task;
        } catch (const std::exception &e) {
            failure = errorText(e);
        }
        if (*self->m_disposed)
            co_return;
        if (restored) {
            const bool join = mustJoinHost(self->container(), *restored);
            self->setState(SessionState::data(std::move(*restored)));
            // A station told to join a host is its client or keeps trying to become one.
            if (join)
                self->container().notifier(hostJoinProvider).keepJoining();
        } else
            self->setState(SessionState::error(failure));
    }(shared_from_this());
}

DeviceSession SessionNotifier::currentSession() const
{
    return state().valueOrNone().value_or(DeviceSession{});
}

StoreSyncHooks SessionNotifier::storeSyncHooks()
{
    std::weak_ptr<SessionNotifier> weak = weak_from_this();
    ProviderContainer *c = &container();
    StoreSyncHooks hooks;
    hooks.currentSession = [weak] {
        auto self = weak.lock();
        return self ? self->currentSession() : DeviceSession{};
    };
    hooks.setSession = [weak](const DeviceSession &session) {
        auto self = weak.lock();
        if (!self || *self->m_disposed)
            throw StateError("会话已结束");
        self->setSession(session);
    };
    hooks.setCurrentIds = [c](const QString &storeId, std::int64_t userId) {
        c->notifier(currentStoreIdProvider).set(storeId);
        c->notifier(currentUserIdProvider).set(userId);
    };
    hooks.refreshHostTickets = [c] { return refreshHostTickets(*c); };
    return hooks;
}

void SessionNotifier::setSession(const DeviceSession &session)
{
    ProviderContainer &c = container();
    persistSession(repositoryOf(c), session);
    publishStoreKey(c, session);
    c.notifier(hostBaseUrlProvider).set(session.hostBaseUrl);
    setState(SessionState::data(session));
}

QCoro::Task<DeviceSession> SessionNotifier::restoreSession()
{
    auto self = shared_from_this();
    logMissingCloudSettings(container());
    // The stored sign-in of a sign-out that did not finish signs nobody in: it is cleared now if
    // it can be, and the station starts signed out either way.
    if (prefsOf(container())
            .store()
            .getBool(QLatin1String(config::kSignOutUnfinished))
            .value_or(false))
        co_return startSignedOut();
    DeviceSession session = loadInitialSession();
    std::exception_ptr failed;
    try {
        QCoro::Task<DeviceSession> restored = restoreStoredSession(session);
        session = co_await restored;
    } catch (...) {
        failed = std::current_exception();
    }
    if (hasError(failed)) {
        QCoro::Task<DeviceSession> fallback = fallbackSession();
        session = co_await fallback;
    }
    co_return session;
}

DeviceSession SessionNotifier::startSignedOut()
{
    ProviderContainer &c = container();
    const std::optional<std::string> failure = clearStoredSignIn(repositoryOf(c));
    if (failure) {
        qCWarning(lcSession).noquote()
            << "[session] the last sign-out is still not cleared, starting signed out:"
            << QString::fromStdString(*failure);
    } else {
        qCInfo(lcSession).noquote()
            << "[session] the last sign-out's stored sign-in is cleared now";
        prefsOf(c).store().remove(QLatin1String(config::kSignOutUnfinished));
    }
    c.notifier(signOutUnfinishedProvider).set(QString::fromUtf8(kSignOutUnfinishedAtStart));
    publishStoreKey(c, DeviceSession{});
    return DeviceSession{};
}

QCoro::Task<DeviceSession> SessionNotifier::restoreStoredSession(DeviceSession session)
{
    auto self = shared_from_this();
    QCoro::Task<DeviceSession> reconciled = reconcileSessionWithOwner(session);
    session = co_await reconciled;
    ensureLive();
    ProviderContainer &c = container();
    if (session.merchant)
        session = withCurrentStoreKey(session);
    publishStoreKey(c, session);
    if (session.merchant) {
        if (std::shared_ptr<BackOfficeService> backOffice = backOfficeIfConfigured(c))
            backOffice->useMerchantCredentials(*session.merchant);
    }
    QCoro::Task<DeviceSession> hosted = startHostAtRestore(session);
    session = co_await hosted;
    c.notifier(hostBaseUrlProvider).set(session.hostBaseUrl);
    if (session.store) {
        QCoro::Task<DeviceSession> loaded = loadStoreDataFromDb(session);
        session = co_await loaded;
    }
    ensureLive();
    co_return session;
}

DeviceSession SessionNotifier::withCurrentStoreKey(DeviceSession session)
{
    // A password changed since the last start gives its new key here.
    const DeviceSession before = session;
    session.merchant = withStoreKey(*session.merchant);
    if (session != before) {
        try {
            persistSession(repositoryOf(container()), session);
        } catch (const std::exception &e) {
            // The key is derived again at the next start.
            qCWarning(lcSession).noquote()
                << "[session] new store key not stored:" << QString::fromStdString(errorText(e));
        }
    }
    return session;
}

QCoro::Task<DeviceSession> SessionNotifier::startHostAtRestore(DeviceSession session)
{
    auto self = shared_from_this();
    ProviderContainer &c = container();
    // A station with a store is the store's host unless it was made a client, or is told
    // to join a host: then it goes to the host start screen until it has joined.
    const bool startHost =
        session.store && (!session.role || !session.hostBaseUrl || *session.role == NodeRole::host);
    if (mustJoinHost(c, session)) {
        session.hostBaseUrl.reset();
        co_return session;
    }
    if (!startHost)
        co_return session;
    std::optional<DeviceSession> started;
    std::optional<HostStartFailure> failure;
    try {
        QCoro::Task<DeviceSession> task = startHostService(c, session);
        started = co_await task;
    } catch (const std::exception &e) {
        qCWarning(lcSession).noquote()
            << "[host] start failed:" << QString::fromStdString(errorText(e));
        failure = hostStartFailureOf(std::current_exception());
    }
    ensureLive();
    c.notifier(hostStartFailedProvider).setFailure(failure);
    if (!started) {
        // The stored session keeps its host address for the next start; this run goes to
        // the host start screen, which says why and offers a retry, instead of showing a
        // floor whose host never listens.
        session.hostBaseUrl.reset();
        co_return session;
    }
    session = *started;
    try {
        persistSession(repositoryOf(c), session);
    } catch (const std::exception &e) {
        // The host start at the next restore stores it again.
        qCWarning(lcSession).noquote()
            << "[session] started host not stored:" << QString::fromStdString(errorText(e));
    }
    co_return session;
}

QCoro::Task<DeviceSession> SessionNotifier::fallbackSession()
{
    auto self = shared_from_this();
    ensureLive();
    // The fallback: the stored session with its owner, else the stored session alone.
    DeviceSession session;
    std::exception_ptr second;
    try {
        QCoro::Task<DeviceSession> task = reconcileSessionWithOwner(loadInitialSession());
        session = co_await task;
    } catch (...) {
        second = std::current_exception();
    }
    ensureLive();
    if (hasError(second))
        session = loadInitialSession();
    publishStoreKey(container(), session);
    co_return session;
}

DeviceSession SessionNotifier::loadInitialSession()
{
    ProviderContainer &c = container();
    PosRepository &repository = repositoryOf(c);
    if (auto stored = loadDeviceSession(repository))
        return *stored;
    const StationPrefs &prefs = prefsOf(c);
    const std::optional<QString> legacy = readLegacySessionCache(prefs);
    if (!legacy)
        return {};
    try {
        // The old copy holds the merchant password and tokens in clear. It is read here and
        // written to the session row only in its sealed form, and the old keys go at once.
        std::optional<DeviceSession> moved;
        if (auto json = tryParseJson(toStd(*legacy)); json && json->is_object()) {
            try {
                moved = sessionFromJson(*json);
            } catch (const std::exception &e) {
                qCWarning(lcSession).noquote() << "[session] old session copy unreadable, dropped:"
                                               << QString::fromStdString(errorText(e));
            }
        }
        if (moved)
            persistSession(repository, *moved);
        clearSessionCache(prefs);
        if (auto stored = loadDeviceSession(repository))
            return *stored;
        return {};
    } catch (const std::exception &e) {
        qCWarning(lcSession).noquote()
            << "[session] old session copy not moved:" << QString::fromStdString(errorText(e));
        return {};
    }
}

QCoro::Task<DeviceSession> SessionNotifier::reconcileSessionWithOwner(DeviceSession session)
{
    auto self = shared_from_this();
    ProviderContainer &c = container();
    PosRepository &repository = repositoryOf(c);
    const std::optional<MerchantAccount> owner = readOwnerAccount(repository);
    if (!owner) {
        if (session.merchant && session.lastSyncedAt)
            writeOwnerAccount(repository, *session.merchant);
        co_return session;
    }

    MerchantAccount merchant;
    if (session.merchant) {
        merchant = *session.merchant;
        if (!merchant.password && owner->password)
            merchant = copyMerchantWithPassword(merchant, owner->password);
    } else {
        merchant.id = owner->id;
        merchant.name = owner->name;
        merchant.loginName = owner->loginName;
        merchant.password = owner->password;
    }

    std::optional<StoreRef> store = session.store;
    if (!store) {
        try {
            std::shared_ptr<BackOfficeService> backOffice = readBackOfficeService(c);
            QCoro::Task<std::vector<StoreRef>> task = backOffice->storesOfMerchant(merchant.id);
            std::vector<StoreRef> stores = co_await task;
            if (!stores.empty())
                store = stores.front();
        } catch (const std::exception &e) {
            // Without a store the station asks for the download again.
            qCWarning(lcSession).noquote() << "[session] stores of the merchant not read:"
                                           << QString::fromStdString(errorText(e));
        }
        ensureLive();
    }

    DeviceSession next = session;
    next.merchant = merchant;
    next.store = store;
    persistSession(repositoryOf(container()), next);
    co_return next;
}

QCoro::Task<DeviceSession> SessionNotifier::loadStoreDataFromDb(DeviceSession session)
{
    auto self = shared_from_this();
    if (!session.store)
        co_return session;
    ProviderContainer &c = container();
    PosRepository &repository = repositoryOf(c);
    const std::optional<std::int64_t> userId = merchantUserId(session.merchant);
    const QString storeId = session.store->id;

    std::vector<StaffMember> staff;
    if (userId)
        staff = staffFromDb(session, storeId, *userId);
    publishStoreStaff(c, storeId, std::move(staff));
    // A list that could not be read says nothing about the store: only lists read empty send
    // the station back to the download below.
    const bool floorEmpty = publishFloorFromDb(c, repository, userId);
    const bool productsEmpty = publishCatalogFromDb(c, repository, userId);

    c.notifier(currentStoreIdProvider).set(storeId);
    if (userId)
        c.notifier(currentUserIdProvider).set(*userId);
    if (session.staff)
        c.notifier(currentCashierUidProvider).set(integerIdOrZero(session.staff->id));

    if (userId) {
        bool fromHost = false;
        if (session.hostBaseUrl) {
            QCoro::Task<bool> fetched = hostTicketsWithin(c, hostTicketsWait, m_disposed);
            fromHost = co_await fetched;
            ensureLive();
        }
        if (!fromHost)
            showLocalTickets(c, *userId);
    }

    if (session.lastSyncedAt && (floorEmpty || productsEmpty)) {
        session = copySession(session, SessionChanges{.clearLastSyncedAt = true});
        persistSession(repository, session);
    }
    co_return session;
}

std::vector<StaffMember> SessionNotifier::staffFromDb(DeviceSession &session,
                                                      const QString &storeId, std::int64_t userId)
{
    PosRepository &repository = repositoryOf(container());
    try {
        std::vector<StaffMember> staff = queryStaff(repository, storeId, userId);
        // The database is the truth about who may still work here, also after a restart.
        if (session.staff && !listsStaff(staff, *session.staff)) {
            container().notifier(staffSignedOutProvider).set(kStaffRemoved);
            session = copySession(session, SessionChanges{.clearStaff = true});
            persistSession(repository, session);
        }
        return staff;
    } catch (const std::exception &e) {
        // The back office's copy stands in for it.
        qCWarning(lcSession).noquote()
            << "[session] staff of the store not read:" << QString::fromStdString(errorText(e));
        return {};
    }
}

QCoro::Task<> SessionNotifier::merchantLoginFlow(QString account, QString password)
{
    auto self = shared_from_this();
    ProviderContainer &c = container();
    auto backOffice = readBackOfficeService(c);
    QCoro::Task<MerchantAccount> signIn = backOffice->merchantSignIn(account, password);
    MerchantAccount merchant = co_await signIn;
    ensureLive();
    QCoro::Task<std::vector<StoreRef>> storesTask = backOffice->storesOfMerchant(merchant.id);
    std::vector<StoreRef> stores = co_await storesTask;
    ensureLive();
    if (stores.empty())
        throw AppException("账号下没有可用门店");

    DeviceSession next;
    next.merchant = withStoreKey(merchant);
    next.store = stores.front();
    rememberMerchantAccount(prefsOf(c), account);
    c.notifier(signOutUnfinishedProvider).set(std::nullopt);
    prefsOf(c).store().remove(QLatin1String(config::kSignOutUnfinished));
    // The session passes through the host start screen while the host starts: nothing has
    // failed yet, whatever an earlier start did.
    c.notifier(hostStartFailedProvider).setFailure(std::nullopt);
    setSession(next);
    c.notifier(currentStoreIdProvider).set(next.store->id);
    c.notifier(currentUserIdProvider).set(merchantUserId(merchant).value_or(0));

    if (c.read(joinHostAddressProvider)) {
        // This station is a client of the store's host from its first sign-in on; while it
        // cannot reach it, the host start screen says so and the join is tried again.
        HostJoinNotifier &joiner = c.notifier(hostJoinProvider);
        try {
            QCoro::Task<void> join = joiner.joinHost();
            co_await join;
        } catch (const std::exception &e) {
            const std::optional<QString> failure =
                *m_disposed ? std::nullopt : joiner.state().failure;
            throw AppException("商户已登录，但" +
                               (failure ? failure->toStdString() : screenText(e)));
        }
        co_return;
    }

    std::optional<HostStartFailure> hostFailure;
    try {
        QCoro::Task<DeviceSession> task = startHostService(c, next);
        DeviceSession started = co_await task;
        ensureLive();
        setSession(started);
    } catch (const std::exception &e) {
        qCWarning(lcSession).noquote() << "[host] start after the merchant login failed:"
                                       << QString::fromStdString(errorText(e));
        hostFailure = hostStartFailureOf(std::current_exception());
    }
    if (!*m_disposed)
        c.notifier(hostStartFailedProvider).setFailure(hostFailure);
    if (hostFailure)
        throw AppException("商户已登录，但本机主机启动失败：" + hostFailure->reason.toStdString());
}

void SessionNotifier::staffLogin(const QString &jobNumber, const QString &password)
{
    ProviderContainer &c = container();
    const std::vector<StaffMember> staff = c.read(staffListProvider);
    for (const StaffMember &member : staff) {
        if (!matchesStaffCredentials(member, jobNumber, password))
            continue;
        c.notifier(currentCashierUidProvider).set(integerIdOrZero(member.id));
        c.notifier(staffSignedOutProvider).set(std::nullopt);
        setSession(copySession(currentSession(), SessionChanges{.staff = member}));
        return;
    }
    throw AppException("工号或密码不对");
}

void SessionNotifier::clearSessionStaff()
{
    setSession(copySession(currentSession(), SessionChanges{.clearStaff = true}));
}

void SessionNotifier::logoutMerchant()
{
    ProviderContainer &c = container();
    readHostService(c).stopHostService();
    PosRepository &repository = repositoryOf(c);
    // Signed out in this run whatever happens; a stored sign-in that stays must not sign the
    // next start in: the preferences note it, and the start clears it or ignores it.
    if (const std::optional<std::string> failure = clearStoredSignIn(repository)) {
        qCWarning(lcSession).noquote() << "[session] sign-out could not clear the stored sign-in:"
                                       << QString::fromStdString(*failure);
        if (!prefsOf(c).store().setBool(QLatin1String(config::kSignOutUnfinished), true))
            qCWarning(lcSession).noquote()
                << "[session] the unfinished sign-out could not be noted either";
        c.notifier(signOutUnfinishedProvider).set(QString::fromUtf8(kSignOutUnfinishedNow));
    } else {
        c.notifier(signOutUnfinishedProvider).set(std::nullopt);
    }
    clearSessionCache(prefsOf(c));
    m_loggingOut = true;
    c.notifier(staffListProvider).setStaffList({});
    m_loggingOut = false;
    c.notifier(categoriesProvider).setMenuCategories({});
    c.notifier(productsProvider).setMenuProducts({});
    c.notifier(liveTicketsProvider).replaceAllTickets({});
    c.notifier(currentStoreIdProvider).set(std::nullopt);
    c.notifier(hostLinkKeyProvider).set({});
    c.notifier(floorOverlayProvider).resetFloorOverlay();
    // Told on the next shell or the sync row, the pulls of this sign-in would stand for the next
    // one, which has not pulled yet.
    if (c.exists(pushLogPollerProvider))
        c.notifier(pushLogPollerProvider).endSignIn();
    setState(SessionState::data(DeviceSession{}));
}

} // namespace station
