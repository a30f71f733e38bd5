#include "station/front/VoidRoad.h"

#include "station/account/CurrentCashierUidNotifier.h"
#include "station/account/SessionNotifier.h"
#include "station/front/FrontLogging.h"
#include "station/front/JournalInFlight.h"
#include "station/session/DeviceSessionStore.h"
#include "station/core/ClockProviders.h"
#include "station/core/DatabaseProviders.h"
#include "station/core/Errors.h"
#include "station/core/FloorOverlay.h"
#include "station/core/LiveTickets.h"
#include "station/core/Sqlite.h"
#include "station/core/StationPrefs.h"
#include "station/front/OfflineOrderList.h"
#include "station/front/TicketWriter.h"
#include "station/front/VoidOrderLog.h"
#include "station/hostlink/HostOrderGateway.h"
#include "station/hostlink/RetryOnceOnHostFailure.h"

#include <QLoggingCategory>

namespace station {

namespace {

const char *const kNoTicket = "桌台未开台或已清台";
const char *const kUnconfirmed = "主机未响应，撤单结果未确认。请恢复连接后再试，勿重复操作。";

// The one failure after which the host may or may not have voided: the journal row stays.
class VoidUnconfirmed : public StateError
{
public:
    VoidUnconfirmed() : StateError(kUnconfirmed) {}
};

template <class E> bool failedWith(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const E &) {
        return true;
    } catch (...) {
    }
    return false;
}

QCoro::Task<void> hostVoid(ProviderContainer &container, const JournalEntry &entry)
{
    VoidOrderRequest request = journalledRequest(entry, hostActions::kVoidOrder, decodeVoidOrder);
    // A row of an older build names no portions: the order it was written for has them.
    if (!request.itemCount)
        request.itemCount = entry.order.itemCount();

    std::exception_ptr failure;
    try {
        co_await retryOnceOnHostFailure([&]() -> QCoro::Task<void> {
            std::shared_ptr<HostOrderGateway> gateway = container.read(hostGatewayProvider);
            co_await gateway->voidOrder(request);
        });
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (isHostLinkFailure(failure))
        throw VoidUnconfirmed();
    std::rethrow_exception(failure);
}

QString voidLabelOf(const JournalEntry &entry)
{
    return jsonTextOr(entry.data, "tableName", entry.tableId);
}

// The audit row, the removal of the table's queued add-ons and the end of the journal row
// commit together: a failure leaves all three as they were, and the journal row brings the
// void back to the resolution.
void recordVoidLocally(ProviderContainer &container, const JournalEntry &entry)
{
    PosDatabasePtr database = container.read(posDatabaseProvider);
    OfflineOrderStorePtr offline = container.read(offlineOrderStoreProvider);
    HostActionJournalPtr journal = container.read(hostActionJournalProvider);
    VoidOrderLog log(database);
    log.ensureVoidLogTable();
    offline->ensureOfflineOrderTable();

    Transaction tx(posDbHandle(*database), Transaction::Mode::immediate);
    log.logVoidOrder(entry.occupancyKey, entry.userId, entry.cashierUid,
                     jsonOptText(entry.data, "cashierName"), entry.tableId, voidLabelOf(entry),
                     entry.order, container.read(clockSourceProvider)->now());
    for (const OfflineOrder &queued : offline->queryOfflineOrders(entry.userId, entry.tableId))
        offline->deleteOfflineOrder(queued.requestId);
    journal->deleteEntry(entry.requestId);
    tx.commit();
}

// Everything after the confirmed host void; what fails here is a warning, not a failed void.
std::optional<QString> finishVoidLocally(ProviderContainer &container, const JournalEntry &entry)
{
    std::optional<QString> warning;
    try {
        recordVoidLocally(container, entry);
    } catch (const std::exception &e) {
        const QString text = fromStd(errorText(e));
        qCWarning(lcVoid).noquote()
            << "void " + entry.requestId + " confirmed, audit row not written: " + text;
        warning = QStringLiteral("本机审计记录暂未写入，系统会自动补记：") + fromStd(screenText(e));
    }
    try {
        container.notifier(offlineOrdersProvider).reloadOfflineOrders();
    } catch (const std::exception &e) {
        qCWarning(lcVoid).noquote()
            << "offline orders not reloaded after void: " + fromStd(errorText(e));
    }
    // The host's push may have cleared the table already, or a new occupancy may stand there.
    LiveTickets &live = container.notifier(liveTicketsProvider);
    auto it = live.state().find(entry.tableId);
    if (it != live.state().end() && tableSessionKey(it->second) == entry.occupancyKey)
        live.removeTicket(entry.tableId);
    return warning;
}

} // namespace

QString voidRequestId(const QString &deviceNumber, const QString &occupancyKey)
{
    return QStringLiteral("void|") + deviceNumber + QLatin1Char('|') + occupancyKey;
}

QString voidConfirmText(const QString &tableName, const OpenTableOrder &order)
{
    if (order.lines.empty())
        return QStringLiteral("确定作废 ") + tableName +
               QStringLiteral(" 的开台吗？桌台将恢复为空台。");
    return QStringLiteral("确定作废 ") + tableName + QStringLiteral(" 整单（") +
           QString::number(order.itemCount()) +
           QStringLiteral(" 份）吗？将清台且不收款；厨房已出单需人工沟通。此操作会记入审计。");
}

QCoro::Task<VoidOutcome> voidTableOrder(ProviderContainer &container, QString tableId)
{
    LiveTickets &live = container.notifier(liveTicketsProvider);
    auto found = live.state().find(tableId);
    if (found == live.state().end())
        throw StateError(kNoTicket);
    const OpenTableOrder order = found->second;

    JournalEntry entry;
    entry.kind = journalKinds::kVoid;
    entry.userId = container.read(currentUserIdProvider);
    entry.cashierUid = container.read(currentCashierUidProvider);
    entry.tableId = tableId;
    entry.occupancyKey = tableSessionKey(order);
    entry.deviceId = loadOrCreateDeviceNumber(*container.read(stationPrefsProvider));
    entry.requestId = voidRequestId(entry.deviceId, entry.occupancyKey);
    entry.order = order;
    VoidOrderRequest request;
    request.tableId = tableId;
    request.openedAt = fromStd(order.openedAt.toIsoText());
    request.itemCount = order.itemCount();
    // The journal keeps the request as it goes to the host, and who voided which table beside it.
    entry.data = encodeVoidOrderData(request);
    const std::optional<DeviceSession> session =
        loadDeviceSession(*container.read(posRepositoryProvider));
    if (session && session->staff)
        entry.data["cashierName"] = toStd(session->staff->name);
    else
        entry.data["cashierName"] = nullptr;
    const std::optional<FloorTable> &table = container.read(tableByIdProvider(tableId));
    entry.data["tableName"] = toStd(table ? table->name : tableId);
    entry.createdAt = container.read(clockSourceProvider)->now();

    HostActionJournalPtr journal = container.read(hostActionJournalProvider);
    JournalInFlight inFlight(journal, entry.requestId);
    // Written before anything is sent: a void the host carries out gets its audit row even when
    // the answer is lost and the host's push clears the table here first.
    journal->putNewAttempt(entry);

    std::exception_ptr failure;
    try {
        co_await hostVoid(container, entry);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Anything but a lost answer means the host did not void: nothing is left to finish.
        if (!failedWith<VoidUnconfirmed>(failure))
            journal->deleteEntry(entry.requestId);
        std::rethrow_exception(failure);
    }
    co_return VoidOutcome{finishVoidLocally(container, entry)};
}

QCoro::Task<void> resolveVoidJournal(ProviderContainer &container)
{
    const std::int64_t userId = container.read(currentUserIdProvider);
    auto log = std::make_shared<VoidOrderLog>(container.read(posDatabaseProvider));
    JournalRoad road;
    road.kind = journalKinds::kVoid;
    // A row whose void is audited already was only left over.
    road.isDone = [log, userId](const JournalEntry &entry) {
        return log->voidLogExists(userId, entry.occupancyKey);
    };
    road.send = [&container](const JournalEntry &entry) { return hostVoid(container, entry); };
    road.finish =
        [&container](const JournalEntry &entry) -> QCoro::Task<std::optional<JournalOutcome>> {
        const QString label = voidLabelOf(entry);
        if (finishVoidLocally(container, entry))
            co_return JournalOutcome{
                label + QStringLiteral(" 已撤单，本机审计记录暂未写入，系统会自动补记"), false};
        qCInfo(lcVoid).noquote() << "void " + entry.requestId + " finished from the journal";
        co_return JournalOutcome{label + QStringLiteral(" 已撤单：主机已确认撤单")};
    };
    road.notDoneText = [](const JournalEntry &entry, const std::optional<QString> &reason) {
        return voidLabelOf(entry) + QStringLiteral(" 未撤单：") +
               reason.value_or(QStringLiteral("主机未执行这次撤单，请核对后重新撤单"));
    };
    co_await resolveJournal(container, std::move(road));
}

QString voidConfirmingNote()
{
    return QStringLiteral("撤单结果确认中：系统正在向主机确认，请勿重复操作");
}

const NotifierProvider<JournalResolver> voidJournalResolverProvider("voidJournalResolverProvider", [](Ref &ref) {
    return std::make_shared<JournalResolver>(ref, resolveVoidJournal, QStringLiteral("void"));
});

} // namespace station
