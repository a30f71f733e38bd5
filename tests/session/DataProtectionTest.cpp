/*
 * Tests that DataProtection seals text under a key kept in a file, and that only this key opens it
 * again. The fixture gives a fresh configuration directory, and a second object over the same path
 * plays the restarted program. Text without the seal prefix comes back unchanged, while sealed
 * text that cannot be opened gives no value.
 */
#include "station/platform/DataProtection.h"

#include "tests/session/SessionTestSupport.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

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
    EXPECT_NE(sealed, protection->seal(secret)) << "a fresh nonce each time";
    EXPECT_EQ(protection->unseal(sealed), secret);
    // Empty text comes back as an empty string, which differs from the missing value that stands
    // for a failure.
    EXPECT_EQ(protection->unseal(protection->seal(QString())), QString());

    struct stat st{};
    ASSERT_EQ(::stat(QFile::encodeName(protection->keyFilePath()).constData(), &st), 0);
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
    middle = middle == u'A' ? u'B' : u'A';
    EXPECT_EQ(protection->unseal(flipped), std::nullopt);
    EXPECT_EQ(protection->unseal(sealed.left(sealed.size() - 8)), std::nullopt);
    // The prefix alone marks text as sealed, so a broken remainder gives none and is not handed
    // back as plain text.
    EXPECT_EQ(protection->unseal(QString::fromLatin1(DataProtection::kSealPrefix) + QStringLiteral("***")), std::nullopt);

    // Another user's key cannot open it.
    QTemporaryDir other;
    DataProtection stranger(other.filePath(QStringLiteral("key")));
    // Sealing first creates the stranger's key, so the next line meets a wrong key and not a
    // missing one.
    stranger.seal(QStringLiteral("x"));
    EXPECT_EQ(stranger.unseal(sealed), std::nullopt);
}

TEST_F(DataProtectionTest, KeyFileOthersCanReadIsRefused)
{
    const QString path = QDir(configDir()).filePath(QStringLiteral("open.key"));
    DataProtection first(path);
    QString sealed = first.seal(QStringLiteral("secret"));
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);

    // A new object has to read the file itself, whatever the first one holds in memory. Sealing
    // then throws, while unsealing reports none.
    DataProtection later(path);
    EXPECT_THROW(later.seal(QStringLiteral("x")), DataProtectionError);
    EXPECT_EQ(later.unseal(sealed), std::nullopt);
}
