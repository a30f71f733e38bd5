/*
 * Replays the pending orders of the current user to the host, one at a time and in queue order. A
 * run lists the host's open orders, checks each queued order against them, sends it, and then
 * deletes the row or marks it failed. A link failure ends the sending and leaves the remaining
 * rows pending for the next timer run, while a refusal concerns one order only. The notifier's
 * state is the running flag, and a shared disposed flag is looked at after the waits, before the
 * container is used again.
 */
#include "station/front/OfflineOrderSender.h"

#include "station/account/SessionNotifier.h"
#include "station/core/Errors.h"
#include "station/core/Json.h"
#include "station/core/LiveTickets.h"
#include "station/front/FrontLogging.h"
#include "station/front/OfflineOrderList.h"
#include "station/hostlink/HostLinkErrors.h"
#include "station/hostlink/HostOrderGateway.h"

#include <QTimer>

#include <QLoggingCategory>

namespace station {

namespace {

// Shared by refusalBeforeSend and offlineRefusalText, so both refusals begin alike.
const char *const kNotOpenPrefix = "桌台已结账或未开台：";

// The pointer is taken by value: the coroutine's frame owns it and keeps the sender alive until
// the run ends.
QCoro::Task<void> replayDetached(std::shared_ptr<OfflineOrderSender> sender)
{
    try {
        co_await sender->replayOfflineOrders();
    } catch (...) {
        // A run started by a timer or a button has no one to tell but the log.
        qCWarning(lcOffline).noquote()
            << "[offline] replay failed:"
            << QString::fromStdString(errorText(std::current_exception()));
    }
}

// Why a queued order must not go to the host, or none when it may.
std::optional<std::string> refusalBeforeSend(const OfflineOrder &order, const std::optional<OpenTableOrder> &hostTicket)
{
    // One bad line refuses the whole order: quantities 2 and 0 send nothing, not the first line
    // alone.
    for (const OrderLine &line : order.lines) {
        if (line.quantity < 1)
            return std::string("菜品数量必须至少为 1");
    }
    // The host's open order is another occupancy than the one the order was queued for: the
    // table was settled and opened again, and these dishes belong to the guests before, never
    // on the new bill. Both openedAt values come from the host's clock, so no clock of ours is
    // compared with it.
    if (hostTicket && order.ticketOpenedAt && fromStd(hostTicket->openedAt.toIsoText()) != *order.ticketOpenedAt)
        return std::string(kNotOpenPrefix) + "该桌在离线加菜之后已重新开台";
    return std::nullopt;
}

} // namespace

// The prefix is added only when the host listed no open order for the table; with one, the failure
// text passes through unchanged.
QString offlineRefusalText(bool hostHasTicket, const std::string &failureText)
{
    return fromStd(hostHasTicket ? failureText : std::string(kNotOpenPrefix) + failureText);
}

OfflineOrderSender::OfflineOrderSender(Ref &ref, std::chrono::milliseconds interval)
    : Notifier<bool>(false), m_ref(ref)
{
    // The flag lives apart from the sender: the dispose callback and a suspended run hold it by
    // shared pointer and need no access to the object for it.
    auto disposed = m_disposed;
    ref.onDispose([disposed] { *disposed = true; });
    startTimer(interval);
}

OfflineOrderSender::~OfflineOrderSender() = default;

void OfflineOrderSender::startTimer(std::chrono::milliseconds interval)
{
    m_timer = std::make_unique<QTimer>();
    m_timer->setInterval(interval);
    // The sender owns the timer, and the timer is also the connection's context, so the raw this
    // is not called after the sender is destroyed.
    QObject::connect(m_timer.get(), &QTimer::timeout, m_timer.get(), [this] { startReplay(); });
    m_timer->start();
}

void OfflineOrderSender::logUnsent(const QString &what, std::exception_ptr failure) const
{
    // remainingTime() is -1 for a timer that is not running; the full interval is named then,
    // 15000 ms by default. An overdue timer gives 0, which is kept.
    const int left = m_timer->remainingTime();
    qCWarning(lcOffline).noquote() << what + QStringLiteral(" not sent to the host: ") +
                                          QString::fromStdString(errorText(failure)) +
                                          QStringLiteral("; sent again at the next run, in %1 ms")
                                              .arg(left >= 0 ? left : m_timer->interval());
}

void OfflineOrderSender::startReplay()
{
    // A late timer tick or button press ends here. shared_from_this below needs the sender to be
    // owned by a shared_ptr already, so this must not be called from the constructor.
    if (*m_disposed)
        return;
    replayDetached(shared_from_this());
}

QCoro::Task<void> OfflineOrderSender::replayOfflineOrders()
{
    if (state() || *m_disposed)
        co_return;
    ProviderContainer &container = m_ref.container();
    const std::int64_t userId = container.read(currentUserIdProvider);
    if (userId == 0)
        co_return;
    OfflineOrderStorePtr store = container.read(offlineOrderStoreProvider);
    // Failed orders are left out until retryOfflineOrder resets them. The list is taken once, so
    // an order queued during the run waits for the next one.
    const std::vector<OfflineOrder> orders = store->queryOfflineOrders(userId, std::nullopt, OfflineOrderStatus::pending);
    if (orders.empty())
        co_return;

    // The flag is tested and set with no wait in between, so two runs never overlap.
    setState(true);
    const std::shared_ptr<bool> disposed = m_disposed;
    // Holds the sender while the run is suspended, since members such as m_timer are used after
    // the waits.
    auto self = shared_from_this();
    std::exception_ptr failure;
    try {
        std::shared_ptr<HostOrderGateway> gateway = container.read(hostGatewayProvider);
        std::optional<TicketMap> tickets;
        try {
            tickets = co_await gateway->fetchOpenOrders(userId);
        } catch (...) {
            // Only a link failure is absorbed: tickets stays empty, the sending below is skipped
            // and the rows remain pending. Other errors go to the outer catch and reach the caller
            // after the cleanup.
            if (!isHostLinkFailure(std::current_exception()))
                throw;
            if (!*disposed)
                logUnsent(QStringLiteral("%1 offline orders (the open orders not listed)")
                              .arg(orders.size()),
                          std::current_exception());
        }
        if (tickets && !*disposed) {
            container.notifier(liveTicketsProvider).replaceAllTickets(*tickets);
            for (const OfflineOrder &order : orders) {
                auto hostTicket = tickets->find(order.tableId);
                const bool hasTicket = hostTicket != tickets->end();
                std::optional<OpenTableOrder> ticket;
                if (hasTicket)
                    ticket = hostTicket->second;
                if (std::optional<std::string> refusal = refusalBeforeSend(order, ticket)) {
                    // Marking it failed takes the order out of later runs, which read pending rows
                    // only; the orders behind it still get their turn.
                    store->markOfflineOrderFailed(order.requestId, fromStd(*refusal));
                    continue;
                }
                SubmitOrderRequest request;
                request.tableId = order.tableId;
                request.lines = order.lines;
                request.guests = order.guests;
                request.defaultSeats = order.defaultSeats;
                // The stored id goes out with every attempt, so a resend after a lost answer
                // carries the same id as the first send.
                request.requestId = order.requestId;
                request.userId = order.userId;
                request.cashierUid = order.cashierUid;
                request.deviceId = order.deviceId;
                request.openTable = false;
                // This speaks of the host's open order, not of the lines being sent. The answer to
                // each send is put back into tickets below, so with two queued orders for a table
                // whose ticket is empty, the first sends false and the second true once the first
                // one's answer holds lines.
                request.hasLines = hasTicket && !hostTicket->second.lines.empty();
                std::exception_ptr sendFailure;
                try {
                    OpenTableOrder placed = co_await gateway->submitOrder(request);
                    (*tickets)[order.tableId] = std::move(placed);
                    store->deleteOfflineOrder(order.requestId);
                } catch (...) {
                    // The failure is only kept here and judged after the disposed check, because a
                    // link failure and a refusal need different handling.
                    sendFailure = std::current_exception();
                }
                // If the sender was disposed during the wait, an order whose send failed stays
                // pending, with neither a mark nor a log line.
                if (*disposed)
                    break;
                if (sendFailure) {
                    if (isHostLinkFailure(sendFailure)) {
                        logUnsent(QStringLiteral("offline order %1 of table %2 and the ones "
                                                 "behind it")
                                      .arg(order.requestId, order.tableId),
                                  sendFailure);
                        // The loop stops at the first link failure, so later orders do not
                        // overtake this one. No row is marked and no attempt is counted: if the
                        // second of five fails this way, four stay pending.
                        break;
                    }
                    // The host was reached and the send still failed, so the order leaves the
                    // pending rows and its message is kept for the cashier. The loop goes on with
                    // the next order.
                    store->markOfflineOrderFailed(order.requestId, offlineRefusalText(hasTicket, errorText(sendFailure)));
                }
            }
            // The open orders are fetched again even after the loop broke off, so the live tickets
            // show what the sends changed.
            if (!*disposed) {
                try {
                    TicketMap after = co_await gateway->fetchOpenOrders(userId);
                    if (!*disposed)
                        container.notifier(liveTicketsProvider).replaceAllTickets(after);
                } catch (...) {
                    // A link failure here is dropped: the queue rows are already settled, and only
                    // the refreshed view is missing.
                    if (!isHostLinkFailure(std::current_exception()))
                        throw;
                }
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // The flag is cleared before the reload and outside the try, because a flag left set would
    // make every later run return at once.
    if (!*disposed) {
        setState(false);
        try {
            container.notifier(offlineOrdersProvider).reloadOfflineOrders();
        } catch (...) {
            // The run's own failure takes precedence over one from the reload.
            if (!failure)
                failure = std::current_exception();
        }
    }
    // Rethrown last, once the flag and the list are up to date. replayDetached logs it;
    // retryOfflineOrder lets it through to its caller.
    if (failure)
        std::rethrow_exception(failure);
}

// requestId is taken by value, so the coroutine's frame has its own copy. If a run is already in
// progress, the replay returns at once and the reset order waits for the next run.
QCoro::Task<void> OfflineOrderSender::retryOfflineOrder(QString requestId)
{
    if (*m_disposed)
        co_return;
    ProviderContainer &container = m_ref.container();
    container.read(offlineOrderStoreProvider)->resetOfflineOrderToPending(requestId);
    container.notifier(offlineOrdersProvider).reloadOfflineOrders();
    auto self = shared_from_this();
    co_await replayOfflineOrders();
}

// Deletes the row whatever its status and sends nothing to the host. The reload is needed because
// the list does not follow the table.
void OfflineOrderSender::discardOfflineOrder(const QString &requestId)
{
    if (*m_disposed)
        return;
    ProviderContainer &container = m_ref.container();
    container.read(offlineOrderStoreProvider)->deleteOfflineOrder(requestId);
    container.notifier(offlineOrdersProvider).reloadOfflineOrders();
}

const NotifierProvider<OfflineOrderSender> offlineSenderProvider(
    "offlineSenderProvider", [](Ref &ref) { return std::make_shared<OfflineOrderSender>(ref); });

} // namespace station
