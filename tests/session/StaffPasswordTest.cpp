/*
 * Checks that a hashed staff password accepts only the text it was made from, that stored plain
 * values are compared exactly, and that damaged hashes are refused. The last test covers the
 * provider that holds the staff list.
 */
#include "station/session/StaffList.h"
#include "station/session/StaffPassword.h"
#include "station/core/Providers.h"

#include <QStringList>

#include <gtest/gtest.h>

using namespace station;

TEST(StaffPasswordTest, HashVerifiesOnlyTheSamePassword)
{
    QString hash = hashStaffPassword(QStringLiteral("1234"));
    EXPECT_TRUE(isHashedStaffPassword(hash));
    EXPECT_FALSE(hash.contains(QStringLiteral("1234$")));
    // The same password gives a different hash each time, so hashes can't be compared with each
    // other; checking has to go through verifyStaffPassword.
    EXPECT_NE(hash, hashStaffPassword(QStringLiteral("1234"))) << "salted";
    EXPECT_TRUE(verifyStaffPassword(QStringLiteral("1234"), hash));
    EXPECT_FALSE(verifyStaffPassword(QStringLiteral("12345"), hash));
    EXPECT_FALSE(verifyStaffPassword(QString(), hash));
    EXPECT_TRUE(verifyStaffPassword(QString(), hashStaffPassword(QString())));
}

TEST(StaffPasswordTest, PlainValuesStoredBeforeAreComparedAsText)
{
    EXPECT_TRUE(verifyStaffPassword(QStringLiteral("0000"), QStringLiteral("0000")));
    EXPECT_FALSE(verifyStaffPassword(QStringLiteral("000"), QStringLiteral("0000")));
    EXPECT_FALSE(verifyStaffPassword(QStringLiteral("0000 "), QStringLiteral("0000")));
}

TEST(StaffPasswordTest, MalformedHashesNeverVerify)
{
    QString good = hashStaffPassword(QStringLiteral("pw"), 10);
    QStringList parts = good.split(u'$');
    // The first entry is a bare prefix; the others each spoil one part of a good hash: a zero, a
    // number beyond 32 bits, a shortened last part, and a third part of "!!!".
    const QStringList bad = {
        QStringLiteral("pbkdf2-sha256$"),
        parts[0] + u'$' + QStringLiteral("0$") + parts[2] + u'$' + parts[3],
        parts[0] + u'$' + QStringLiteral("99999999999$") + parts[2] + u'$' + parts[3],
        parts[0] + u'$' + parts[1] + u'$' + parts[2] + u'$' + parts[3].left(10),
        parts[0] + u'$' + parts[1] + u'$' + QStringLiteral("!!!") + u'$' + parts[3],
    };
    for (const QString &stored : bad)
        EXPECT_FALSE(verifyStaffPassword(QStringLiteral("pw"), stored)) << stored.toStdString();
    // The untouched hash still verifies, so the refusals above come from the damage.
    EXPECT_TRUE(verifyStaffPassword(QStringLiteral("pw"), good));
}

TEST(StaffPasswordTest, StaffListStartsEmptyAndNotifies)
{
    ProviderContainer container;
    EXPECT_TRUE(container.read(staffListProvider).empty());
    int changes = 0;
    Subscription sub = container.listen(staffListProvider, [&] { ++changes; });
    container.notifier(staffListProvider).setStaffList({StaffMember{QStringLiteral("1")}});
    EXPECT_EQ(container.read(staffListProvider).size(), 1u);
    // One change, one call: listening by itself does not call back.
    EXPECT_EQ(changes, 1);
}
