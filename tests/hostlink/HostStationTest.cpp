// The host station's own mirror and the stations' push apply: ids that stay unique, the floor
// after a restart that lost the mirror's last writes, the mirror's writes held for a pause and
// made together, the screens told of their own table, one durable commit per action on the host,
// the host's own screens on a floor past the link's bounds, and a floor too large to list told
// once to every station that asks.

#include "HostStationSupport.h"
#include "OpenOrderIds.h"

#include "tests/support/SyncCounter.h"

#include "station/core/FloorOverlay.h"
#include "station/hostlink/HostLinkNotice.h"
#include "station/hostlink/HostLinkProvider.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

using namespace station;
using namespace station::test;

namespace {

const QString k5 = QStringLiteral("5");
const QString k6 = QStringLiteral("6");
const QString k7 = QStringLiteral("7");

FloorSnapshot floorOfTables(std::initializer_list<const char *> ids)
{
    FloorSnapshot floor;
    floor.areas = {{QStringLiteral("1"), QStringLiteral("大厅")}};
    for (const char *id : ids)
        floor.tables.push_back(
            {QString::fromLatin1(id), QStringLiteral("1"), QStringLiteral("桌") + id, 4});
    return floor;
}

std::optional<FloorTable> floorTable(Station &s, const QString &id)
{
    for (const FloorTable &t : s.container->read(floorOverlayProvider).tables)
        if (t.id == id)
            return t;
    return std::nullopt;
}

void expectIdsUnique(Station &s)
{
    expectOpenOrderIdsUnique(posDbHandle(*s.database));
}

std::size_t linesOf(const std::map<QString, OpenTableOrder> &orders, const QString &table)
{
    auto it = orders.find(table);
    return it == orders.end() ? 0 : it->second.lines.size();
}

// Tables 1..count opened with two lines each through the station's gateway.
void openTables(Station &s, int count, const char *prefix)
{
    for (int t = 1; t <= count; ++t) {
        const QByteArray table = QByteArray::number(t);
        const QByteArray id = QByteArray(prefix) + table;
        runTask(s.gateway().submitOrder(submitRequest(table.constData(), id.constData(), true)));
    }
}

// The hellos of a station's link and the times it went down, while this lives.
struct LinkCounts
{
    explicit LinkCounts(Station &s) : client(s.container->read(hostLinkProvider))
    {
        subscriptions.push_back(client->onLinkEstablished([this] { ++hellos; }));
        subscriptions.push_back(client->onLinkDown([this] { ++downs; }));
    }
    std::shared_ptr<HostLinkClient> client;
    int hellos = 0;
    int downs = 0;
    std::vector<Subscription> subscriptions;
};

std::optional<HostLinkNotice> linkNotice(Station &s)
{
    return s.container->read(hostLinkNoticeProvider);
}

// A station whose clock is an hour behind the host's keeps the host's ids, which lie above its
// own; its clock steps back twice, once while it runs and once across a restart, and every id it
// makes still lies above every one it holds.
TEST(HostStation, MirroredIdsStayUniqueAfterTheClockStepsBackAndARestart)
{
    Station host;
    host.startHost();
    auto clock = std::make_shared<ManualClock>(SystemClock().now().addMicroseconds(-3'600'000'000));
    QTemporaryDir folder;
    {
        Station client(folder.path(), clock);
        client.useHost(host.hostUrl());
        runTask(client.gateway().submitOrder(submitRequest("5", "ids-1", true)));
        runTask(client.gateway().submitOrder(submitRequest("6", "ids-2", true)));
        ASSERT_TRUE(waitUntil([&] { return client.mirror().size() == 2; }));
        clock->advanceSeconds(-600);
        runTask(host.gateway().submitOrder(submitRequest("7", "ids-3", true)));
        runTask(host.gateway().submitOrder(submitRequest("5", "ids-4", false, true)));
        ASSERT_TRUE(waitUntil([&] { return linesOf(client.mirror(), k5) == 4; }));
        expectIdsUnique(client);
    }
    clock->advanceSeconds(-600);
    Station client(folder.path(), clock);
    client.useHost(host.hostUrl());
    ASSERT_TRUE(waitUntil([&] { return client.tickets().size() == 3; }));
    runTask(client.gateway().submitOrder(submitRequest("6", "ids-5", false, true)));
    runTask(client.gateway().submitOrder(submitRequest("8", "ids-6", true)));
    runTask(host.gateway().voidOrder(voidTableRequest("7", "ids-7")));
    runTask(client.gateway().submitOrder(submitRequest("7", "ids-8", true)));
    ASSERT_TRUE(waitUntil([&] {
        const auto m = client.mirror();
        return m.size() == 4 && linesOf(m, k6) == 4 && linesOf(m, QStringLiteral("8")) == 2;
    }));
    expectIdsUnique(client);
    // What the mirror holds is what the host holds.
    const auto hosts = runTask(client.gateway().fetchOpenOrders(kLinkUser));
    const auto mirrored = client.mirror();
    ASSERT_EQ(mirrored.size(), hosts.size());
    for (const auto &[table, order] : hosts) {
        ASSERT_EQ(mirrored.count(table), 1u) << table.toStdString();
        EXPECT_EQ(mirrored.at(table).lines, order.lines) << table.toStdString();
    }
}

// The host station's mirror of its own orders need not reach the disk with every action: a
// station whose machine lost the mirror's last writes comes up with the host's floor.
TEST(HostStation, AfterARestartThatLostTheMirrorsLastWritesTheFloorIsTheHosts)
{
    QTemporaryDir folder;
    QString before;
    QString posDb;
    {
        Station host(folder.path());
        host.container->notifier(floorOverlayProvider)
            .setFloorSnapshot(floorOfTables({"5", "6", "7"}));
        host.startHost();
        runTask(host.gateway().submitOrder(submitRequest("5", "lost-1", true)));
        runTask(host.gateway().submitOrder(submitRequest("6", "lost-2", true)));
        ASSERT_TRUE(waitUntil([&] { return host.mirror().size() == 2; }));
        // The client database as the disk last held it.
        posDb = QDir(host.database->directory).filePath(QLatin1String(kPosDbFile));
        before = folder.filePath(QStringLiteral("posDB.before.db"));
        posDbHandle(*host.database).prepare("VACUUM INTO ?").bindAll(before).run();
        runTask(host.gateway().voidOrder(voidTableRequest("5", "lost-3")));
        runTask(host.gateway().submitOrder(submitRequest("6", "lost-4", false, true)));
        runTask(host.gateway().submitOrder(submitRequest("7", "lost-5", true)));
        ASSERT_TRUE(waitUntil([&] {
            const auto m = host.mirror();
            return m.size() == 2 && linesOf(m, k6) == 4 && linesOf(m, k7) == 2;
        }));
    }
    for (const char *suffix : {"", "-wal", "-shm"})
        QFile::remove(posDb + QLatin1String(suffix));
    ASSERT_TRUE(QFile::copy(before, posDb));

    Station host(folder.path());
    ASSERT_EQ(host.mirror().size(), 2u) << "the client database is the one from before";
    ASSERT_EQ(linesOf(host.mirror(), k5), 2u);
    host.container->notifier(floorOverlayProvider).setFloorSnapshot(floorOfTables({"5", "6", "7"}));
    host.startHost();
    ASSERT_TRUE(waitUntil([&] {
        return host.tickets().size() == 2 && host.tickets().count(k6) == 1 &&
               host.tickets().at(k6).lines.size() == 4 && host.tickets().count(k7) == 1;
    }));
    ASSERT_TRUE(waitUntil([&] { return host.mirror().size() == 2; }));
    const auto mirrored = host.mirror();
    EXPECT_EQ(mirrored.count(k5), 0u);
    EXPECT_EQ(linesOf(mirrored, k6), 4u);
    EXPECT_EQ(linesOf(mirrored, k7), 2u);
    EXPECT_EQ(floorTable(host, k5)->status, TableStatus::free);
    EXPECT_EQ(floorTable(host, k6)->status, TableStatus::occupied);
    EXPECT_EQ(floorTable(host, k6)->amountCents, 5400);
    EXPECT_EQ(floorTable(host, k7)->status, TableStatus::occupied);
}

// The host station's own changes are on its screens at once, and in its client database's copy
// once its pause has passed on its clock, all together, each table as it last was: a table voided
// and opened again within the pause is the new order there, and a settled one is gone. What is
// still unwritten when the station stops is written then.
TEST(HostStation, ItsCopyOfItsOwnChangesIsWrittenTogetherOnceThePauseHasPassed)
{
    QTemporaryDir folder;
    auto clock = std::make_shared<ManualClock>(DateTime::local(2026, 3, 2, 12, 0));
    {
        Station host(folder.path(), clock);
        host.container->notifier(floorOverlayProvider)
            .setFloorSnapshot(floorOfTables({"5", "6", "7"}));
        host.startHost();
        runTask(host.gateway().submitOrder(submitRequest("7", "copy-1", true)));
        clock->advanceSeconds(1);
        ASSERT_TRUE(waitUntil([&] { return host.mirror().count(k7) == 1; }));
        const DateTime firstOpening = host.mirror().at(k7).openedAt;

        clock->advanceSeconds(3600);
        runTask(host.gateway().voidOrder(voidTableRequest("7", "copy-2")));
        runTask(host.gateway().submitOrder(submitRequest("7", "copy-3", true)));
        runTask(host.gateway().submitOrder(submitRequest("5", "copy-4", true)));
        runTask(host.gateway().submitOrder(submitRequest("5", "copy-5", false, true)));
        runTask(host.gateway().submitOrder(submitRequest("6", "copy-6", true)));
        runTask(
            host.gateway().settleOrder(cashSettleRequest("6", "settle|dev|6@copy", 2700, 3000)));
        ASSERT_TRUE(waitUntil([&] {
            const TicketMap &t = host.tickets();
            return t.size() == 2 && t.count(k5) == 1 && t.at(k5).lines.size() == 4 &&
                   t.count(k7) == 1 && t.at(k7).openedAt != firstOpening;
        }));
        std::map<QString, OpenTableOrder> copy = host.mirror();
        EXPECT_EQ(copy.size(), 1u) << "nothing is written while the clock stands";
        EXPECT_EQ(copy.at(k7).openedAt, firstOpening);

        clock->advanceSeconds(1);
        ASSERT_TRUE(waitUntil([&] { return linesOf(host.mirror(), k5) == 4; }));
        copy = host.mirror();
        EXPECT_EQ(copy.size(), 2u);
        EXPECT_EQ(copy.count(k6), 0u);
        ASSERT_EQ(copy.count(k7), 1u);
        EXPECT_EQ(copy.at(k7).openedAt, host.tickets().at(k7).openedAt) << "the new order";
        EXPECT_EQ(linesOf(copy, k7), 2u);
        expectIdsUnique(host);

        runTask(host.gateway().submitOrder(submitRequest("5", "copy-7", false, true)));
        ASSERT_TRUE(waitUntil([&] { return host.tickets().at(k5).lines.size() == 6; }));
        EXPECT_EQ(linesOf(host.mirror(), k5), 4u);
    }
    Station again(folder.path(), clock);
    EXPECT_EQ(linesOf(again.mirror(), k5), 6u) << "written as the station stopped";
    EXPECT_EQ(linesOf(again.mirror(), k7), 2u);
}

// A push tells the screens of its own table, the floor and the ticket map, and no other table's.
TEST(HostStation, APushTellsTheScreensOfItsOwnTable)
{
    Station host;
    host.startHost();
    Station client;
    client.container->notifier(floorOverlayProvider).setFloorSnapshot(floorOfTables({"5", "6"}));
    client.useHost(host.hostUrl());
    ASSERT_TRUE(waitUntil([&] { return client.container->read(hostLinkProvider)->isConnected(); }));
    std::map<QString, int> told;
    int floorTold = 0;
    int mapTold = 0;
    std::vector<Subscription> subscriptions;
    for (const QString &table : {k5, k6})
        subscriptions.push_back(client.container->listen(tableTicketProvider(table),
                                                         [&told, table] { ++told[table]; }));
    subscriptions.push_back(client.container->listen(floorOverlayProvider, [&] { ++floorTold; }));
    subscriptions.push_back(client.container->listen(liveTicketsProvider, [&] { ++mapTold; }));

    runTask(host.gateway().submitOrder(submitRequest("5", "tell-1", true)));
    ASSERT_TRUE(waitUntil([&] { return client.tickets().count(k5) == 1; }));
    EXPECT_EQ(told[k5], 1);
    EXPECT_EQ(told[k6], 0);
    EXPECT_EQ(floorTold, 1);
    EXPECT_EQ(mapTold, 1);
    EXPECT_EQ(client.container->read(tableTicketProvider(k5))->lines.size(), 2u);
    EXPECT_EQ(floorTable(client, k5)->status, TableStatus::occupied);
    EXPECT_EQ(floorTable(client, k5)->amountCents, 2700);
    EXPECT_EQ(floorTable(client, k6)->status, TableStatus::free);

    runTask(host.gateway().submitOrder(submitRequest("6", "tell-2", true)));
    runTask(host.gateway().submitOrder(submitRequest("5", "tell-3", false, true)));
    ASSERT_TRUE(waitUntil([&] { return client.tickets().at(k5).lines.size() == 4; }));
    EXPECT_EQ(told[k5], 2);
    EXPECT_EQ(told[k6], 1);
    EXPECT_EQ(floorTold, 3);
    EXPECT_EQ(floorTable(client, k5)->amountCents, 5400);

    // The same ticket again (the listing after a new hello) changes nothing and tells no one.
    client.container->notifier(liveTicketsProvider).setTicket(client.tickets().at(k6));
    EXPECT_EQ(told[k6], 1);
    EXPECT_EQ(floorTold, 3);
    EXPECT_EQ(mapTold, 3);

    runTask(host.gateway().voidOrder(voidTableRequest("5", "tell-4")));
    ASSERT_TRUE(waitUntil([&] { return client.tickets().count(k5) == 0; }));
    EXPECT_EQ(told[k5], 3);
    EXPECT_EQ(told[k6], 1);
    EXPECT_FALSE(client.container->read(tableTicketProvider(k5)).has_value());
    EXPECT_EQ(floorTable(client, k5)->status, TableStatus::free);
    EXPECT_EQ(floorTable(client, k6)->status, TableStatus::occupied);
}

// An action commits durably once on the host: its host database syncs, the host station's own
// mirror does not; another station's mirror stays durable.
TEST(HostStation, AnActionIsOneDurableCommitOnTheHost)
{
    SyncCounter::install();
    Station host;
    host.startHost();
    Station client;
    client.useHost(host.hostUrl());
    ASSERT_TRUE(waitUntil([&] { return client.container->read(hostLinkProvider)->isConnected(); }));
    ASSERT_TRUE(waitUntil([&] { return host.container->read(hostLinkProvider)->isConnected(); }));
    // The first action also makes the host's tables of its own.
    runTask(client.gateway().submitOrder(submitRequest("9", "d-0", true)));
    ASSERT_TRUE(
        waitUntil([&] { return host.mirror().size() == 1 && client.mirror().size() == 1; }));
    const auto syncs = [](const Station &s, const char *folder) {
        return SyncCounter::syncsEndingWith(
            (s.folder() + "/support/" + folder + "/posDB.db-wal").toStdString());
    };
    const int hostDb0 = syncs(host, "host/PosDB");
    const int hostMirror0 = syncs(host, "PosDB");
    const int clientMirror0 = syncs(client, "PosDB");

    const char *actions[][2] = {{"5", "d-1"}, {"6", "d-2"}, {"7", "d-3"}};
    for (const auto &[table, id] : actions)
        runTask(client.gateway().submitOrder(submitRequest(table, id, true)));
    runTask(client.gateway().voidOrder(voidTableRequest("6", "d-4")));
    ASSERT_TRUE(
        waitUntil([&] { return host.mirror().size() == 3 && client.mirror().size() == 3; }));

    EXPECT_EQ(syncs(host, "host/PosDB") - hostDb0, 4);
    EXPECT_EQ(syncs(host, "PosDB") - hostMirror0, 0) << "the host station's mirror synced";
    EXPECT_EQ(syncs(client, "PosDB") - clientMirror0, 4);
}

// The host station's own screens follow a floor whose listing passes the link's bounds, the
// unsent bytes of a connection and the largest listing a station takes: they read it from the
// host in this process, not over a link to themselves. A table another station opens reaches
// them, and the host station's link never goes down.
TEST(HostStation, TheHostsOwnScreensFollowAFloorPastTheLinksBounds)
{
    QTemporaryDir folder;
    {
        Station host(folder.path());
        host.startHost();
        openTables(host, 12, "own-");
        ASSERT_TRUE(waitUntil([&] { return host.tickets().size() == 12; }));
    }
    // Twelve tables of two lines list in about 8 KB.
    Station host(folder.path());
    HostServerOptions &bounds = readHostService(*host.container).serverOptions;
    bounds.limits.maxUnsentBytes = 4096;
    bounds.maxListingFrameBytes = 4096;
    host.startHost();
    LinkCounts own(host);
    ASSERT_TRUE(waitUntil([&] { return host.tickets().size() == 12; }));
    EXPECT_EQ(host.tickets().at(QStringLiteral("12")).lines.size(), 2u);

    Station lan;
    lan.useHost(host.hostUrl());
    runTask(lan.gateway().submitOrder(submitRequest("13", "own-lan-13", true)));
    ASSERT_TRUE(
        waitUntil([&] { return host.tickets().size() == 13 && host.mirror().size() == 13; }));
    runTask(host.gateway().voidOrder(voidTableRequest("3", "own-void-3")));
    ASSERT_TRUE(
        waitUntil([&] { return host.tickets().size() == 12 && host.mirror().size() == 12; }));
    EXPECT_EQ(host.tickets().count(QStringLiteral("3")), 0u);
    // The host station lists its open orders the same way, whatever their size.
    EXPECT_EQ(runTask(host.gateway().fetchOpenOrders(kLinkUser)).size(), 12u);
    EXPECT_EQ(own.downs, 0);
    EXPECT_FALSE(linkNotice(host).has_value());
}

// A floor whose listing is larger than a station takes cannot be listed; every station that asks
// after its hello is told so once, in words, the host logs it once, and the links stay up and
// serve: no station greets again.
TEST(HostStation, AFloorTooLargeToListIsToldOnceAndTheLinksStay)
{
    LoggedLines log;
    Station host;
    readHostService(*host.container).serverOptions.maxListingFrameBytes = 4096;
    host.startHost();
    openTables(host, 12, "large-");
    ASSERT_TRUE(waitUntil([&] { return host.tickets().size() == 12; }));

    Station a;
    a.useHost(host.hostUrl());
    LinkCounts linkA(a);
    Station b;
    b.useHost(host.hostUrl());
    LinkCounts linkB(b);
    ASSERT_TRUE(waitUntil([&] { return linkNotice(a) && linkNotice(b); }));
    for (Station *s : {&a, &b}) {
        EXPECT_EQ(linkNotice(*s)->text, listingTooLargeText(12));
        EXPECT_EQ(linkNotice(*s)->serial, 1u);
    }

    runTask(a.gateway().submitOrder(submitRequest("13", "large-13", true)));
    ASSERT_TRUE(waitUntil([&] {
        return b.tickets().count(QStringLiteral("13")) == 1 && host.tickets().size() == 13;
    }));
    for (LinkCounts *counts : {&linkA, &linkB}) {
        EXPECT_EQ(counts->hellos, 1);
        EXPECT_EQ(counts->downs, 0);
        EXPECT_TRUE(counts->client->isConnected());
    }
    for (Station *s : {&a, &b})
        EXPECT_EQ(linkNotice(*s)->serial, 1u);
    EXPECT_EQ(log.count(QStringLiteral("open orders not listed:")), 1);
    EXPECT_EQ(log.count(QStringLiteral("action failed")), 0);
}

} // namespace
