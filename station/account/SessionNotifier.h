#pragma once

// The live device session and its only writer: restore at start, merchant login, staff login,
// staff switch and merchant logout. Beside it the names under which the rest of the station
// reads the current store id and the merchant's user id.

#include "station/account/StoreSync.h"
#include "station/session/DeviceSession.h"
#include "station/core/Providers.h"
#include "station/core/StationPrefs.h"
#include "station/core/MerchantUserId.h"
#include "station/hostlink/HostLinkStoreIdNotifier.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include <QString>

#include <QCoro/QCoroTask>

namespace station {

using SessionState = AsyncValue<DeviceSession>;

class SessionNotifier : public Notifier<SessionState>, public std::enable_shared_from_this<SessionNotifier>
{
public:
    explicit SessionNotifier(Ref &ref);

    // Starts restoreSession; the provider calls it once the notifier is shared.
    void start();

    // The live session, or the empty session while there is none.
    DeviceSession currentSession() const;

    // Saves, publishes the host address, then becomes the state. A failed save changes nothing.
    void setSession(const DeviceSession &session);
    QCoro::Task<> merchantLoginFlow(QString account, QString password);
    // Fails with AppException "工号或密码不对" when no staff member matches.
    void staffLogin(const QString &jobNumber, const QString &password);
    void clearSessionStaff();
    // Signs the logged-in cashier out when the list no longer holds them (deleted or disabled
    // in the back office), with the reason kept for the staff login.
    void signOutStaffNotIn(const std::vector<StaffMember> &staff);
    // A failure to stop the host service ends it before anything is cleared.
    void logoutMerchant();

    // What the store download needs of the live session.
    StoreSyncHooks storeSyncHooks();

    // The steps of the restore.
    QCoro::Task<DeviceSession> restoreSession();
    DeviceSession loadInitialSession();
    QCoro::Task<DeviceSession> reconcileSessionWithOwner(DeviceSession session);
    QCoro::Task<DeviceSession> loadStoreDataFromDb(DeviceSession session);

    // How long the restore waits for the host's open orders before it takes the local copy.
    std::chrono::milliseconds hostTicketsWait{std::chrono::seconds(2)};

private:
    // The restore's steps in turn: the start after a sign-out that did not finish, the stored
    // session with its owner, key, host and store data, and the fallback when that fails.
    DeviceSession startSignedOut();
    QCoro::Task<DeviceSession> restoreStoredSession(DeviceSession session);
    DeviceSession withCurrentStoreKey(DeviceSession session);
    QCoro::Task<DeviceSession> startHostAtRestore(DeviceSession session);
    QCoro::Task<DeviceSession> fallbackSession();
    // The store's staff in the database; a cashier no longer among them is signed out. None
    // when they cannot be read.
    std::vector<StaffMember> staffFromDb(DeviceSession &session, const QString &storeId,
                                         std::int64_t userId);

    ProviderContainer &container() const;
    // Every step after a wait checks that the container is still there.
    void ensureLive() const;

    Ref &m_ref;
    std::shared_ptr<bool> m_disposed = std::make_shared<bool>(false);
    // Set while the merchant logs out: the staff list is emptied then, nobody is removed.
    bool m_loggingOut = false;
};

extern const NotifierProvider<SessionNotifier> sessionProvider;

// The current store id (none while unknown) and the merchant's user id (0 while none) are the
// ones the host link reads: one value each for the whole station.
inline const NotifierProvider<HostLinkStoreIdNotifier> &currentStoreIdProvider = hostLinkStoreIdProvider;
inline const NotifierProvider<HostLinkUserIdNotifier> &currentUserIdProvider = hostLinkUserIdProvider;

// The staff member matches when its code equals the trimmed job number and the trimmed
// password verifies against its stored pin.
bool matchesStaffCredentials(const StaffMember &staff, const QString &jobNumber, const QString &password);

// The id text as an integer when it is one (decimal, optional minus); 0 otherwise.
std::int64_t integerIdOrZero(const QString &id);

void rememberMerchantAccount(const StationPrefs &prefs, const QString &account);
// The remembered login account, when one is stored and not empty.
std::optional<QString> loadLastMerchantLogin(const StationPrefs &prefs);
// Removes the seven preference keys of the old session and store caches.
void clearSessionCache(const StationPrefs &prefs);

} // namespace station
