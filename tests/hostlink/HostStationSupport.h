#pragma once

// A station of the store in the test process: its own folder, client database and provider
// container with the real gateway and push listener; one of them can start as the store's host,
// through the host service as the program starts it.

#include "LinkTestSupport.h"

#include "station/core/ClockProviders.h"
#include "station/core/DatabaseProviders.h"
#include "station/core/LiveTickets.h"
#include "station/core/StationPrefs.h"
#include "station/core/MerchantUserId.h"
#include "station/hostlink/HostBaseUrlNotifier.h"
#include "station/hostlink/HostLinkKeyNotifier.h"
#include "station/hostlink/HostLinkOptionsProvider.h"
#include "station/hostlink/HostLinkStoreIdNotifier.h"
#include "station/hostlink/HostOrderGateway.h"
#include "station/hostlink/HostPushListener.h"
#include "station/hostlink/HostService.h"
#include "station/hostlink/KitchenPrintHook.h"
#include "station/hostlink/TableOrderStore.h"
#include "station/platform/PreferencesStore.h"

#include <gtest/gtest.h>

namespace station::test {

class RecordingKitchen : public KitchenPrintService
{
public:
    QCoro::Task<void> runJob(OrderPlacedEvent event, std::shared_ptr<HostActionService>) override
    {
        events.push_back(event);
        co_return;
    }
    std::vector<OrderPlacedEvent> events;
};

// One station: its own folder, client database and provider container. Given a folder, it
// opens the databases a station left there; given a clock, every part of it reads that one;
// `extra` overrides more providers (the real kitchen print service, say).
class Station
{
public:
    explicit Station(QString folder = {}, std::shared_ptr<Clock> clock = nullptr,
                     std::vector<ProviderOverride> extra = {})
        : m_folder(folder.isEmpty() ? m_dir.path() : std::move(folder))
    {
        AppPaths::overrideDirs(m_folder + "/support", m_folder + "/config");
        database = openDatabases(VavAreDatabaseRole::client);
        AppPaths::clearOverride();
        kitchen = std::make_shared<RecordingKitchen>();
        std::vector<ProviderOverride> overrides{
            posDatabaseProvider.overrideWithValue(database),
            sharedPreferencesProvider.overrideWithValue(std::make_shared<MemoryPreferencesStore>()),
            hostLinkOptionsProvider.overrideWithValue(shortLinkOptions()),
            kitchenPrintServiceProvider.overrideWithValue(
                std::static_pointer_cast<KitchenPrintService>(kitchen)),
        };
        if (clock)
            overrides.push_back(clockSourceProvider.overrideWithValue(std::move(clock)));
        for (ProviderOverride &o : extra)
            overrides.push_back(std::move(o));
        container = std::make_unique<ProviderContainer>(std::move(overrides));
        container->notifier(hostLinkUserIdProvider).set(kLinkUser);
        container->notifier(hostLinkStoreIdProvider).set(QStringLiteral("7"));
        container->notifier(hostLinkKeyProvider).set(testStoreKey());
    }
    ~Station()
    {
        keepListener.cancel();
        container.reset();
        closePosDatabase(*database);
    }

    // Starts this station as the store's host on a free loopback port.
    void startHost()
    {
        HostService &service = readHostService(*container);
        service.serverOptions.bindHost = QHostAddress::LocalHost;
        service.serverOptions.preferredPort = 0;
        service.serverOptions.portAttempts = 1;
        service.restartPause = std::chrono::milliseconds(1);
        service.mirrorWritePause = std::chrono::milliseconds(1);
        DeviceSession session;
        session.merchant =
            MerchantAccount{QStringLiteral("7"), QStringLiteral("店主"), QStringLiteral("boss")};
        session.merchant->linkKey = storeKeyText(testStoreKey());
        session.store =
            StoreRef{QStringLiteral("7"), QStringLiteral("测试店"), QStringLiteral("7")};
        AppPaths::overrideDirs(m_folder + "/support", m_folder + "/config");
        const DeviceSession started = runTask(startHostService(*container, session));
        AppPaths::clearOverride();
        EXPECT_EQ(started.role, NodeRole::host);
        useHost(*started.hostBaseUrl);
    }
    void useHost(const QString &baseUrl)
    {
        container->notifier(hostBaseUrlProvider).set(baseUrl);
        container->read(hostPushListenerProvider);
        keepListener = container->listen(hostPushListenerProvider, [] {});
    }
    QString hostUrl() { return QStringLiteral("http://127.0.0.1:%1").arg(hostPort()); }
    int hostPort() { return readHostService(*container).hostPort(); }
    HostOrderGateway &gateway() { return *container->read(hostGatewayProvider); }
    const TicketMap &tickets() { return container->read(liveTicketsProvider); }
    int mirroredTables(const char *tableUid)
    {
        Statement q = posDbHandle(*database).prepare(
            "SELECT COUNT(*) FROM tablestatus WHERE tableUid = ? AND status <> 0");
        q.bindAll(QString::fromLatin1(tableUid));
        q.step();
        return static_cast<int>(*q.int64At(0));
    }
    // The open orders of the station's client database, as a listing reads them.
    std::map<QString, OpenTableOrder> mirror()
    {
        return TableOrderStore(container->read(posRepositoryProvider))
            .listOpenTableOrders(kLinkUser);
    }
    const QString &folder() const { return m_folder; }

    QTemporaryDir m_dir;
    QString m_folder;
    PosDatabasePtr database;
    std::shared_ptr<RecordingKitchen> kitchen;
    std::unique_ptr<ProviderContainer> container;
    Subscription keepListener;
};

inline SubmitOrderRequest submitRequest(const char *tableId, const char *requestId, bool openTable,
                                        bool hasLines = false)
{
    SubmitOrderRequest r;
    r.cashierUid = 31;
    r.deviceId = QStringLiteral("dev-a");
    r.lines = {orderLineFromJson(lineJson("11", "宫保鸡丁", 1250, 2)),
               orderLineFromJson(lineJson("12", "米饭", 200, 1))};
    r.openTable = openTable;
    r.hasLines = hasLines;
    r.requestId = QString::fromLatin1(requestId);
    r.tableId = QString::fromLatin1(tableId);
    r.userId = kLinkUser;
    return r;
}

// A settle in cash of the table's whole amount, given what the cashier took.
inline SettleOrderRequest cashSettleRequest(const char *tableId, const char *requestId,
                                            std::int64_t payableCents, std::int64_t receivedCents)
{
    SettleOrderRequest r;
    r.tableId = QString::fromLatin1(tableId);
    r.payMethod = SalePayMethod::cash;
    r.payableCents = payableCents;
    r.receivedCents = receivedCents;
    r.requestId = QString::fromLatin1(requestId);
    r.userId = kLinkUser;
    return r;
}

inline VoidOrderRequest voidTableRequest(const char *tableId, const char *requestId)
{
    VoidOrderRequest r;
    r.tableId = QString::fromLatin1(tableId);
    r.requestId = QString::fromLatin1(requestId);
    r.userId = kLinkUser;
    return r;
}

} // namespace station::test
