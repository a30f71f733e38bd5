#pragma once

// The store key and the proofs of the link's greeting. Every station of a store signs the same
// merchant in, so each derives the same key from the merchant's password; the host challenges
// every connection with a nonce, the station answers with its own nonce and a proof over both,
// and the host proves in turn that it holds the key too. Nonces only: no clock is compared.

#include <cstdint>

#include <QByteArray>
#include <QString>

namespace station {

// The frame the host sends on accept: {command, nonce}.
inline constexpr int kHostChallengeCommand = 108;
// The host's answer to anything from a connection that has not proved its key.
inline constexpr const char *kHostAuthRefused = "未通过主机验证";
// The station's failure when the host refused its proof or gave a wrong one of its own.
inline constexpr const char *kHostAuthFailed =
    "主机验证失败：请确认主机属于本店，并重新登录商户后再试";

inline constexpr int kStoreKeyBytes = 32;
inline constexpr int kLinkNonceBytes = 16;

// scrypt(password, "host-link|" + merchant user id), N 2^15, r 8, p 1, 32 bytes. Fails with a
// state error when OpenSSL cannot compute it.
QByteArray deriveStoreKey(const QString &password, const QString &merchantUserId);
// The key as the session keeps it (base64) and back; empty when the text is not a key.
QString storeKeyText(const QByteArray &key);
QByteArray storeKeyFromText(const QString &text);

// 16 random bytes, base64.
QString newLinkNonce();
bool isLinkNonce(const QString &nonce);

// HMAC-SHA256(K, "station|" host nonce "|" station nonce "|" store id "|" device number), base64.
QString stationProof(const QByteArray &key, const QString &hostNonce, const QString &stationNonce,
                     const QString &storeId, const QString &deviceNumber);
// HMAC-SHA256(K, "host|" station nonce "|" host nonce "|" store id "|" port), base64.
QString hostProof(const QByteArray &key, const QString &stationNonce, const QString &hostNonce,
                  const QString &storeId, int port);
// Compares in constant time; false for an empty key or an empty proof.
bool proofMatches(const QString &expected, const QString &given);

} // namespace station
