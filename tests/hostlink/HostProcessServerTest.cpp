/*
 * Runs the host as a separate process, kills it once an order is answered, and starts another on
 * the same folder and port. The repeated request must then come back as a duplicate with the first
 * ticket, which only what was stored on disk can provide.
 */
#include "LinkTestSupport.h"

#include <gtest/gtest.h>

#include <QProcess>

using namespace station;
using namespace station::test;

namespace {

// Starts the host process on the folder; its port, or 0.
int startHostProcess(QProcess &process, const QString &folder, int port)
{
    process.start(QStringLiteral(LINK_HOST_PROCESS), {folder, QString::number(port)});
    if (!process.waitForStarted(5000))
        return 0;
    QByteArray out;
    // Output may arrive in pieces, so it is gathered until a line is complete; a process that ends
    // early stops the wait too.
    waitUntil([&] {
        out += process.readAllStandardOutput();
        return out.contains('\n') || process.state() == QProcess::NotRunning;
    });
    // "PORT 4711" gives 4711; any other output gives 0, which callers take as failure.
    const QByteArray line = out.trimmed();
    return line.startsWith("PORT ") ? line.mid(5).toInt() : 0;
}

TEST(HostProcessServer, ARetryAfterTheHostDiedIsADuplicate)
{
    QTemporaryDir folder;
    QProcess first;
    const int port = startHostProcess(first, folder.path(), 0);
    ASSERT_GT(port, 0) << first.readAllStandardError().toStdString();

    auto station = createHostLinkClient(QStringLiteral("127.0.0.1:%1").arg(port), shortLinkOptions());
    const Json placed = runTask(station->sendHostAction(openAndAddData("5"), 2009, 31, "dev", kLinkUser, "uuid-k"));
    EXPECT_FALSE(placed.contains("duplicate"));

    // The host dies right after the commit, before the station hears anything more.
    first.kill();
    first.waitForFinished(5000);
    // The station must notice the loss first, so that its next request dials again.
    ASSERT_TRUE(waitUntil([&] { return !station->isConnected(); }));

    QProcess second;
    // The same port is required because the station keeps the address it was created with.
    ASSERT_EQ(startHostProcess(second, folder.path(), port), port) << second.readAllStandardError().toStdString();
    const Json again = runTask(station->sendHostAction(openAndAddData("5"), 2009, 31, "dev", kLinkUser, "uuid-k"));
    EXPECT_EQ(again["duplicate"], true);
    EXPECT_EQ(again["ticket"], placed["ticket"]);
    const Json listing = runTask(station->sendHostAction(Json::object(), 3010, 0, QString(), kLinkUser));
    ASSERT_EQ(listing["tickets"].size(), 1u);
    EXPECT_EQ(listing["tickets"][0]["lines"].size(), 2u) << "the lines were placed once";
    second.kill();
    second.waitForFinished(5000);
}

} // namespace
