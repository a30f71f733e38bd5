/*
 * Takes one table's cart either to the host or into the offline store. submitCartOrder checks the
 * lines before it builds a request, and that one request serves both roads. A table with a live
 * ticket and older pending orders is queued at once; otherwise the host is asked first, and a link
 * failure queues the cart if the table had a ticket. A result without a ticket means the cart was
 * queued; a refused cart ends in an exception.
 */
#include "station/front/OrderSubmission.h"

#include "station/account/CurrentCashierUidNotifier.h"
#include "station/account/SessionNotifier.h"
#include "station/core/ClockProviders.h"
#include "station/core/Errors.h"
#include "station/core/OrderLimitChecks.h"
#include "station/core/StationPrefs.h"
#include "station/front/OfflineOrderList.h"
#include "station/front/OfflineOrderSender.h"
#include "station/hostlink/HostOrderGateway.h"
#include "station/hostlink/RetryOnceOnHostFailure.h"

#include <QUuid>

#include <algorithm>

namespace station {

QString newRequestId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

// The clamp covers odd table data: 0 seats gives 1 and 120 gives 99.
std::int64_t defaultSeatsOf(ProviderContainer &container, const QString &tableId)
{
    const std::optional<FloorTable> &table = container.read(tableByIdProvider(tableId));
    const std::int64_t seats = table ? table->seats : 2;
    return std::clamp<std::int64_t>(seats, 1, 99);
}

namespace {

// Keeps the request's own id, so a cart queued after a failed send is stored under the id the host
// was already given.
void saveCartOffline(ProviderContainer &container, const SubmitOrderRequest &request, const OpenTableOrder &ticket)
{
    OfflineOrder order;
    order.requestId = request.requestId;
    order.userId = request.userId;
    order.cashierUid = request.cashierUid;
    order.deviceId = request.deviceId;
    order.tableId = request.tableId;
    order.lines = request.lines;
    order.createdAt = container.read(clockSourceProvider)->now();
    order.defaultSeats = request.defaultSeats;
    order.ticketOpenedAt = fromStd(ticket.openedAt.toIsoText());
    // Write first, then reload: the reload must come when the order is already in the store.
    container.read(offlineOrderStoreProvider)->writeOfflineOrder(order);
    container.notifier(offlineOrdersProvider).reloadOfflineOrders();
}

} // namespace

QCoro::Task<OrderSubmitResult> submitCartOrder(ProviderContainer &container, LiveTickets &liveTickets,
                                               std::vector<OrderLine> lines, QString tableId)
{
    if (lines.empty())
        throw StateError("请先选择菜品");
    // A line below one unit would take dishes off the host's ticket or bill nothing.
    for (const OrderLine &line : lines) {
        if (line.quantity < 1)
            throw AppException("菜品数量必须至少为 1");
    }

    if (std::optional<std::string> fault = orderLinesLimitFault(lines))
        throw AppException(*fault);

    std::optional<OpenTableOrder> ticket;
    // A copy, not a reference: the live tickets can change while the send below is awaited, and
    // the offline road still needs the ticket as it was.
    if (auto it = liveTickets.state().find(tableId); it != liveTickets.state().end())
        ticket = it->second;
    // The new lines are checked together with those already on the ticket, since a cart within the
    // limits by itself can still take the table past them.
    if (std::optional<std::string> fault =
            tableLinesLimitFault(ticket ? ticket->lines : std::vector<OrderLine>{}, lines))
        throw AppException(*fault);

    SubmitOrderRequest request;
    request.tableId = tableId;
    request.lines = std::move(lines);
    request.defaultSeats = defaultSeatsOf(container, tableId);
    request.userId = container.read(currentUserIdProvider);
    request.cashierUid = container.read(currentCashierUidProvider);
    request.deviceId = loadOrCreateDeviceNumber(*container.read(stationPrefsProvider));
    // Made once, outside the retried call, so a second attempt repeats the same id instead of
    // looking like another order.
    request.requestId = newRequestId();
    // No live ticket gives openTable true and hasLines false; a ticket without lines gives false
    // for both.
    request.openTable = !ticket;
    request.hasLines = ticket && !ticket->lines.empty();

    OfflineOrderStorePtr store = container.read(offlineOrderStoreProvider);
    const std::vector<OfflineOrder> queued =
        store->queryOfflineOrders(request.userId, tableId, OfflineOrderStatus::pending);
    if (ticket && !queued.empty()) {
        // Behind older queued orders of the table: the queue keeps them in order.
        saveCartOffline(container, request, *ticket);
        container.notifier(offlineSenderProvider).startReplay();
        co_return OrderSubmitResult{};
    }

    std::shared_ptr<HostOrderGateway> gateway = container.read(hostGatewayProvider);
    std::exception_ptr failure;
    try {
        OpenTableOrder placed = co_await retryOnceOnHostFailure([&] { return gateway->submitOrder(request); });
        liveTickets.setTicket(placed);
        co_return OrderSubmitResult{std::move(placed)};
    } catch (...) {
        failure = std::current_exception();
    }
    // Only a link failure may go on to the queue. Other failures go back to the caller and nothing
    // is stored.
    if (!isHostLinkFailure(failure))
        std::rethrow_exception(failure);
    if (!ticket)
        throw AppException("主机未连接：空台不能离线开台，请恢复连接后再下单");
    saveCartOffline(container, request, *ticket);
    co_return OrderSubmitResult{};
}

} // namespace station
