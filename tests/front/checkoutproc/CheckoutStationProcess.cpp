// A station in a process of its own, for the test that stops it between the host's settle reply
// and the ticket write:
//   checkout_station_process <data folder> <host address> <table id>
// settles the table by card and ends itself with code 3 the moment the host has answered.

#include "station/account/CurrentCashierUidNotifier.h"
#include "station/account/SessionNotifier.h"
#include "station/core/DatabaseProviders.h"
#include "station/core/Errors.h"
#include "station/core/LiveTickets.h"
#include "station/core/StationPrefs.h"
#include "station/front/SettleRoad.h"
#include "station/hostlink/HostBaseUrlNotifier.h"
#include "station/hostlink/HostLinkKeyNotifier.h"
#include "station/hostlink/HostLinkProvider.h"
#include "station/hostlink/HostLinkStoreIdNotifier.h"
#include "station/hostlink/HostOrderGateway.h"
#include "station/hostlink/RefreshHostTickets.h"
#include "station/platform/AppPaths.h"
#include "station/platform/PreferencesStore.h"
#include "tests/support/TestSupport.h"

#include <cstdio>
#include <cstdlib>

#include <QCoreApplication>
#include <QDir>
#include <QTimer>

using namespace station;

namespace {

// The real gateway, with the process ending as soon as a settle has its reply.
class DyingGateway : public HostOrderGateway
{
public:
    // Takes a share in the gateway that does the real work; submits, fetches and voids are passed
    // to it unchanged.
    explicit DyingGateway(std::shared_ptr<HostOrderGateway> inner) : m_inner(std::move(inner)) {}
    QCoro::Task<OpenTableOrder> submitOrder(SubmitOrderRequest r) override
    {
        return m_inner->submitOrder(std::move(r));
    }
    QCoro::Task<TicketMap> fetchOpenOrders(std::int64_t userId) override
    {
        return m_inner->fetchOpenOrders(userId);
    }
    QCoro::Task<void> voidOrder(VoidOrderRequest r) override
    {
        return m_inner->voidOrder(std::move(r));
    }
    // The inner gateway is awaited first, so the host has already taken the settle when the
    // process ends. If the inner call throws, the exit is not reached and the exception travels up
    // to run, which ends with code 2.
    QCoro::Task<void> settleOrder(SettleOrderRequest request) override
    {
        co_await m_inner->settleOrder(std::move(request));
        // std::_Exit runs no destructors or exit handlers and need not flush stdio, so buffered
        // output is written out here. Ending this way also means nothing after the reply runs, the
        // ticket write included.
        std::fflush(stdout);
        std::_Exit(3);
    }

private:
    std::shared_ptr<HostOrderGateway> m_inner;
};

// The container is held by reference and must outlive the coroutine; the table id is a copy in the
// coroutine's own frame.
QCoro::Task<void> run(ProviderContainer &container, QString tableId)
{
    try {
        // This process starts without live tickets, so they are fetched before the table's
        // subtotal is read below.
        co_await refreshHostTickets(container);
        co_await settleTable(container, QStringLiteral("card"),
                             container.read(tableTicketProvider(tableId))->subtotalCents(),
                             container.read(tableTicketProvider(tableId))->subtotalCents(),
                             std::nullopt, tableId);
        std::fprintf(stderr, "the settle ended without the host's reply stopping the process\n");
        QCoreApplication::exit(1);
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
    AppPaths::overrideDirs(QDir(folder).filePath("support"), QDir(folder).filePath("config"));
    PosDatabasePtr database = openDatabases(VavAreDatabaseRole::client);
    ProviderContainer container({
        posDatabaseProvider.overrideWithValue(database),
        sharedPreferencesProvider.overrideWithValue(std::make_shared<MemoryPreferencesStore>()),
        hostGatewayProvider.overrideWith([](Ref &ref) -> std::shared_ptr<HostOrderGateway> {
            // The inner lambda outlives this factory call, so it keeps the container's address and
            // not the ref. The link client is looked up when the gateway asks for it.
            ProviderContainer *c = &ref.container();
            return std::make_shared<DyingGateway>(
                makeLinkedHostOrderGateway([c] { return resolveHostLinkClient(*c); }));
        }),
    });
    container.notifier(currentUserIdProvider).set(7);
    container.notifier(currentCashierUidProvider).set(12);
    container.notifier(hostLinkStoreIdProvider).set(QStringLiteral("7"));
    container.notifier(hostLinkKeyProvider).set(test::testStoreKey());
    container.notifier(hostBaseUrlProvider).set(QString::fromLocal8Bit(argv[2]));
    const QString tableId = QString::fromLocal8Bit(argv[3]);
    // The start waits for the event loop, because QCoreApplication::exit has no effect before exec
    // is running.
    QTimer::singleShot(0, &app, [&container, tableId] { run(container, tableId); });
    return app.exec();
}
