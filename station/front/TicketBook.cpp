#include "station/front/TicketBook.h"

#include "station/account/SessionNotifier.h"
#include "station/core/ClockProviders.h"
#include "station/core/DatabaseProviders.h"
#include "station/core/Errors.h"
#include "station/core/SaleTicketReader.h"
#include "station/core/Sqlite.h"
#include "station/fiscal/FiscalRecordStore.h"
#include "station/fiscal/FiscalRetryWorker.h"
#include "station/fiscal/FiscalSettingsNotifier.h"
#include "station/front/HostActionJournal.h"

#include <QLoggingCategory>

namespace station {

namespace {

Q_LOGGING_CATEGORY(lcTicketBook, "VavAreCheckout")

} // namespace

void TicketBook::putFirst(const SaleTicket &ticket)
{
    setState(state().withFirst(ticket));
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
    // Read once: a switch flipped while the sale is recorded applies to the next one.
    const FiscalSettings fiscalSettings = container.read(fiscalSettingsProvider);

    RecordedSale recorded;
    std::optional<FiscalRecord> fiscalRecord;
    {
        Database &db = repositoryDb(*repository);
        // The write lock from the start: the ticket's uId and number are read inside.
        Transaction tx(db, Transaction::Mode::immediate);
        recorded.ticket = writeSaleTicket(*repository, sale, now);
        if (!journalRequestId.isEmpty())
            journal->deleteEntry(journalRequestId);
        // The record commits with the ticket or not at all: a failure here rolls the ticket
        // back and leaves the journal row, so the next press (or the journal's resolution)
        // writes both, instead of a ticket the tax records never learn of.
        if (fiscalSettings.pluginActive())
            fiscalRecord = container.read(fiscalRecordStoreProvider)
                               ->createFiscalRecord(recorded.ticket,
                                                    fiscalSettings.copyWith(
                                                        {.installationNumber = sale.deviceNumber}),
                                                    sale.userId);
        tx.commit();
    }
    if (container.read(currentUserIdProvider) == sale.userId)
        container.notifier(ticketBookProvider).putFirst(recorded.ticket);

    if (fiscalRecord && (fiscalRecord->status == FiscalRecordStatus::queued ||
                         fiscalRecord->status == FiscalRecordStatus::sendFailed)) {
        // The money is taken and the sale recorded: from here on nothing fails the payment. A
        // record the agency has not answered stays waiting for the retry worker.
        const QString recordId = fiscalRecord->id;
        std::optional<QString> failure;
        bool waiting = true;
        try {
            co_await container.notifier(fiscalRetryWorkerProvider)
                .submitFiscalRecord(*fiscalRecord, fiscalSettings);
            // Only a record still waiting is sent again; a rejection is final and shows on the
            // ticket's detail, so it promises no retry here.
            const std::optional<FiscalRecord> after =
                container.read(fiscalRecordStoreProvider)->fiscalRecordById(recordId);
            waiting = after && isFiscalRecordPending(after->status);
        } catch (const std::exception &e) {
            failure = fromStd(errorText(e));
        } catch (...) {
            failure = QStringLiteral("unknown failure");
        }
        if (failure)
            qCWarning(lcTicketBook).noquote() << "fiscal record " + recordId + " of ticket " +
                                                     recorded.ticket.id + " not sent: " + *failure;
        if (waiting)
            recorded.fiscalWarning = fiscalSendPendingWarning();
    }
    co_return recorded;
}

} // namespace station
