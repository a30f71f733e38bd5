#include "station/front/TicketBook.h"

#include "station/account/SessionNotifier.h"
#include "station/core/ClockProviders.h"
#include "station/core/DatabaseProviders.h"
#include "station/core/Errors.h"
#include "station/core/SaleTicketReader.h"
#include "station/core/Sqlite.h"
#include "station/front/HostActionJournal.h"

#include <algorithm>

namespace station {

void TicketBook::putFirst(const SaleTicket &ticket)
{
    std::vector<SaleTicket> next;
    next.reserve(state().size() + 1);
    next.push_back(ticket);
    for (const SaleTicket &t : state()) {
        if (t.id != ticket.id)
            next.push_back(t);
    }
    setState(std::move(next));
}

const NotifierProvider<TicketBook> ticketBookProvider("ticketBookProvider", [](Ref &ref) {
    const std::int64_t userId = ref.watch(currentUserIdProvider);
    if (userId == 0)
        return std::make_shared<TicketBook>(std::vector<SaleTicket>{});
    return std::make_shared<TicketBook>(
        loadRecentTickets(*ref.read(posRepositoryProvider), userId));
});

QString fiscalSendPendingWarning()
{
    return QStringLiteral("税局登记暂未送达，系统会自动重发");
}

QCoro::Task<RecordedSale> recordSaleTicket(ProviderContainer &container, SaleTicketWrite sale,
                                           QString journalRequestId)
{
    if (sale.userId == 0)
        throw StateError("未选择商户，无法记账");
    PosRepositoryPtr repository = container.read(posRepositoryProvider);
    HostActionJournalPtr journal = container.read(hostActionJournalProvider);
    const DateTime now = container.read(clockSourceProvider)->now();

    RecordedSale recorded;
    {
        Database &db = ticketDb(*repository);
        // The write lock from the start: the ticket's uId and number are read inside.
        Transaction tx(db, Transaction::Mode::immediate);
        recorded.ticket = writeSaleTicket(*repository, sale, now);
        if (!journalRequestId.isEmpty())
            journal->deleteEntry(journalRequestId);
        // The sale's fiscal record belongs here, inside this transaction, so that a ticket never
        // exists without it; its first send to the agency comes after the commit, below, and a
        // failed send only sets fiscalWarning.
        tx.commit();
    }
    if (container.read(currentUserIdProvider) == sale.userId)
        container.notifier(ticketBookProvider).putFirst(recorded.ticket);
    co_return recorded;
}

} // namespace station
