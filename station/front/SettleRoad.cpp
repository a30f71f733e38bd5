#include "station/front/SettleRoad.h"

#include "station/account/CurrentCashierUidNotifier.h"
#include "station/account/SessionNotifier.h"
#include "station/core/ClockProviders.h"
#include "station/core/DatabaseProviders.h"
#include "station/core/Errors.h"
#include "station/core/FloorOverlay.h"
#include "station/core/LiveTickets.h"
#include "station/core/StationPrefs.h"
#include "station/front/FrontLogging.h"
#include "station/front/JournalInFlight.h"
#include "station/front/OfflineOrderList.h"
#include "station/hostlink/HostOrderGateway.h"
#include "station/hostlink/RetryOnceOnHostFailure.h"

#include <QLoggingCategory>

namespace station {

namespace {

const char *const kNoOrder = "桌台无可结账挂单";
// Kept beside the settle in its journal row: the table's name when it was settled.
const char *const kTableLabel = "tableLabel";
const char *const kUnconfirmed =
    "主机未响应，结账结果未确认。请勿重复收款，恢复连接后再点确认收款。";

// The one failure after which the host may or may not have settled: the journal row stays.
class SettleUnconfirmed : public StateError
{
public:
    SettleUnconfirmed() : StateError(kUnconfirmed) {}
};

// The order a settle of the table takes: the live ticket, else the order the host confirmed and
// whose ticket is not written yet, else one a settle left unconfirmed before this station last
// heard of the table (the host may have cleared it meanwhile, and only the journal still holds
// the order).
std::optional<OpenTableOrder> settleOrderOf(ProviderContainer &container, const QString &tableId)
{
    LiveTickets &live = container.notifier(liveTicketsProvider);
    if (auto it = live.state().find(tableId); it != live.state().end())
        return it->second;
    if (auto it = live.settledAwaitingTicket.find(tableId); it != live.settledAwaitingTicket.end())
        return it->second;
    std::optional<OpenTableOrder> order;
    const std::int64_t userId = container.read(currentUserIdProvider);
    for (const JournalEntry &entry :
         container.read(hostActionJournalProvider)->entries(journalKinds::kSettle, userId)) {
        if (entry.tableId == tableId)
            order = entry.order;
    }
    return order;
}

// The journal row of a settle of this occupancy whose outcome the host has not told this run,
// and can still tell. One the host confirmed and whose ticket is still to be written does not
// count: pressing pay again writes it.
std::optional<JournalEntry> settleRowBeingConfirmed(ProviderContainer &container,
                                                    const OpenTableOrder &order)
{
    const LiveTickets &live = container.notifier(liveTicketsProvider);
    if (auto it = live.settledAwaitingTicket.find(order.tableId);
        it != live.settledAwaitingTicket.end() &&
        tableSessionKey(it->second) == tableSessionKey(order))
        return std::nullopt;
    const QString deviceNumber = loadOrCreateDeviceNumber(*container.read(stationPrefsProvider));
    std::optional<JournalEntry> row =
        container.read(hostActionJournalProvider)
            ->entry(settleRequestId(deviceNumber, tableSessionKey(order)));
    if (!row || pastHostLogHorizon(*row, container.read(clockSourceProvider)->now()))
        return std::nullopt;
    return row;
}

QString tableLabelOf(ProviderContainer &container, const QString &tableId)
{
    const std::optional<FloorTable> &table = container.read(tableByIdProvider(tableId));
    return table ? table->name : tableId;
}

SettleOrderRequest settleOf(const JournalEntry &entry)
{
    return journalledRequest(entry, hostActions::kSettleOrder, decodeSettleOrder);
}

QString settleLabelOf(const JournalEntry &entry)
{
    return jsonTextOr(entry.data, kTableLabel, entry.tableId);
}

SaleTicketWrite saleOf(const JournalEntry &entry)
{
    SaleTicketWrite sale;
    sale.settle = settleOf(entry);
    sale.settleKey = entry.occupancyKey;
    sale.tableLabel = settleLabelOf(entry);
    sale.order = entry.order;
    return sale;
}

// Drops the order from the local state once its sale is recorded: the in-memory fallback, and
// the live ticket when it still shows this occupancy (the host's broadcast may have removed it,
// or a new occupancy may stand there already).
void clearSettledLocally(LiveTickets &live, const QString &tableId, const QString &occupancyKey)
{
    live.settledAwaitingTicket.erase(tableId);
    auto it = live.state().find(tableId);
    if (it != live.state().end() && tableSessionKey(it->second) == occupancyKey)
        live.removeTicket(tableId);
}

} // namespace

QString settleRequestId(const QString &deviceNumber, const QString &occupancyKey)
{
    return QStringLiteral("settle|") + deviceNumber + QLatin1Char('|') + occupancyKey;
}

QCoro::Task<void> hostSettle(ProviderContainer &container, const JournalEntry &entry)
{
    const SettleOrderRequest request = settleOf(entry);

    std::exception_ptr failure;
    try {
        co_await retryOnceOnHostFailure([&]() -> QCoro::Task<void> {
            std::shared_ptr<HostOrderGateway> gateway = container.read(hostGatewayProvider);
            co_await gateway->settleOrder(request);
        });
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (isHostLinkFailure(failure))
        throw SettleUnconfirmed();
    std::rethrow_exception(failure);
}

QCoro::Task<SettleOutcome> settleTable(ProviderContainer &container, QString payMethodText,
                                       std::int64_t payableCents, std::int64_t receivedCents,
                                       std::optional<QString> remark, QString tableId)
{
    LiveTickets &live = container.notifier(liveTicketsProvider);
    const bool hasLiveTicket = live.state().count(tableId) > 0;
    const std::optional<OpenTableOrder> order = settleOrderOf(container, tableId);
    const std::int64_t userId = container.read(currentUserIdProvider);
    HostActionJournalPtr journal = container.read(hostActionJournalProvider);
    if (!order || order->lines.empty())
        throw StateError(kNoOrder);
    const std::optional<SalePayMethod> payMethod = settlePayMethodOf(payMethodText);
    if (!payMethod)
        throw ArgumentError("支付方式无效");
    if (holdSettleBeingConfirmed(container, tableId))
        throw AppException(toStd(settleConfirmingNote()));

    const QString key = tableSessionKey(*order);
    PosRepositoryPtr repository = container.read(posRepositoryProvider);
    OfflineOrderStorePtr offline = container.read(offlineOrderStoreProvider);

    const std::size_t queued = offline->queryOfflineOrders(userId, tableId).size();
    if (queued > 0 && hasLiveTicket)
        throw StateError("该桌有 " + std::to_string(queued) +
                         " 笔离线加菜未发送到主机，请在菜品列表发送或丢弃后再结账");

    if (settleKeyExists(*repository, key, userId)) {
        clearSettledLocally(live, tableId, key);
        co_return SettleOutcome{};
    }

    JournalEntry entry;
    entry.deviceId = loadOrCreateDeviceNumber(*container.read(stationPrefsProvider));
    entry.requestId = settleRequestId(entry.deviceId, key);
    entry.kind = journalKinds::kSettle;
    entry.userId = userId;
    entry.tableId = tableId;
    entry.occupancyKey = key;
    entry.cashierUid = container.read(currentCashierUidProvider);
    entry.order = *order;
    SettleOrderRequest settle;
    settle.tableId = tableId;
    settle.payMethod = *payMethod;
    settle.payableCents = payableCents;
    settle.receivedCents = receivedCents;
    settle.remark = remark;
    settle.openedAt = fromStd(order->openedAt.toIsoText());
    // The journal keeps the request as it goes to the host, and the table's label beside it.
    entry.data = encodeSettleData(settle);
    entry.data[kTableLabel] = toStd(tableLabelOf(container, tableId));
    entry.createdAt = container.read(clockSourceProvider)->now();

    JournalInFlight inFlight(journal, entry.requestId);
    // Written before anything is sent: from here until the ticket exists, a stop of the station
    // leaves this row for the next start to finish.
    journal->putNewAttempt(entry);

    std::exception_ptr failure;
    try {
        co_await hostSettle(container, entry);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        bool unconfirmed = false;
        try {
            std::rethrow_exception(failure);
        } catch (const SettleUnconfirmed &) {
            unconfirmed = true;
        } catch (...) {
        }
        // Anything but a lost link means the host did not settle: nothing is left to finish.
        if (!unconfirmed)
            journal->deleteEntry(entry.requestId);
        std::rethrow_exception(failure);
    }

    live.settledAwaitingTicket[tableId] = *order;
    // The ticket belongs to the merchant and cashier the journal row was written for, whoever is
    // signed in by the time the host answers.
    std::optional<RecordedSale> recorded;
    try {
        recorded = co_await recordSaleTicket(container, saleOf(entry), entry.requestId);
    } catch (...) {
        failure = std::current_exception();
    }
    // The journal's resolution may have written this occupancy's ticket while the host answered.
    if (failure && !(userId != 0 && settleKeyExists(*repository, key, userId)))
        std::rethrow_exception(failure);
    clearSettledLocally(live, tableId, key);
    if (!recorded)
        co_return SettleOutcome{};
    co_return SettleOutcome{std::move(recorded->ticket), std::move(recorded->fiscalWarning)};
}

QCoro::Task<void> resolveSettleJournal(ProviderContainer &container)
{
    const std::int64_t userId = container.read(currentUserIdProvider);
    PosRepositoryPtr repository = container.read(posRepositoryProvider);
    HostActionJournalPtr journal = container.read(hostActionJournalProvider);
    JournalRoad road;
    road.kind = journalKinds::kSettle;
    // A row whose ticket exists was only left over.
    road.isDone = [repository, userId](const JournalEntry &entry) {
        return settleKeyExists(*repository, entry.occupancyKey, userId);
    };
    road.send = [&container](const JournalEntry &entry) { return hostSettle(container, entry); };
    road.finish = [&container, repository, journal](
                      const JournalEntry &entry) -> QCoro::Task<std::optional<JournalOutcome>> {
        const QString label = settleLabelOf(entry);
        std::optional<RecordedSale> recorded;
        std::exception_ptr failure;
        try {
            recorded = co_await recordSaleTicket(container, saleOf(entry), entry.requestId);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            if (settleKeyExists(*repository, entry.occupancyKey, entry.userId)) {
                journal->deleteEntry(entry.requestId); // a road of the cashier recorded it first
            } else {
                const QString text = fromStd(errorText(failure));
                qCWarning(lcCheckout).noquote()
                    << "settle " + entry.requestId + " confirmed, ticket not written: " + text;
                journal->noteAttempt(entry.requestId, text);
                co_return JournalOutcome{
                    label + QStringLiteral(" 已在主机结账，小票暂未写入，系统会自动补记"), false};
            }
        }
        clearSettledLocally(container.notifier(liveTicketsProvider), entry.tableId,
                            entry.occupancyKey);
        if (!recorded)
            co_return std::nullopt;
        qCInfo(lcCheckout).noquote() << "settle " + entry.requestId +
                                            " finished from the journal as ticket " +
                                            recorded->ticket.id;
        co_return JournalOutcome{label + QStringLiteral(" 已结账：主机已确认收款，小票 #") +
                                 QString::number(recorded->ticket.number)};
    };
    road.notDoneText = [](const JournalEntry &entry, const std::optional<QString> &reason) {
        return settleLabelOf(entry) + QStringLiteral(" 未结账：") +
               reason.value_or(QStringLiteral("主机未执行这笔收款，请核对后重新收款"));
    };
    road.keepRefusedPastHorizon = true;
    co_await resolveJournal(container, std::move(road));
}

QString settleConfirmingNote()
{
    return QStringLiteral("结账结果确认中：系统正在向主机确认，请勿重复收款");
}

bool holdSettleBeingConfirmed(ProviderContainer &container, const QString &tableId)
{
    const std::optional<OpenTableOrder> order = settleOrderOf(container, tableId);
    if (!order || !settleRowBeingConfirmed(container, *order))
        return false;
    // Sent already and not answered yet: a resend could only be answered the same way, and
    // the resolution asks the host what became of it.
    container.notifier(settleJournalResolverProvider).startResolve();
    return true;
}

std::vector<JournalEntry> settlesPastHostLog(ProviderContainer &container)
{
    const std::int64_t userId = container.read(currentUserIdProvider);
    if (userId == 0)
        return {};
    const DateTime now = container.read(clockSourceProvider)->now();
    std::vector<JournalEntry> past;
    for (JournalEntry &entry :
         container.read(hostActionJournalProvider)->entries(journalKinds::kSettle, userId)) {
        if (pastHostLogHorizon(entry, now))
            past.push_back(std::move(entry));
    }
    return past;
}

const NotifierProvider<JournalResolver> settleJournalResolverProvider("settleJournalResolverProvider", [](Ref &ref) {
    return std::make_shared<JournalResolver>(ref, resolveSettleJournal, QStringLiteral("settle"));
});

} // namespace station
