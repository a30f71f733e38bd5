/*
 * Works out the sign-in phase and its route from a device session, converts the session to and
 * from JSON, and makes changed copies. The phase is not stored: it follows from which optional
 * fields are set, tested in a fixed order. Secrets leave through sealed and come back through
 * credentialOf, both with the current user's data protection. Functions that change a session or
 * merchant return a new value and leave their argument as it was.
 */
#include "station/session/DeviceSession.h"

#include "station/core/Errors.h"
#include "station/platform/DataProtection.h"

namespace station {

namespace {

// The fallback is the four-letter text "null", not an empty string. A merchant object without an
// id therefore still loads as a merchant, and merchantUserId gives none for it because "null" has
// no digits.
QString textFormOrNull(const Json &object, const char *key)
{
    return jsonOptText(object, key).value_or(QStringLiteral("null"));
}

// None becomes JSON null, which credentialOf reads back as none, so an absent credential stays
// absent through a round trip.
Json sealed(const std::optional<QString> &value)
{
    if (!value)
        return nullptr;
    return DataProtection::currentUser()->seal(*value);
}

// A credential or the host address: text or null, anything else makes the session unreadable.
// A sealed value that cannot be unsealed reads as none, never as its sealed text.
std::optional<QString> credentialOf(const Json &object, const char *key, bool isSecret)
{
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        throw TypeFailure(std::string("session field ") + key + " is neither text nor null");
    QString text = fromStd(it->get_ref<const std::string &>());
    if (!isSecret)
        return text;
    return DataProtection::currentUser()->unseal(text);
}

} // namespace

QString nodeRoleName(NodeRole role)
{
    return role == NodeRole::host ? QStringLiteral("host") : QStringLiteral("client");
}

std::optional<NodeRole> nodeRoleFromName(const QString &name)
{
    if (name == QLatin1String("host"))
        return NodeRole::host;
    if (name == QLatin1String("client"))
        return NodeRole::client;
    return std::nullopt;
}

// The first gap decides, whatever is set after it. A session with a merchant, store, role, host
// address and staff member but no lastSyncedAt is at syncRequired, and moves straight to ready
// once the time is set. Reordering the tests changes the order of the sign-in steps.
AuthPhase sessionPhaseOf(const DeviceSession &session)
{
    if (!session.merchant)
        return AuthPhase::merchantRequired;
    if (!session.store)
        return AuthPhase::storeRequired;
    // The address and the role are needed together; either one alone still leads to the host page.
    if (!session.hostBaseUrl || !session.role)
        return AuthPhase::hostRequired;
    if (!session.lastSyncedAt)
        return AuthPhase::syncRequired;
    if (!session.staff)
        return AuthPhase::staffRequired;
    return AuthPhase::ready;
}

bool isSessionReady(const DeviceSession &session)
{
    return sessionPhaseOf(session) == AuthPhase::ready;
}

QString phaseLocation(const DeviceSession &session)
{
    // There is no default label, so a compiler can warn when a phase is added without a route. The
    // ready case leaves the switch and gets the tables route below.
    switch (sessionPhaseOf(session)) {
    case AuthPhase::merchantRequired:
    case AuthPhase::storeRequired:
        return QStringLiteral("/auth/merchant");
    case AuthPhase::hostRequired:
        return QStringLiteral("/auth/host");
    case AuthPhase::syncRequired:
        return QStringLiteral("/auth/sync");
    case AuthPhase::staffRequired:
        return QStringLiteral("/auth/staff");
    case AuthPhase::ready:
        break;
    }
    return QStringLiteral("/tables");
}

Json sessionToJson(const DeviceSession &session)
{
    // Every top-level key is written, with null for an absent part, so the stored text has the
    // same shape at each phase.
    Json out = Json::object();
    if (const auto &m = session.merchant) {
        out["merchant"] = Json{{"id", m->id},
                               {"name", m->name},
                               {"loginName", m->loginName},
                               {"password", sealed(m->password)},
                               {"accessToken", sealed(m->accessToken)},
                               {"refreshToken", sealed(m->refreshToken)},
                               {"linkKey", sealed(m->linkKey)}};
    } else {
        out["merchant"] = nullptr;
    }
    if (const auto &s = session.store)
        out["store"] = Json{{"id", s->id}, {"name", s->name}, {"merchantId", s->merchantId}};
    else
        out["store"] = nullptr;
    out["role"] = session.role ? Json(nodeRoleName(*session.role)) : Json(nullptr);
    out["hostBaseUrl"] = session.hostBaseUrl ? Json(*session.hostBaseUrl) : Json(nullptr);
    if (const auto &st = session.staff) {
        // The pin never goes into the stored session.
        out["staff"] = Json{{"id", st->id},
                            {"storeId", st->storeId},
                            {"code", st->code},
                            {"name", st->name},
                            {"pin", ""}};
    } else {
        out["staff"] = nullptr;
    }
    out["lastSyncedAt"] =
        session.lastSyncedAt ? Json(session.lastSyncedAt->toLocal().toIsoText()) : Json(nullptr);
    return out;
}

DeviceSession sessionFromJson(const Json &json)
{
    DeviceSession session;
    // Anything but an object gives the empty session, whose phase is merchantRequired.
    if (!json.is_object())
        return session;
    // Gives a pointer into json, valid only while json lives. Null, text or an array under the key
    // counts as absent.
    auto objectAt = [&json](const char *key) -> const Json * {
        auto it = json.find(key);
        return it != json.end() && it->is_object() ? &*it : nullptr;
    };
    if (const Json *m = objectAt("merchant")) {
        MerchantAccount merchant;
        merchant.id = textFormOrNull(*m, "id");
        merchant.name = textFormOrNull(*m, "name");
        merchant.loginName = textFormOrNull(*m, "loginName");
        // A credential that cannot be unsealed becomes none while the merchant itself stays. One
        // of the wrong JSON type, such as a number, throws and ends the whole load.
        merchant.password = credentialOf(*m, "password", true);
        merchant.accessToken = credentialOf(*m, "accessToken", true);
        merchant.refreshToken = credentialOf(*m, "refreshToken", true);
        merchant.linkKey = credentialOf(*m, "linkKey", true);
        session.merchant = std::move(merchant);
    }
    if (const Json *s = objectAt("store"))
        session.store = StoreRef{textFormOrNull(*s, "id"), textFormOrNull(*s, "name"),
                                 textFormOrNull(*s, "merchantId")};
    session.hostBaseUrl = credentialOf(json, "hostBaseUrl", false);
    // An unknown role name leaves the role empty, so a session with a merchant and a store goes
    // back to hostRequired.
    if (auto it = json.find("role"); it != json.end() && it->is_string())
        session.role = nodeRoleFromName(fromStd(it->get_ref<const std::string &>()));
    if (const Json *st = objectAt("staff")) {
        StaffMember staff;
        staff.id = textFormOrNull(*st, "id");
        staff.storeId = textFormOrNull(*st, "storeId");
        staff.code = textFormOrNull(*st, "code");
        staff.name = textFormOrNull(*st, "name");
        session.staff = std::move(staff); // pin dropped
    }
    if (auto it = json.find("lastSyncedAt"); it != json.end() && it->is_string())
        session.lastSyncedAt = tryParseDateTime(it->get_ref<const std::string &>());
    return session;
}

DeviceSession copySession(const DeviceSession &session, const SessionChanges &changes)
{
    // An empty optional in the changes means keep, which is why removing a value takes a flag of
    // its own.
    DeviceSession out = session;
    if (changes.store)
        out.store = changes.store;
    if (changes.hostBaseUrl)
        out.hostBaseUrl = changes.hostBaseUrl;
    if (changes.staff)
        out.staff = changes.staff;
    if (changes.lastSyncedAt)
        out.lastSyncedAt = changes.lastSyncedAt;
    if (changes.role)
        out.role = changes.role;
    // The flags are applied after the assignments, so changes that carry both a staff member and
    // clearStaff end with no staff member.
    if (changes.clearStaff)
        out.staff.reset();
    if (changes.clearLastSyncedAt)
        out.lastSyncedAt.reset();
    return out;
}

std::optional<std::int64_t> merchantUserId(const std::optional<MerchantAccount> &merchant)
{
    if (!merchant)
        return std::nullopt;
    const QString &id = merchant->id;
    // One leading minus is allowed: "-12" is checked from index 1. An empty id and a lone "-" have
    // nothing after start and give none.
    qsizetype start = id.startsWith(u'-') ? 1 : 0;
    if (id.size() == start)
        return std::nullopt;
    // Only ASCII digits pass. toLongLong alone would also accept surrounding spaces.
    for (qsizetype i = start; i < id.size(); ++i)
        if (id[i] < u'0' || id[i] > u'9')
            return std::nullopt;
    bool ok = false;
    // Digits alone do not prove that the number fits: "9223372036854775808" is one past the
    // largest 64-bit value, so ok turns false and the result is none.
    std::int64_t v = id.toLongLong(&ok);
    return ok ? std::optional<std::int64_t>(v) : std::nullopt;
}

MerchantAccount copyMerchantWithPassword(const MerchantAccount &merchant,
                                         const std::optional<QString> &password)
{
    // A password that is present but empty still replaces the old one; the tokens and the link key
    // are copied as they are.
    MerchantAccount out = merchant;
    if (password)
        out.password = password;
    return out;
}

} // namespace station
