/*
 * Seals short texts with a key kept in a file, then checks what unsealing gives back and how the
 * key file itself is guarded. The first seal creates that file, so each test seals something
 * before it changes the mode, owner or path. Sealing and unsealing are checked against a key file
 * open to others, while secureKeyFile is the start-up step that repairs such a file or refuses it.
 */
#include "station/platform/DataProtection.h"

#include "tests/support/FreshConfigDir.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace station;

class DataProtectionTest : public test::FreshConfigDir
{
};

TEST_F(DataProtectionTest, SealsWithAPrivateKeyFileAndUnsealsAgain)
{
    auto protection = DataProtection::currentUser();
    const QString secret = QStringLiteral("密码 p@ss");
    QString sealed = protection->seal(secret);
    EXPECT_TRUE(DataProtection::isSealed(sealed));
    EXPECT_FALSE(sealed.contains(QStringLiteral("p@ss")));
    // Sealing one text twice must give two different results, so sealed texts can't be compared to
    // find equal secrets.
    EXPECT_NE(sealed, protection->seal(secret)) << "a fresh nonce each time";
    EXPECT_EQ(protection->unseal(sealed), secret);
    // An empty secret comes back as an empty text, which is distinct from the nullopt that stands
    // for damage.
    EXPECT_EQ(protection->unseal(protection->seal(QString())), QString());

    struct stat st{};
    ASSERT_EQ(::stat(QFile::encodeName(protection->keyFilePath()).constData(), &st), 0);
    // The mask drops the file type bits that st_mode also carries, leaving 0600: read and write
    // for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(protection->keyFilePath().startsWith(configDir()));

    // Another object over the same key file, as after a restart.
    EXPECT_EQ(DataProtection(protection->keyFilePath()).unseal(sealed), secret);
}

TEST_F(DataProtectionTest, UnsealedTextReadsAsItStandsAndDamageReadsAsNone)
{
    auto protection = DataProtection::currentUser();
    EXPECT_EQ(protection->unseal(QStringLiteral("legacy-plain")), QStringLiteral("legacy-plain"));
    QString sealed = protection->seal(QStringLiteral("secret"));

    QString flipped = sealed;
    // A character in the middle: every one of its bits is data (the last ones may be padding).
    QChar &middle = flipped[flipped.size() / 2];
    // Picking B when the character is already A makes sure that the text really changes.
    middle = middle == u'A' ? u'B' : u'A';
    EXPECT_EQ(protection->unseal(flipped), std::nullopt);
    EXPECT_EQ(protection->unseal(sealed.left(sealed.size() - 8)), std::nullopt);
    // Text with the seal prefix is never handed back as plain text, even when what follows can't
    // be unsealed.
    EXPECT_EQ(protection->unseal(QString::fromLatin1(DataProtection::kSealPrefix) + QStringLiteral("***")), std::nullopt);

    // Another user's key cannot open it.
    QTemporaryDir other;
    DataProtection stranger(other.filePath(QStringLiteral("key")));
    // This seal creates the stranger's key file, so the failure below comes from a different key
    // and not from a missing one.
    stranger.seal(QStringLiteral("x"));
    EXPECT_EQ(stranger.unseal(sealed), std::nullopt);
}

TEST_F(DataProtectionTest, KeyFileOthersCanReadIsRefused)
{
    const QString path = QDir(configDir()).filePath(QStringLiteral("open.key"));
    DataProtection first(path);
    QString sealed = first.seal(QStringLiteral("secret"));
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);

    DataProtection later(path);
    // With the mode at 0644 sealing throws, while unsealing only yields no value, so callers meet
    // the same refusal in two forms.
    EXPECT_THROW(later.seal(QStringLiteral("x")), DataProtectionError);
    EXPECT_EQ(later.unseal(sealed), std::nullopt);
}

TEST_F(DataProtectionTest, StartUpTightensAnOpenKeyFileOfThisUser)
{
    const QString path = QDir(configDir()).filePath(QStringLiteral("start.key"));
    const QByteArray native = QFile::encodeName(path);
    EXPECT_EQ(DataProtection(path).secureKeyFile(), DataProtection::KeyFileCheck::absent);
    const QString sealed = DataProtection(path).seal(QStringLiteral("secret"));
    EXPECT_EQ(DataProtection(path).secureKeyFile(), DataProtection::KeyFileCheck::fine);

    // The modes open the file to group and others, to the group alone, to others alone and to
    // everybody; the last, 0244, also takes reading from the owner. Each has to end as 0600.
    for (mode_t mode : {0644, 0660, 0604, 0777, 0200 | 0044}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(::chmod(native.constData(), mode), 0);
        DataProtection protection(path);
        EXPECT_EQ(protection.secureKeyFile(), DataProtection::KeyFileCheck::tightened);
        struct stat st{};
        ASSERT_EQ(::stat(native.constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // The stored credentials read again.
        EXPECT_EQ(protection.unseal(sealed), QStringLiteral("secret"));
    }
}

TEST_F(DataProtectionTest, StartUpRefusesAKeyFileItMayNotUse)
{
    const QString path = QDir(configDir()).filePath(QStringLiteral("start.key"));
    const QByteArray native = QFile::encodeName(path);
    DataProtection(path).seal(QStringLiteral("secret"));

    const QString link = QDir(configDir()).filePath(QStringLiteral("link.key"));
    ASSERT_EQ(::symlink(native.constData(), QFile::encodeName(link).constData()), 0);
    try {
        // The link points at a key file that is itself in order, so only the link can be the
        // reason for the refusal.
        DataProtection(link).secureKeyFile();
        ADD_FAILURE() << "a link was taken for the key file";
    } catch (const DataProtectionError &e) {
        EXPECT_NE(QString::fromUtf8(e.what()).indexOf(link), -1) << e.what();
    }

    if (::geteuid() != 0)
        GTEST_SKIP() << "handing the file to another user needs root";
    // Root could still change this file's mode, so only a check of the owner keeps secureKeyFile
    // from tightening it. The open mode set next would show such a change.
    ASSERT_EQ(::chown(native.constData(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(native.constData(), 0644), 0);
    try {
        DataProtection(path).secureKeyFile();
        ADD_FAILURE() << "another user's key file was accepted";
    } catch (const DataProtectionError &e) {
        EXPECT_NE(QString::fromUtf8(e.what()).indexOf(path), -1) << e.what();
        EXPECT_NE(QString::fromUtf8(e.what()).indexOf(QStringLiteral("其他用户")), -1) << e.what();
    }
    struct stat st{};
    ASSERT_EQ(::stat(native.constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u) << "another user's file is left as it is";
}
