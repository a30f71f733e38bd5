#pragma once

// The live device session and its only writer: restore at start, merchant login, staff login,
// staff switch and merchant logout. Beside it the small notifiers the rest of the station
// reads: the current store id, the merchant's user id and the logged-in cashier's uid.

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

// The logged-in staff member's id as an integer; 0 when none.
class CurrentCashierUidNotifier : public Notifier<std::int64_t>
{
public:
    CurrentCashierUidNotifier() : Notifier<std::int64_t>(0) {}
    void set(std::int64_t uid) { setState(uid); }
};

extern const NotifierProvider<CurrentCashierUidNotifier> currentCashierUidProvider;

// Why a start of this station's host service failed, in the words shown on screen, and whether
// starting it again can work while nobody has dealt with the cause.
struct HostStartFailure
{
    QString reason;
    // False for a database file the start refused or could not open: it fails the same way
    // until the file is moved, mended or given room.
    bool retryHelps = true;
    bool operator==(const HostStartFailure &) const = default;
};

HostStartFailure hostStartFailureOf(std::exception_ptr error);

// The last start's failure (at start, at the merchant login or from the host start screen); none
// once the next start succeeds. The host start screen says that a start failed, why, and what
// to do, only while it is set.
class HostStartFailedNotifier : public Notifier<std::optional<HostStartFailure>>
{
public:
    HostStartFailedNotifier() : Notifier<std::optional<HostStartFailure>>(std::nullopt) {}
    void setFailure(std::optional<HostStartFailure> failure) { setState(std::move(failure)); }
};

extern const NotifierProvider<HostStartFailedNotifier> hostStartFailedProvider;

// Why the station itself signed the last cashier out: "该员工已被停用或删除" when the back office
// deleted or disabled them; none again after the next staff login.
class StaffSignedOutNotifier : public Notifier<std::optional<QString>>
{
public:
    StaffSignedOutNotifier() : Notifier<std::optional<QString>>(std::nullopt) {}
    void set(std::optional<QString> reason) { setState(std::move(reason)); }
};

extern const NotifierProvider<StaffSignedOutNotifier> staffSignedOutProvider;

// What the merchant login screen says of a sign-out that could not clear the stored sign-in: at
// the sign-out itself, and at every start until one clears it; none after a merchant login.
class SignOutUnfinishedNotifier : public Notifier<std::optional<QString>>
{
public:
    SignOutUnfinishedNotifier() : Notifier<std::optional<QString>>(std::nullopt) {}
    void set(std::optional<QString> text) { setState(std::move(text)); }
};

extern const NotifierProvider<SignOutUnfinishedNotifier> signOutUnfinishedProvider;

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
