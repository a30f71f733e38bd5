#pragma once

// Cashier passwords at rest: a salted PBKDF2-HMAC-SHA256 hash, written as
// "pbkdf2-sha256$<iterations>$<salt, base64>$<hash, base64>". A stored value in any other
// form is a plain password kept from before and is compared as text.

#include <QString>

namespace station {

inline constexpr int kStaffPasswordIterations = 4000;

// A fresh random salt each call.
QString hashStaffPassword(const QString &password, int iterations = kStaffPasswordIterations);
// Constant time in where the two first differ, for the hashed and the plain form alike.
bool verifyStaffPassword(const QString &input, const QString &stored);
bool isHashedStaffPassword(const QString &stored);

} // namespace station
