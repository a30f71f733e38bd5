// A host in a process of its own, for the test that kills the host after a commit:
//   link_host_process <data folder> <port>
// serves on 127.0.0.1 over the host database in the folder and prints "PORT <n>" once listening.

#include "station/hostlink/HostActionServer.h"
#include "station/platform/AppPaths.h"
#include "tests/support/TestSupport.h"

#include <cstdio>

#include <QCoreApplication>
#include <QDir>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3)
        return 2;
    const QString folder = QString::fromLocal8Bit(argv[1]);
    station::AppPaths::overrideDirs(QDir(folder).filePath("support"),
                                    QDir(folder).filePath("config"));
    try {
        station::PosDatabasePtr database =
            station::openDatabases(station::VavAreDatabaseRole::host);
        auto service = std::make_shared<station::HostActionService>(
            std::make_shared<station::PosRepository>(database));
        station::HostServerOptions options;
        options.bindHost = QHostAddress::LocalHost;
        options.preferredPort = QString::fromLocal8Bit(argv[2]).toInt();
        options.portAttempts = 1;
        station::HostActionServer server({}, QStringLiteral("7"), QStringLiteral("店"), service, 7,
                                         station::test::testStoreKey(), options);
        server.bindHostServer();
        std::printf("PORT %d\n", server.boundPort());
        std::fflush(stdout);
        return app.exec();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", station::errorText(e).c_str());
        return 1;
    }
}
