/*
 * Hashes staff passwords with OpenSSL's PBKDF2 and checks typed ones against the stored text. The
 * stored text carries its own iteration count and salt, so verifyStaffPassword can repeat the
 * derivation after the default count changes. The prefix alone decides whether a stored value is
 * taken as a hash or as plain text.
 */
#include "station/session/StaffPassword.h"

#include <QByteArray>
#include <QList>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <stdexcept>

namespace station {

namespace {

constexpr const char kScheme[] = "pbkdf2-sha256";
constexpr int kSaltSize = 16;
constexpr int kHashSize = 32;
// A stored iteration count above this is not ours; refusing it keeps a crafted row from
// stalling the login.
constexpr int kMaxIterations = 10'000'000;

QByteArray derive(const QByteArray &password, const QByteArray &salt, int iterations)
{
    QByteArray out(kHashSize, '\0');
    // OpenSSL returns 1 on success; on anything else this throws, so the zero-filled buffer is not
    // taken for a hash.
    if (PKCS5_PBKDF2_HMAC(password.constData(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char *>(salt.constData()), static_cast<int>(salt.size()),
                          iterations, EVP_sha256(), kHashSize, reinterpret_cast<unsigned char *>(out.data()))
        != 1)
        throw std::runtime_error("PBKDF2 failed");
    return out;
}

QByteArray sha256(const QByteArray &data)
{
    QByteArray out(SHA256_DIGEST_LENGTH, '\0');
    SHA256(reinterpret_cast<const unsigned char *>(data.constData()), static_cast<size_t>(data.size()),
           reinterpret_cast<unsigned char *>(out.data()));
    return out;
}

bool equalConstantTime(const QByteArray &a, const QByteArray &b)
{
    // CRYPTO_memcmp reads the same length from both sides, so the sizes have to match first.
    return a.size() == b.size() && CRYPTO_memcmp(a.constData(), b.constData(), static_cast<size_t>(a.size())) == 0;
}

} // namespace

QString hashStaffPassword(const QString &password, int iterations)
{
    QByteArray salt(kSaltSize, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(salt.data()), kSaltSize) != 1)
        throw std::runtime_error("no random bytes for a salt");
    QByteArray hash = derive(password.toUtf8(), salt, iterations);
    // Base64 has no '$', so splitting at that sign gives back exactly these four parts.
    return QStringLiteral("%1$%2$%3$%4")
        .arg(QLatin1String(kScheme))
        .arg(iterations)
        .arg(QString::fromLatin1(salt.toBase64()), QString::fromLatin1(hash.toBase64()));
}

bool isHashedStaffPassword(const QString &stored)
{
    return stored.startsWith(QLatin1String(kScheme) + u'$');
}

bool verifyStaffPassword(const QString &input, const QString &stored)
{
    if (!isHashedStaffPassword(stored)) {
        // Digests of equal length, so that neither the length nor the first difference shows.
        return equalConstantTime(sha256(input.toUtf8()), sha256(stored.toUtf8()));
    }
    const QList<QByteArray> parts = stored.toLatin1().split('$');
    // A value with the prefix but a broken form is refused, not compared as plain text;
    // "pbkdf2-sha256$4000$abc" has three parts and fails here.
    if (parts.size() != 4)
        return false;
    bool ok = false;
    int iterations = parts[1].toInt(&ok);
    if (!ok || iterations < 1 || iterations > kMaxIterations)
        return false;
    // Strict decoding fails on a stray character, where the default would skip it.
    auto salt = QByteArray::fromBase64Encoding(parts[2], QByteArray::AbortOnBase64DecodingErrors);
    auto hash = QByteArray::fromBase64Encoding(parts[3], QByteArray::AbortOnBase64DecodingErrors);
    // derive gives 32 bytes, so a stored hash of any other length could not match.
    if (!salt || !hash || hash.decoded.size() != kHashSize)
        return false;
    return equalConstantTime(derive(input.toUtf8(), salt.decoded, iterations), hash.decoded);
}

} // namespace station
