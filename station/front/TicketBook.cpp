#include "station/front/TicketBook.h"

#include "station/account/SessionNotifier.h"
#include "station/core/ClockProviders.h"
#include "station/core/DatabaseProviders.h"
#include "station/core/Errors.h"
#include "station/core/SaleTicketReader.h"
#include "station/core/Sqlite.h"
#include "station/fiscal/FiscalBacklog.h"
#include "station/fiscal/FiscalRecordStore.h"
#include "station/fiscal/FiscalRetryWorker.h"
#include "station/fiscal/FiscalSettingsNotifier.h"
#include "station/front/FrontLogging.h"
#include "station/front/HostActionJournal.h"

#include <QLoggingCategory>

namespace station {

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

const Provider<std::chrono::milliseconds> checkoutFiscalWaitProvider("checkoutFiscalWaitProvider",
                                                                     [](Ref &) {
                                                                         return kCheckoutFiscalWait;
                                                                     });

std::optional<QString> checkoutFiscalNote(const FiscalRecord &record,
                                          const FiscalSettings &settings)
{
    if (record.sendBlock)
        return QStringLiteral("本单无法向税局登记：") + fiscalSendBlockReason(*record.sendBlock) +
               QStringLiteral("，请在税务设置") + fiscalSendBlockRemedy(*record.sendBlock);
    switch (record.status) {
    case FiscalRecordStatus::rejected: {
        QString note = QStringLiteral("税局拒绝登记");
        if (record.submitError && !record.submitError->isEmpty())
            note += QStringLiteral("：") + *record.submitError;
        return note;
    }
    case FiscalRecordStatus::queued:
    case FiscalRecordStatus::sendFailed:
        if (!settings.canSubmit())
            return QStringLiteral(
                "税局登记未发送：缺少开票方或软件方资料，在税务设置补全后系统会自动发送");
        if (record.sendProblem == FiscalSendProblem::recordRefused && record.submitError)
            return QStringLiteral("税局登记未送达：") + *record.submitError + QStringLiteral("；") +
                   fiscalRecordRefusedAdvice();
        // No resend goes through until the merchant puts it right: the note says what is wrong.
        if (record.sendProblem && record.submitError)
            return QStringLiteral("税局登记未送达：") + *record.submitError +
                   QStringLiteral("；改好后系统会自动重发");
        return fiscalSendPendingWarning();
    case FiscalRecordStatus::acceptedWithErrors: {
        // Registered, and the agency wants something put right: its code and words say what.
        QString note = QStringLiteral("税局已受理（有告警）");
        if (record.submitError && !record.submitError->isEmpty())
            note += QStringLiteral("：") + *record.submitError;
        return note;
    }
    case FiscalRecordStatus::localOnly:
    case FiscalRecordStatus::accepted:
        break;
    }
    return std::nullopt;
}

QCoro::Task<RecordedSale> recordSaleTicket(ProviderContainer &container, SaleTicketWrite sale,
                                           QString journalRequestId)
{
    if (sale.settle.userId == 0)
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
            fiscalRecord =
                container.read(fiscalRecordStoreProvider)
                    ->createFiscalRecord(
                        recorded.ticket,
                        fiscalSettings.copyWith({.installationNumber = sale.settle.deviceId}),
                        sale.settle.userId);
        tx.commit();
    }
    if (container.read(currentUserIdProvider) == sale.settle.userId)
        container.notifier(ticketBookProvider).putFirst(recorded.ticket);

    if (fiscalRecord && isFiscalRecordPending(fiscalRecord->status)) {
        // The money is taken and the sale recorded: from here on nothing fails the payment. An
        // agency that does not answer within the checkout's wait holds only the send, which goes
        // on; the record then stays waiting for it or for the retry worker.
        const QString recordId = fiscalRecord->id;
        std::optional<QString> failure;
        std::optional<FiscalRecord> after;
        try {
            const bool ended =
                co_await container.notifier(fiscalRetryWorkerProvider)
                    .submitFiscalRecordWithin(*fiscalRecord, fiscalSettings,
                                              container.read(checkoutFiscalWaitProvider));
            after = container.read(fiscalRecordStoreProvider)->fiscalRecordById(recordId);
            if (!ended)
                qCInfo(lcCheckout).noquote()
                    << "fiscal record " + recordId + " still on its way to the agency";
        } catch (const std::exception &e) {
            failure = fromStd(errorText(e));
        } catch (...) {
            failure = QStringLiteral("unknown failure");
        }
        if (failure)
            qCWarning(lcCheckout).noquote() << "fiscal record " + recordId + " of ticket " +
                                                     recorded.ticket.id + " not sent: " + *failure;
        recorded.fiscalWarning = checkoutFiscalNote(after.value_or(*fiscalRecord), fiscalSettings);
    }
    co_return recorded;
}

} // namespace station
