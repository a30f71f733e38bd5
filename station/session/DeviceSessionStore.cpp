/*
 * Keeps the device session as JSON text in one settings row and the merchant's login in the owner
 * table. Saving runs from persistSession through sessionToJson to saveDeviceSession; loading runs
 * from readDeviceSessionRow through sessionFromJson. The database readers turn a standard
 * exception into a logged warning and none, while the writers let it reach their caller.
 */
#include "station/session/DeviceSessionStore.h"

#include "station/core/Errors.h"
#include "station/core/ConfigKeys.h"
#include "station/core/Json.h"
#include "station/core/Sqlite.h"
#include "station/platform/DataProtection.h"
#include "station/session/SessionLogging.h"

#include <QLoggingCategory>

namespace station {

namespace {

const QString kSessionRowId = QString::fromLatin1(config::kSettingDeviceSession);

} // namespace

void persistSession(PosRepository &repository, const DeviceSession &session)
{
    // The comparison covers all fields, so a session that holds nothing but a host address is
    // still stored.
    if (session == DeviceSession{}) {
        clearDeviceSessionRow(repository);
        return;
    }
    saveDeviceSession(repository, fromStd(dumpJson(sessionToJson(session))));
}

void saveDeviceSession(PosRepository &repository, const std::optional<QString> &text)
{
    Database &db = repositoryDb(repository);
    if (text && !text->isEmpty()) {
        // SQLite accepts ON CONFLICT(id) only when id is a primary key or has a unique index, so
        // the table has to keep one.
        db.prepare("INSERT INTO systemSetting (id, value) VALUES (?, ?) ON CONFLICT(id) DO UPDATE SET value = excluded.value")
            .bindAll(kSessionRowId, *text)
            .run();
    } else {
        db.prepare("DELETE FROM systemSetting WHERE id = ?").bindAll(kSessionRowId).run();
    }
}

void clearDeviceSessionRow(PosRepository &repository)
{
    saveDeviceSession(repository, std::nullopt);
}

std::optional<QString> readDeviceSessionRow(PosRepository &repository)
{
    try {
        Statement st = repositoryDb(repository).prepare("SELECT value FROM systemSetting WHERE id = ? LIMIT 1");
        st.bindAll(kSessionRowId);
        if (!st.step())
            return std::nullopt;
        std::optional<QString> value = st.textAt(0);
        // A null or empty value counts as a missing row, in line with saveDeviceSession, which
        // deletes the row for empty text.
        if (!value || value->isEmpty())
            return std::nullopt;
        return value;
    } catch (const std::exception &e) {
        qCWarning(lcSession).noquote()
            << "[session] session row not read:" << QString::fromStdString(errorText(e));
        return std::nullopt;
    }
}

std::optional<DeviceSession> loadDeviceSession(PosRepository &repository)
{
    std::optional<QString> text = readDeviceSessionRow(repository);
    if (!text)
        return std::nullopt;
    try {
        std::optional<Json> json = tryParseJson(toStd(*text));
        // Without this test, text such as "[]" would load as an empty session instead of none.
        if (!json || !json->is_object())
            return std::nullopt;
        // A credential of the wrong type throws here, and the catch drops the whole session rather
        // than returning part of it.
        return sessionFromJson(*json);
    } catch (const std::exception &e) {
        qCWarning(lcSession).noquote()
            << "[session] session row unreadable:" << QString::fromStdString(errorText(e));
        return std::nullopt;
    }
}

std::optional<MerchantAccount> readOwnerAccount(PosRepository &repository)
{
    try {
        Statement st = repositoryDb(repository).prepare("SELECT * FROM owner LIMIT 1");
        if (!st.step())
            return std::nullopt;
        QString account = st.text("account").value_or(QString()).trimmed();
        if (account.isEmpty())
            return std::nullopt;
        // Without a UserId the account stands in: a row with the account "shop1" gives a merchant
        // whose id, name and login name are all "shop1".
        QString id = st.text("UserId").value_or(account);
        SqlValue password = st.valueAt(st.column("password"));
        MerchantAccount merchant{id, account, account, std::nullopt, std::nullopt, std::nullopt};
        // Text is unsealed, and a NULL leaves the merchant without a password. A value of any
        // other type, such as an integer, makes the whole row count as absent.
        if (const auto *text = std::get_if<QString>(&password))
            merchant.password = DataProtection::currentUser()->unseal(*text);
        else if (!std::holds_alternative<std::nullptr_t>(password))
            return std::nullopt;
        return merchant;
    } catch (const std::exception &e) {
        qCWarning(lcSession).noquote()
            << "[session] owner row not read:" << QString::fromStdString(errorText(e));
        return std::nullopt;
    }
}

void writeOwnerAccount(PosRepository &repository, const MerchantAccount &merchant)
{
    Database &db = repositoryDb(repository);
    std::optional<QString> password;
    // Sealing comes before the delete, so a failure to seal leaves the old owner row in place.
    if (merchant.password)
        password = DataProtection::currentUser()->seal(*merchant.password);
    // Delete and insert share one transaction so that a failed insert does not cost the old row.
    // The delete also keeps the table to a single row, on which readOwnerAccount relies, as it
    // takes one row without any order.
    Transaction::run(db, [&] {
        db.exec("DELETE FROM owner");
        db.prepare("INSERT INTO owner (account, password, isMaster, version, type, UserId, ParentUserId, IsChainStore, "
                   "IsUserGroupParent) VALUES (?, ?, 1, NULL, NULL, ?, NULL, 0, 0)")
            .bindAll(merchant.loginName, password, merchant.id)
            .run();
    });
}

void deleteOwnerAccount(PosRepository &repository)
{
    repositoryDb(repository).exec("DELETE FROM owner");
}

std::optional<QString> readLegacySessionCache(const StationPrefs &prefs)
{
    std::optional<QString> text = prefs.store().getString(QString::fromLatin1(config::kLegacyDeviceSession));
    if (!text || text->isEmpty())
        return std::nullopt;
    return text;
}

} // namespace station
