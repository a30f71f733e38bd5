#include "LinkedStationSupport.h"

#include "station/front/OrderSubmission.h"
#include "station/front/ui/FloorScreen.h"
#include "station/front/ui/FloorTableView.h"
#include "station/hostlink/FrameCodec.h"
#include "station/hostlink/HostLinkOptionsProvider.h"
#include "station/hostlink/HostLinkProvider.h"
#include "station/hostlink/LinkMessages.h"
#include "station/hostlink/HostLinkDownNotifier.h"
#include "station/hostlink/HostLinkReconnector.h"
#include "station/hostlink/TableOrderStore.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>

#include <algorithm>
#include <set>

using namespace station;
using namespace station::test;

namespace {

// Short limits of the link, so that a reply or a ping that never comes is given up as soon as
// the test lets the time pass on the station's clock.
HostLinkOptions shortLimits()
{
    HostLinkOptions options = quickComeback();
    options.replyTimeout = std::chrono::milliseconds(300);
    options.pingInterval = std::chrono::milliseconds(150);
    options.pingReplyTimeout = std::chrono::milliseconds(300);
    return options;
}

bool isListing(const LinkRelay::WireFrame &f)
{
    return f.way == LinkRelay::Way::toHost && f.body.is_object() &&
           jsonInt64Or(f.body, "command", 0) == 140 &&
           jsonInt64Or(f.body, "actionType", 0) == hostActions::kListOpenOrders;
}

// A station behind a relay, its floor on screen, and another station straight at the host that
// opens a table while the first is away. Every time the first station's banner goes away, what
// its floor then holds for that table is noted.
struct AwayStation
{
    explicit AwayStation(HostLinkOptions options = shortLimits())
        : s(relay.url(), {}, {hostLinkOptionsProvider.overrideWithValue(onClock(options))})
    {
        relay.standInForHost(testStoreKey(), QStringLiteral("7"));
        floor.resize(1100, 700);
        floor.show();
        bannerGone = s.container().listen(hostLinkDownProvider, [this] {
            if (!s.container().read(hostLinkDownProvider))
                tableWhenBannerWent.push_back(s.ticket().has_value());
        });
    }
    TableStatus status()
    {
        const std::optional<FloorTable> t = s.floorTable(floor);
        return t ? t->status : TableStatus::reserved;
    }
    bool banner() const { return floor.linkDownBanner()->isVisible(); }
    HostLinkOptions onClock(HostLinkOptions options) const
    {
        options.clock = clock;
        return options;
    }
    // A wait for the host that has begun ends now.
    void letTheLimitsPass() { clock->advanceMicroseconds(1'000'000); }
    void openTableElsewhere()
    {
        ASSERT_EQ(runToEnd(submitCartOrder(other.container(), other.fixture.tickets(),
                                           {cartLine("11", "宫保鸡丁", 1250, 1)}, kT1)),
                  "ok");
    }

    LoopbackHost host;
    LinkRelay relay{host.port};
    LinkedStation other{host};
    // The station's waits for the host run on it.
    std::shared_ptr<ManualClock> clock =
        std::make_shared<ManualClock>(DateTime::local(2025, 3, 1, 12, 0));
    LinkedStation s;
    FloorScreen floor{s.container(), s.navigation};
    Subscription bannerGone;
    std::vector<bool> tableWhenBannerWent;
};

// The listing a station sends when its link comes back is lost on the way: its time limit takes
// the link down as a cut does (no ping comes first to show the host the gap in the tags), the
// banner stays until a listing has come, and the next one shows the table opened on the host
// while the station was away.
TEST(LinkLiveness, AListingLostOnTheWayTakesTheLinkDownAndTheFloorIsListedAgain)
{
    HostLinkOptions noPing = shortLimits();
    noPing.pingInterval = std::chrono::minutes(10);
    AwayStation a(noPing);
    int dropListings = 0;
    std::vector<int> droppedOn;
    std::vector<bool> bannerAtDrop;
    a.relay.filter = [&](const LinkRelay::WireFrame &f) -> std::vector<QByteArray> {
        if (isListing(f) && dropListings > 0) {
            --dropListings;
            droppedOn.push_back(f.connection);
            bannerAtDrop.push_back(a.banner());
            return {};
        }
        return {f.bytes};
    };
    ASSERT_TRUE(waitUntil([&] { return a.s.container().read(hostLinkProvider)->isConnected(); }));
    EXPECT_FALSE(a.banner());
    EXPECT_EQ(a.status(), TableStatus::free);

    a.relay.pause();
    ASSERT_TRUE(waitUntil([&] { return a.banner(); }));
    a.openTableElsewhere();
    a.tableWhenBannerWent.clear();
    dropListings = 1;
    ASSERT_TRUE(a.relay.resume());

    LoggedLines logged;
    ASSERT_TRUE(waitUntil([&] { return !droppedOn.empty(); }));
    EXPECT_TRUE(bannerAtDrop.at(0)) << "greeted, not yet listed: the banner stays";
    a.letTheLimitsPass();
    ASSERT_TRUE(waitUntil([&] { return a.status() == TableStatus::occupied && !a.banner(); }));
    EXPECT_GT(a.relay.connections(), droppedOn.at(0) + 1) << "the link came back once more";
    EXPECT_TRUE(a.s.container().read(hostLinkProvider)->isConnected());
    ASSERT_FALSE(a.tableWhenBannerWent.empty());
    for (bool shown : a.tableWhenBannerWent)
        EXPECT_TRUE(shown) << "the banner went while the floor was not the host's";
    EXPECT_GE(logged.count(QStringLiteral("open orders not listed: TimeoutException")), 1)
        << "logged with its cause";
}

// The stream from the host stalls behind a frame that never completes (one without its tag),
// the pushes behind it held: the idle link's ping gets no answer, the banner shows, the link
// comes back and the floor shows the table opened meanwhile.
TEST(LinkLiveness, AStalledStreamShowsTheBannerAndTheLinkComesBack)
{
    AwayStation a;
    std::set<int> stalled;
    bool pingedWhileStalled = false;
    a.relay.filter = [&](const LinkRelay::WireFrame &f) -> std::vector<QByteArray> {
        if (stalled.count(f.connection) > 0 && f.way == LinkRelay::Way::toHost &&
            f.body.is_object() && jsonInt64Or(f.body, "command", 0) == 6)
            pingedWhileStalled = true;
        if (f.way == LinkRelay::Way::toStation && stalled.count(f.connection) > 0)
            return {};
        return {f.bytes};
    };
    ASSERT_TRUE(waitUntil([&] { return a.s.container().read(hostLinkProvider)->isConnected(); }));
    ASSERT_TRUE(waitUntil([&] { return !a.banner(); }));

    const int connection = a.relay.connections() - 1;
    stalled.insert(connection);
    a.relay.inject(connection, LinkRelay::Way::toStation,
                   encodeFrame(Json{{"command", 200}, {"userId", kFrontUser}}));
    a.tableWhenBannerWent.clear();
    a.openTableElsewhere();

    ASSERT_TRUE(waitUntil([&] { return pingedWhileStalled || a.banner(); }));
    a.letTheLimitsPass(); // the ping's answer, held behind the frame that never ends
    ASSERT_TRUE(waitUntil([&] { return a.banner(); }));
    ASSERT_TRUE(waitUntil([&] { return a.status() == TableStatus::occupied && !a.banner(); }));
    EXPECT_GT(a.relay.connections(), connection + 1);
    for (bool shown : a.tableWhenBannerWent)
        EXPECT_TRUE(shown) << "the banner went while the floor was not the host's";
}

// The open orders as this station's database holds them: what it shows after a restart while
// the host is away.
std::map<QString, OpenTableOrder> savedFloor(LinkedStation &s)
{
    return TableOrderStore(s.container().read(posRepositoryProvider)).listOpenTableOrders(kFrontUser);
}

const QString kNotSaved = QStringLiteral("桌台状态未能保存到本机数据库，正在重试…");

// A push the station cannot write into its database (the disk gone read-only) is shown on the
// floor all the same, the banner says the station's copy is not saved, and the log says what was
// not written and why. Once the database takes writes and the station's clock has passed the
// pause, the open orders are listed again, once, and written, and the banner goes.
TEST(LinkLiveness, APushThatCannotBeWrittenIsShownAndTheOpenOrdersAreListedAndWrittenAgain)
{
    AwayStation a;
    std::vector<int> listings;
    a.relay.filter = [&](const LinkRelay::WireFrame &f) -> std::vector<QByteArray> {
        if (isListing(f))
            listings.push_back(f.connection);
        return {f.bytes};
    };
    ASSERT_TRUE(waitUntil([&] { return !listings.empty() && !a.banner(); }));
    const std::size_t listed = listings.size();

    a.s.fixture.db().exec("PRAGMA query_only = 1");
    LoggedLines logged;
    a.openTableElsewhere();
    ASSERT_TRUE(waitUntil([&] { return a.status() == TableStatus::occupied; }));
    ASSERT_TRUE(waitUntil([&] { return a.banner(); }));
    EXPECT_EQ(a.floor.linkDownBanner()->text(), kNotSaved);
    EXPECT_TRUE(std::any_of(logged.lines().begin(), logged.lines().end(), [](const QString &l) {
        return l.startsWith(QStringLiteral("the push of table 101 not written to this station's "
                                           "database: ")) &&
               l.contains(QStringLiteral("readonly"));
    })) << "logged with its cause";
    EXPECT_EQ(listings.size(), listed) << "nothing is asked of the host before the pause";

    a.s.fixture.db().exec("PRAGMA query_only = 0");
    a.s.fixture.clock->advanceSeconds(60);
    ASSERT_TRUE(waitUntil([&] { return !a.banner(); }));
    EXPECT_EQ(listings.size(), listed + 1);
    EXPECT_EQ(savedFloor(a.s).count(kT1), 1u);
    EXPECT_EQ(a.status(), TableStatus::occupied);
}

// Every retry of the copy's write says once in the log what failed and when it is tried next,
// the retry that finds the database still read-only included; the retry that finds it writable
// writes the copy and says nothing more.
TEST(LinkLiveness, EachRetryOfTheCopysWriteSaysWhatFailedAndWhenItTriesAgain)
{
    AwayStation a;
    std::vector<int> listings;
    a.relay.filter = [&](const LinkRelay::WireFrame &f) -> std::vector<QByteArray> {
        if (isListing(f))
            listings.push_back(f.connection);
        return {f.bytes};
    };
    ASSERT_TRUE(waitUntil([&] { return !listings.empty() && !a.banner(); }));
    const std::size_t listed = listings.size();
    const auto pause = [](int failures) {
        return QString::number(reconnectPauseAfter(quickComeback(), failures).count());
    };
    const QString stillNot =
        QStringLiteral("the open orders still not written to this station's database: ");

    a.s.fixture.db().exec("PRAGMA query_only = 1");
    LoggedLines logged;
    a.openTableElsewhere();
    ASSERT_TRUE(waitUntil([&] { return a.banner(); }));
    EXPECT_EQ(logged.count(QStringLiteral("the push of table 101 not written")), 1);
    EXPECT_TRUE(std::any_of(logged.lines().begin(), logged.lines().end(), [&](const QString &l) {
        return l.startsWith(QStringLiteral("the push of table 101 not written")) &&
               l.endsWith(QStringLiteral("; the open orders are listed and written again in %1 ms")
                              .arg(pause(0)));
    })) << "the first try says when it tries again";

    // The pause passes with the database still read-only.
    a.s.fixture.clock->advanceMicroseconds(reconnectPauseAfter(quickComeback(), 0).count() * 1000);
    ASSERT_TRUE(waitUntil([&] { return logged.count(stillNot) == 1; }));
    EXPECT_TRUE(std::any_of(logged.lines().begin(), logged.lines().end(), [&](const QString &l) {
        return l.startsWith(stillNot) && l.contains(QStringLiteral("readonly")) &&
               l.endsWith(QStringLiteral("; listed and written again in %1 ms").arg(pause(1)));
    })) << "the retry says what failed and when it tries next, twice as late";
    EXPECT_EQ(listings.size(), listed) << "nothing is asked of the host while it cannot be written";
    EXPECT_TRUE(a.banner());

    a.s.fixture.db().exec("PRAGMA query_only = 0");
    a.s.fixture.clock->advanceMicroseconds(reconnectPauseAfter(quickComeback(), 1).count() * 1000);
    ASSERT_TRUE(waitUntil([&] { return !a.banner(); }));
    EXPECT_EQ(listings.size(), listed + 1);
    EXPECT_EQ(savedFloor(a.s).count(kT1), 1u);
    EXPECT_EQ(logged.count(stillNot), 1) << "the retry that writes says nothing";
}

// Another program holds the station's database locked while the host pushes and lists: the
// floor follows the host, the banner says its copy is not saved, and once the lock is gone the
// copy is written on the station's own time, with nothing more from the host. A push written
// meanwhile does not make the copy whole; after the copy is written a restart with the host away
// shows the table the host holds open.
TEST(LinkLiveness, ACopyLockedByAnotherProgramIsWrittenOnceTheLockIsGoneAndOutlivesARestart)
{
    LoopbackHost host;
    QTemporaryDir folder;
    const QString t2 = QStringLiteral("102");
    {
        LinkedStation s(host.url(), folder.path(),
                        {hostLinkOptionsProvider.overrideWithValue(quickComeback())});
        LinkedStation other(host);
        FloorScreen floor(s.container(), s.navigation);
        floor.show();
        const std::shared_ptr<HostLinkClient> link = s.container().read(hostLinkProvider);
        ASSERT_TRUE(
            waitUntil([&] { return link->isConnected() && !floor.linkDownBanner()->isVisible(); }));

        Database locker =
            Database::open(QDir(s.fixture.database->directory).filePath(QLatin1String(kPosDbFile)));
        locker.exec("BEGIN IMMEDIATE");
        LoggedLines logged;
        ASSERT_EQ(runToEnd(submitCartOrder(other.container(), other.fixture.tickets(),
                                           {cartLine("11", "宫保鸡丁", 1250, 1)}, kT1)),
                  "ok");
        ASSERT_TRUE(waitUntil([&] { return s.ticket().has_value(); })) << "the floor follows";
        ASSERT_TRUE(waitUntil([&] { return floor.linkDownBanner()->isVisible(); }));
        EXPECT_EQ(floor.linkDownBanner()->text(), kNotSaved);
        EXPECT_EQ(savedFloor(s).count(kT1), 0u);
        EXPECT_GE(logged.count(QStringLiteral("the push of table 101 not written to this "
                                              "station's database: ")),
                  1);
        EXPECT_TRUE(std::any_of(logged.lines().begin(), logged.lines().end(), [](const QString &l) {
            return l.contains(QStringLiteral("locked"));
        })) << "logged with its cause";

        // The link comes back: its listing cannot be written either.
        link->takeLinkDown(QStringLiteral("the test took it down"));
        ASSERT_TRUE(waitUntil([&] {
            return logged.count(QStringLiteral("the listing of the open orders not written")) >= 1;
        }));
        ASSERT_TRUE(waitUntil([&] { return link->isConnected(); }));
        EXPECT_EQ(floor.linkDownBanner()->text(), kNotSaved);
        EXPECT_TRUE(floor.linkDownBanner()->isVisible());

        locker.exec("ROLLBACK");
        ASSERT_EQ(runToEnd(submitCartOrder(other.container(), other.fixture.tickets(),
                                           {cartLine("12", "鱼香肉丝", 1180, 1)}, t2)),
                  "ok");
        ASSERT_TRUE(waitUntil([&] { return savedFloor(s).count(t2) == 1; }));
        EXPECT_EQ(savedFloor(s).count(kT1), 0u);
        EXPECT_TRUE(floor.linkDownBanner()->isVisible()) << "one push does not make the copy whole";

        s.fixture.clock->advanceSeconds(60);
        ASSERT_TRUE(waitUntil([&] { return !floor.linkDownBanner()->isVisible(); }));
        const auto saved = savedFloor(s);
        EXPECT_EQ(saved.count(kT1), 1u);
        EXPECT_EQ(saved.count(t2), 1u);
    }
    host.stop();
    LinkedStation restarted(host.url(), folder.path());
    const auto saved = savedFloor(restarted);
    ASSERT_EQ(saved.count(kT1), 1u) << "the table the host holds open";
    EXPECT_EQ(saved.at(kT1).lines.size(), 1u);
}

} // namespace
