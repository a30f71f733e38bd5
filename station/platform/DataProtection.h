#pragma once

// Per-user protection of secrets at rest (merchant password, cloud tokens): AES-256-GCM with a
// random key kept in a file of the user's configuration folder that only the user may read.
// A sealed value is text that starts with kSealPrefix; any other text is an unsealed value
// stored before sealing was in place and reads as it stands.

#include <memory>
#include <optional>
#include <stdexcept>

#include <QByteArray>
#include <QString>

namespace station {

class DataProtectionError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class DataProtection
{
public:
    static constexpr const char *kSealPrefix = "vvseal1:";
    static constexpr const char *kKeyFileName = "data-protection.key";

    // Works with the key file at keyFilePath; the key is read (or made) on first use.
    explicit DataProtection(QString keyFilePath);

    // The protection of the current user: the key file in AppPaths::configDir(). A change of
    // that folder (tests, a second station) gives the protection of the new folder.
    static std::shared_ptr<DataProtection> currentUser();

    static bool isSealed(const QString &stored);

    enum class KeyFileCheck { absent, fine, tightened };
    // The start-up check of the key file: one of this user's that group or others may use is
    // tightened to mode 0600 (tightened); one that belongs to another user, or is not a plain
    // file, fails with a DataProtectionError naming it. A file that cannot be looked at is left
    // for the first seal or unseal to report.
    KeyFileCheck secureKeyFile() const;

    // Fails with DataProtectionError when the key cannot be made or read, or when the key file
    // can be read by anyone but its owner.
    QString seal(const QString &plain) const;
    // An unsealed text as it stands; a sealed one decrypted, or none when it cannot be (another
    // key, damage, a key file that is missing or refused).
    std::optional<QString> unseal(const QString &stored) const;

    const QString &keyFilePath() const { return m_keyFilePath; }

private:
    const QByteArray &key(bool create) const;

    QString m_keyFilePath;
    mutable QByteArray m_key;
};

} // namespace station
