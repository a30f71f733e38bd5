#pragma once

// The store key and the proofs of the link's greeting. Every station of a store signs the same
// merchant in, so each derives the same key from the merchant's password; the host challenges
// every connection with a nonce, the station answers with its own nonce and a proof over both,
// and the host proves in turn that it holds the key too, for the address and port the station
// dialed. Nonces only: no clock is compared. Both nonces then key the tags of every later frame
// of the connection (FrameCodec.h gives the wire form).
//
// The greeting, frame by frame (LinkMessages.h writes and reads them; all texts UTF-8, nonces
// and proofs base64 with padding):
//   host → station     the challenge with N_h, on accept, before anything
//   station → host     the hello with N_s, the device number d and P_s
//   host → station     the hello reply with P_h added last, or the refusal kHostAuthRefused and
//                      the connection closed
// where N_h and N_s are 16 random bytes each, P_s = stationProof(K, N_h, N_s, store id, d) and
// P_h = hostProof(K, N_s, N_h, store id, the host's address on this connection, the host's port
// on it).

#include "station/hostlink/LinkMessages.h"

#include <cstdint>

#include <QByteArray>
#include <QHostAddress>
#include <QString>

namespace station {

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
// HMAC-SHA256(K, "host|" station nonce "|" host nonce "|" store id "|" address "|" port),
// base64, where address and port are those of the host's end of the connection: what the station
// dialed. The address is written as linkAddressText gives it.
QString hostProof(const QByteArray &key, const QString &stationNonce, const QString &hostNonce,
                  const QString &storeId, const QHostAddress &address, int port);
// An IPv4 address (also one carried in IPv6) in dotted decimal, an IPv6 address in Qt's
// canonical lower-case form without its scope.
QString linkAddressText(const QHostAddress &address);
// Ks = HMAC-SHA256(K, "session|" host nonce "|" station nonce), 32 raw bytes: the key of the
// connection's frame tags. Empty without a store key.
QByteArray linkSessionKey(const QByteArray &key, const QString &hostNonce,
                          const QString &stationNonce);
// Compares in constant time; false for an empty key or an empty proof.
bool proofMatches(const QString &expected, const QString &given);

} // namespace station
