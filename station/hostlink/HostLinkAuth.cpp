/*
 * Computes the store key, the nonces and the proofs with OpenSSL, and turns them to and from
 * base64 text. The proofs and the session key share one path: the parts are joined into a message,
 * which is then run through HMAC-SHA256 under the store key. A key of the wrong length yields an
 * empty result there, which proofMatches later refuses. Nothing is kept between calls.
 */
#include "station/hostlink/HostLinkAuth.h"

#include "station/core/Errors.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

namespace station {

namespace {

// Both ends must derive the same key, so a change to these three values on one side alone makes
// its proofs fail on the other.
constexpr std::uint64_t kScryptN = 1u << 15;
constexpr std::uint64_t kScryptR = 8;
constexpr std::uint64_t kScryptP = 1;
// N * r * 128 bytes are needed; OpenSSL's default ceiling is exactly that, so give it room.
constexpr std::uint64_t kScryptMaxMemory = 64u * 1024 * 1024;

QByteArray rawMac(const QByteArray &key, const QByteArray &message)
{
    // An empty result stands for failure here; callers get no exception.
    if (key.size() != kStoreKeyBytes)
        return {};
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!HMAC(EVP_sha256(), key.constData(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char *>(message.constData()),
              static_cast<size_t>(message.size()), out, &length))
        return {};
    return QByteArray(reinterpret_cast<const char *>(out), static_cast<int>(length));
}

QString mac(const QByteArray &key, const QByteArray &message)
{
    return QString::fromLatin1(rawMac(key, message).toBase64());
}

// The parts are separated by a bar, so that "ab" and "c" do not give the same message as "a" and
// "bc". The first part names the purpose, which keeps a station proof from passing as a host
// proof.
QByteArray joined(std::initializer_list<QString> parts)
{
    QByteArray out;
    bool first = true;
    for (const QString &part : parts) {
        if (!first)
            out += '|';
        out += part.toUtf8();
        first = false;
    }
    return out;
}

} // namespace

QByteArray deriveStoreKey(const QString &password, const QString &merchantUserId)
{
    const QByteArray pass = password.toUtf8();
    // The merchant id in the salt gives two merchants with the same password different keys.
    const QByteArray salt = QByteArrayLiteral("host-link|") + merchantUserId.toUtf8();
    QByteArray key(kStoreKeyBytes, Qt::Uninitialized);
    if (EVP_PBE_scrypt(pass.constData(), static_cast<size_t>(pass.size()),
                       reinterpret_cast<const unsigned char *>(salt.constData()),
                       static_cast<size_t>(salt.size()), kScryptN, kScryptR, kScryptP,
                       kScryptMaxMemory, reinterpret_cast<unsigned char *>(key.data()),
                       static_cast<size_t>(key.size())) != 1)
        throw StateError("store key could not be derived");
    return key;
}

QString storeKeyText(const QByteArray &key)
{
    return QString::fromLatin1(key.toBase64());
}

QByteArray storeKeyFromText(const QString &text)
{
    auto decoded =
        QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // Text that decodes cleanly but to another length is refused too, so a caller gets 32 bytes or
    // nothing.
    if (!decoded || decoded.decoded.size() != kStoreKeyBytes)
        return {};
    return *decoded;
}

QString newLinkNonce()
{
    QByteArray nonce(kLinkNonceBytes, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char *>(nonce.data()), kLinkNonceBytes) != 1)
        throw StateError("no random bytes for the link nonce");
    return QString::fromLatin1(nonce.toBase64());
}

bool isLinkNonce(const QString &nonce)
{
    // Strict decoding, so a stray character fails the nonce instead of being skipped.
    auto decoded =
        QByteArray::fromBase64Encoding(nonce.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    return decoded && decoded.decoded.size() == kLinkNonceBytes;
}

QString stationProof(const QByteArray &key, const QString &hostNonce, const QString &stationNonce,
                     const QString &storeId, const QString &deviceNumber)
{
    return mac(key,
               joined({QStringLiteral("station"), hostNonce, stationNonce, storeId, deviceNumber}));
}

QString hostProof(const QByteArray &key, const QString &stationNonce, const QString &hostNonce,
                  const QString &storeId, const QHostAddress &address, int port)
{
    return mac(key, joined({QStringLiteral("host"), stationNonce, hostNonce, storeId,
                            linkAddressText(address), QString::number(port)}));
}

QString linkAddressText(const QHostAddress &address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (isV4)
        return QHostAddress(v4).toString();
    QHostAddress bare(address);
    bare.setScopeId(QString());
    return bare.toString();
}

QByteArray linkSessionKey(const QByteArray &key, const QString &hostNonce,
                          const QString &stationNonce)
{
    return rawMac(key, joined({QStringLiteral("session"), hostNonce, stationNonce}));
}

bool proofMatches(const QString &expected, const QString &given)
{
    const QByteArray a = expected.toLatin1();
    const QByteArray b = given.toLatin1();
    // The lengths must agree first, since the comparison below reads the same number of bytes from
    // both.
    if (a.isEmpty() || a.size() != b.size())
        return false;
    return CRYPTO_memcmp(a.constData(), b.constData(), static_cast<size_t>(a.size())) == 0;
}

} // namespace station
