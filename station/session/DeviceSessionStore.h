#pragma once

// The stored device session (one systemSetting row of the client database) and the owner row
// that keeps the signed-in merchant's login.

#include "station/session/DeviceSession.h"
#include "station/core/PosDatabase.h"
#include "station/core/StationPrefs.h"

#include <optional>

#include <QString>

namespace station {

// The empty session deletes the row; any other is stored as its compact JSON text.
void persistSession(PosRepository &repository, const DeviceSession &session);
// A non-empty text is upserted; none or an empty text deletes the row.
void saveDeviceSession(PosRepository &repository, const std::optional<QString> &text);
void clearDeviceSessionRow(PosRepository &repository);

// These never fail: a closed database, a database error or an unreadable value give none.
std::optional<QString> readDeviceSessionRow(PosRepository &repository);
std::optional<DeviceSession> loadDeviceSession(PosRepository &repository);
std::optional<MerchantAccount> readOwnerAccount(PosRepository &repository);

// Replaces the owner row with this merchant (password sealed).
void writeOwnerAccount(PosRepository &repository, const MerchantAccount &merchant);
// Fails with the database's error.
void deleteOwnerAccount(PosRepository &repository);

// The session text kept in the preferences by earlier versions, or none when absent or empty.
std::optional<QString> readLegacySessionCache(const StationPrefs &prefs);

} // namespace station
