// The store's host in a process of its own, for the test that stops it while kitchen tickets
// wait behind a printer that never answers:
//   kitchen_stop_process <station folder> <printer port> <stop wait in ms> [<spooler queue>]
// starts the host of the session stored in the folder's client database on 127.0.0.1, prints
// every printer to the network printer at 127.0.0.1:<printer port> (or, given a queue, to that
// queue of the print spooler that CUPS_SERVER names), and ends on SIGTERM the way
// the station does. It prints "PORT <n>" once the host listens, and "WAITING <n>" whenever the
// number of kitchen tickets that wait changes.

#include "station/session/DeviceSessionStore.h"
#include "station/app/StationTermination.h"
#include "station/core/DatabaseProviders.h"
#include "station/core/Errors.h"
#include "station/core/StationPrefs.h"
#include "station/hostlink/HostService.h"
#include "station/platform/AppPaths.h"
#include "station/platform/PreferencesStore.h"
#include "station/printing/KitchenPrintConfigNotifier.h"
#include "station/printing/StationKitchenPrintService.h"
#include "station/printing/WaitingKitchenTickets.h"

#include <cstdio>

#include <QCoreApplication>
#include <QDir>
#include <QTimer>

#include <QCoro/QCoroTask>

using namespace station;

namespace {

QCoro::Task<void> start(ProviderContainer &container, int printerPort, QString queue)
{
    try {
        KitchenPrintTarget target;
        if (queue.isEmpty()) {
            target.kind = KitchenTransportKind::network;
            target.host = QStringLiteral("127.0.0.1");
            target.port = printerPort;
        } else {
            target.kind = KitchenTransportKind::windows;
            target.windowsName = queue;
        }
        // Awaited by name: g++ 12 releases the temporaries of an awaited expression twice.
        for (const QString &printer :
             container.read(stationKitchenPrintServiceProvider)->printerNamesFromDb()) {
            QCoro::Task<> put = container.notifier(kitchenPrintConfigProvider)
                                    .putKitchenPrintTarget(printer, target);
            co_await put;
        }
        const std::optional<DeviceSession> session =
            loadDeviceSession(*container.read(posRepositoryProvider));
        if (!session)
            throw StateError("no stored session");
        QCoro::Task<DeviceSession> started = startHostService(container, *session);
        co_await started;
        std::printf("PORT %d\n", readHostService(container).hostPort());
        std::fflush(stdout);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", errorText(e).c_str());
        QCoreApplication::exit(2);
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 4)
        return 2;
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const int printerPort = QString::fromLocal8Bit(argv[2]).toInt();
    const std::chrono::milliseconds stopWait(QString::fromLocal8Bit(argv[3]).toLongLong());
    const QString queue = argc > 4 ? QString::fromLocal8Bit(argv[4]) : QString();
    AppPaths::overrideDirs(QDir(folder).filePath("data"), QDir(folder).filePath("config"));
    PosDatabasePtr database = openDatabases(VavAreDatabaseRole::client);
    ProviderContainer container({
        posDatabaseProvider.overrideWithValue(database),
        sharedPreferencesProvider.overrideWithValue(std::make_shared<MemoryPreferencesStore>()),
        kitchenPrintServiceOverride(),
        // The printer or the spooler never answers; a ticket gives up on it only after the test
        // has ended.
        printTransportOptionsProvider.overrideWithValue(
            PrintTransportOptions{std::chrono::minutes(5), std::chrono::minutes(5)}),
        kitchenStopWaitProvider.overrideWithValue(stopWait),
        hostServiceProvider.overrideWith([](Ref &ref) {
            auto service = std::make_shared<HostService>();
            service->serverOptions.bindHost = QHostAddress::LocalHost;
            service->serverOptions.preferredPort = 0;
            service->serverOptions.portAttempts = 1;
            service->restartPause = std::chrono::milliseconds(0);
            std::weak_ptr<HostService> weak = service;
            ref.onDispose([weak] {
                if (auto s = weak.lock())
                    s->stopHostService();
            });
            return service;
        }),
    });
    const Subscription waiting = container.listen(waitingKitchenTicketsProvider, [&container] {
        std::printf("WAITING %zu\n", container.read(waitingKitchenTicketsProvider).size());
        std::fflush(stdout);
    });
    StationTermination termination(container, app);
    QTimer::singleShot(0, &app,
                       [&container, printerPort, queue] { start(container, printerPort, queue); });
    const int code = app.exec();
    std::fflush(stderr);
    return code;
}
