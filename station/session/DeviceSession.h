#pragma once

// The device session: which merchant is signed in, which store the station serves, its LAN
// role and host address, the staff member at work and the end of the last store download.

#include "station/core/DateTime.h"
#include "station/core/Json.h"
#include "station/core/StoreData.h"

#include <cstdint>
#include <optional>

#include <QString>

namespace station {

struct MerchantAccount
{
    QString id;
    QString name;
    QString loginName;
    std::optional<QString> password;
    std::optional<QString> accessToken;
    std::optional<QString> refreshToken;
    // The store key of the host link (base64), derived from the password at sign-in and restore.
    std::optional<QString> linkKey;
    bool operator==(const MerchantAccount &) const = default;
};

struct StoreRef
{
    QString id;
    QString name;
    QString merchantId;
    bool operator==(const StoreRef &) const = default;
};

enum class NodeRole { host, client };

// "host" / "client"; the exact name or none.
QString nodeRoleName(NodeRole role);
std::optional<NodeRole> nodeRoleFromName(const QString &name);

enum class AuthPhase {
    merchantRequired,
    storeRequired,
    hostRequired,
    syncRequired,
    staffRequired,
    ready
};

struct DeviceSession
{
    std::optional<MerchantAccount> merchant;
    std::optional<StoreRef> store;
    std::optional<NodeRole> role;
    std::optional<QString> hostBaseUrl;
    std::optional<StaffMember> staff;
    std::optional<DateTime> lastSyncedAt;
    bool operator==(const DeviceSession &) const = default;
};

AuthPhase sessionPhaseOf(const DeviceSession &session);
bool isSessionReady(const DeviceSession &session);
// Route path of the session's phase: "/auth/merchant", "/auth/host", "/auth/sync", "/auth/staff",
// "/tables".
QString phaseLocation(const DeviceSession &session);

// Credentials are sealed in the JSON; the staff pin is always written empty.
Json sessionToJson(const DeviceSession &session);
// Tolerant of missing keys and odd values; throws TypeFailure when a credential or hostBaseUrl
// is neither text nor null.
DeviceSession sessionFromJson(const Json &json);

struct SessionChanges
{
    std::optional<StoreRef> store;
    std::optional<QString> hostBaseUrl;
    std::optional<StaffMember> staff;
    std::optional<DateTime> lastSyncedAt;
    std::optional<NodeRole> role;
    bool clearStaff = false;
    bool clearLastSyncedAt = false;
};

// Keeps the merchant; given values replace, omitted ones keep; the clear flags win.
DeviceSession copySession(const DeviceSession &session, const SessionChanges &changes);

// The merchant id as an integer; none without a merchant or when the id is not decimal digits.
std::optional<std::int64_t> merchantUserId(const std::optional<MerchantAccount> &merchant);

// None keeps the old password.
MerchantAccount copyMerchantWithPassword(const MerchantAccount &merchant,
                                         const std::optional<QString> &password);

} // namespace station
