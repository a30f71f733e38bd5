/*
 * Encrypts secrets into text and back with one AES-256-GCM key per key file. Both directions share
 * one layout, nonce then ciphertext then tag, in Base64 behind the seal prefix. Sealing makes the
 * key file when it is missing; unsealing never does, and answers none when key or value is
 * unusable. Each object reads the key once and keeps it in memory, so it does not notice a later
 * change of the file. Reading refuses a key file with loose permissions, so secureKeyFile has to
 * run before the first seal or unseal to be of use.
 */
#include "station/platform/DataProtection.h"

#include "station/platform/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstring>
#include <map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace station {

namespace {

constexpr int kKeySize = 32;
constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;
// Bound into every seal so that a sealed value cannot pass for anything else of ours.
constexpr const char kAssociatedData[] = "station credential v1";

// Frees the OpenSSL context on every way out. ctx is null when allocation failed, so users test it
// before their first call; a copy would free it twice.
struct CipherContext
{
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
    CipherContext() = default;
    CipherContext(const CipherContext &) = delete;
    CipherContext &operator=(const CipherContext &) = delete;
};

QString posixError(const QString &what, const QString &path)
{
    return QStringLiteral("%1 %2：%3").arg(what, path, QString::fromLocal8Bit(std::strerror(errno)));
}

QString foreignKeyFileText(const QString &path)
{
    return QStringLiteral("密钥文件 %1 属于其他用户，本机无法使用；请由其所有者删除或将其交还本用户").arg(path);
}

QString notPlainKeyFileText(const QString &path)
{
    return QStringLiteral("密钥文件 %1 不是普通文件，本机无法使用").arg(path);
}

// Reads the key file, refusing one that group or others may read or that is not a plain file
// of the right length.
QByteArray readKeyFile(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    // O_NOFOLLOW makes open fail on a link, and the checks below go through the descriptor, so
    // they concern the very file that is then read.
    int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        throw DataProtectionError(posixError(QStringLiteral("无法打开密钥文件"), path).toStdString());
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        throw DataProtectionError(posixError(QStringLiteral("无法读取密钥文件信息"), path).toStdString());
    }
    if (!S_ISREG(st.st_mode) || (st.st_mode & (S_IRWXG | S_IRWXO)) != 0 || st.st_uid != ::geteuid()) {
        ::close(fd);
        throw DataProtectionError(
            QStringLiteral("密钥文件 %1 对其他用户开放；它必须属于本用户且权限为 0600").arg(path).toStdString());
    }
    // One byte more than a key, so that an overlong file shows: 40 bytes read as 33 and are
    // refused, 31 read as 31, and only exactly 32 pass.
    QByteArray key(kKeySize + 1, '\0');
    ssize_t n = ::read(fd, key.data(), static_cast<size_t>(key.size()));
    ::close(fd);
    if (n != kKeySize)
        throw DataProtectionError(QStringLiteral("密钥文件 %1 已损坏").arg(path).toStdString());
    key.truncate(kKeySize);
    return key;
}

// Writes a fresh key under a temporary name and links it into place, so that a reader never
// sees a half-written key and two stations starting at once agree on one key.
void createKeyFile(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QByteArray key(kKeySize, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(key.data()), kKeySize) != 1)
        throw DataProtectionError("无法取得随机数来生成密钥");
    // The process id keeps two running stations off each other's temporary file; a leftover under
    // the same name is removed so that O_EXCL can succeed.
    const QString temp = path + QStringLiteral(".new.%1").arg(::getpid());
    const QByteArray tempNative = QFile::encodeName(temp);
    ::unlink(tempNative.constData());
    int fd = ::open(tempNative.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
    if (fd < 0)
        throw DataProtectionError(posixError(QStringLiteral("无法创建密钥文件"), temp).toStdString());
    // The bytes are on disk before the key gets its final name, so a crash cannot leave that name
    // on an unfinished key.
    bool ok = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 && ::write(fd, key.constData(), kKeySize) == kKeySize && ::fsync(fd) == 0;
    ::close(fd);
    // link, unlike rename, fails when the name is taken. EEXIST means another process placed its
    // key first, which counts as success: the caller then reads that key, not the one made here.
    if (ok && ::link(tempNative.constData(), QFile::encodeName(path).constData()) != 0 && errno != EEXIST)
        ok = false;
    ::unlink(tempNative.constData());
    if (!ok)
        throw DataProtectionError(posixError(QStringLiteral("无法写入密钥文件"), path).toStdString());
}

} // namespace

DataProtection::DataProtection(QString keyFilePath) : m_keyFilePath(std::move(keyFilePath)) {}

std::shared_ptr<DataProtection> DataProtection::currentUser()
{
    // One object per folder, so that its users share the cached key; returning to an earlier
    // folder gives the earlier object.
    static std::map<QString, std::shared_ptr<DataProtection>> byFolder;
    const QString folder = AppPaths::configDir();
    auto &slot = byFolder[folder];
    if (!slot)
        slot = std::make_shared<DataProtection>(QDir(folder).filePath(QString::fromLatin1(kKeyFileName)));
    return slot;
}

DataProtection::KeyFileCheck DataProtection::secureKeyFile() const
{
    const QByteArray native = QFile::encodeName(m_keyFilePath);
    struct stat link
    {
    };
    if (::lstat(native.constData(), &link) != 0)
        return KeyFileCheck::absent;
    if (!S_ISREG(link.st_mode))
        throw DataProtectionError(notPlainKeyFileText(m_keyFilePath).toStdString());
    if (link.st_uid != ::geteuid())
        throw DataProtectionError(foreignKeyFileText(m_keyFilePath).toStdString());
    if ((link.st_mode & (S_IRWXG | S_IRWXO)) == 0)
        return KeyFileCheck::fine;
    // Through a descriptor of the file itself where it opens, so that a swap of the name between
    // the look and the change cannot move the change elsewhere; a mode without read for the
    // owner leaves only the name.
    bool changed = false;
    // O_NONBLOCK keeps open from hanging should the name lead to a FIFO by now.
    int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd >= 0) {
        struct stat st
        {
        };
        // Device and inode together identify a file; a mismatch means the name now leads to
        // another one, whose mode is left alone.
        const bool same = ::fstat(fd, &st) == 0 && st.st_ino == link.st_ino && st.st_dev == link.st_dev;
        changed = same && ::fchmod(fd, S_IRUSR | S_IWUSR) == 0;
        ::close(fd);
        if (!same)
            throw DataProtectionError(notPlainKeyFileText(m_keyFilePath).toStdString());
    } else {
        changed = ::chmod(native.constData(), S_IRUSR | S_IWUSR) == 0;
    }
    if (!changed)
        throw DataProtectionError(posixError(QStringLiteral("无法收紧密钥文件权限"), m_keyFilePath).toStdString());
    return KeyFileCheck::tightened;
}

bool DataProtection::isSealed(const QString &stored)
{
    return stored.startsWith(QLatin1String(kSealPrefix));
}

const QByteArray &DataProtection::key(bool create) const
{
    if (!m_key.isEmpty())
        return m_key;
    // Only sealing may make a key: a fresh one could not open values sealed earlier.
    if (create && !QFileInfo::exists(m_keyFilePath))
        createKeyFile(m_keyFilePath);
    // When reading throws, m_key stays empty and the next call tries again.
    m_key = readKeyFile(m_keyFilePath);
    return m_key;
}

QString DataProtection::seal(const QString &plain) const
{
    const QByteArray &k = key(true);
    const QByteArray text = plain.toUtf8();
    // GCM ciphertext is as long as its text: a 10-byte secret packs to 12 + 10 + 16 = 38 bytes, 52
    // characters in Base64.
    QByteArray out(kNonceSize + text.size() + kTagSize, '\0');
    auto *nonce = reinterpret_cast<unsigned char *>(out.data());
    auto *cipher = nonce + kNonceSize;
    // Each seal needs a fresh nonce, since GCM breaks when one is reused under the same key; equal
    // texts therefore seal differently.
    if (RAND_bytes(nonce, kNonceSize) != 1)
        throw DataProtectionError("无法取得随机数来加密");
    CipherContext c;
    int len = 0;
    // The nonce length must be set before the nonce is given. Associated data goes in with a null
    // output: it is authenticated but not stored, so unseal has to supply the same bytes.
    bool ok = c.ctx && EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
              && EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1
              && EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, reinterpret_cast<const unsigned char *>(k.constData()), nonce) == 1
              && EVP_EncryptUpdate(c.ctx, nullptr, &len, reinterpret_cast<const unsigned char *>(kAssociatedData),
                                   static_cast<int>(sizeof kAssociatedData - 1)) == 1
              && EVP_EncryptUpdate(c.ctx, cipher, &len, reinterpret_cast<const unsigned char *>(text.constData()),
                                   static_cast<int>(text.size())) == 1;
    int tail = 0;
    ok = ok && EVP_EncryptFinal_ex(c.ctx, cipher + len, &tail) == 1
         && EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTagSize, cipher + text.size()) == 1;
    if (!ok)
        throw DataProtectionError("加密失败");
    return QString::fromLatin1(kSealPrefix) + QString::fromLatin1(out.toBase64());
}

std::optional<QString> DataProtection::unseal(const QString &stored) const
{
    if (!isSealed(stored))
        return stored;
    // Malformed Base64 gives an empty array here, which the size test turns away.
    const QByteArray packed = QByteArray::fromBase64(stored.mid(static_cast<qsizetype>(std::strlen(kSealPrefix))).toLatin1(),
                                                     QByteArray::AbortOnBase64DecodingErrors);
    // Nonce and tag alone make 28 bytes, the seal of an empty text.
    if (packed.size() < kNonceSize + kTagSize)
        return std::nullopt;
    const QByteArray *k = nullptr;
    try {
        k = &key(false);
    } catch (const DataProtectionError &) {
        return std::nullopt;
    }
    const auto *nonce = reinterpret_cast<const unsigned char *>(packed.constData());
    const auto *cipher = nonce + kNonceSize;
    const int cipherLen = static_cast<int>(packed.size()) - kNonceSize - kTagSize;
    QByteArray plain(cipherLen + 1, '\0');
    auto *out = reinterpret_cast<unsigned char *>(plain.data());
    QByteArray tag = packed.right(kTagSize);
    CipherContext c;
    int len = 0;
    int tail = 0;
    bool ok = c.ctx && EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
              && EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1
              && EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, reinterpret_cast<const unsigned char *>(k->constData()), nonce) == 1
              && EVP_DecryptUpdate(c.ctx, nullptr, &len, reinterpret_cast<const unsigned char *>(kAssociatedData),
                                   static_cast<int>(sizeof kAssociatedData - 1)) == 1
              && EVP_DecryptUpdate(c.ctx, out, &len, cipher, cipherLen) == 1
              && EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1
              && EVP_DecryptFinal_ex(c.ctx, out + len, &tail) == 1;
    // The final step checks the tag, so a wrong key or altered bytes end here and nothing of the
    // decrypted buffer is returned.
    if (!ok)
        return std::nullopt;
    plain.truncate(len + tail);
    return QString::fromUtf8(plain);
}

} // namespace station
