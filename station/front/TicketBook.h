#pragma once

// The station's recent tickets of the current merchant, newest first, and the recording of a
// settled sale: the ticket, its items, payment and (plug-in on) fiscal record in one
// transaction, then the record's first send to the tax agency.

#include "station/core/Providers.h"
#include "station/core/SaleTicket.h"
#include "station/fiscal/FiscalRecord.h"
#include "station/fiscal/FiscalSettings.h"
#include "station/front/SaleTicketList.h"
#include "station/front/TicketWriter.h"

#include <chrono>
#include <optional>
#include <vector>

#include <QString>

#include <qcoro/qcorotask.h>

namespace station {

class TicketBook : public Notifier<SaleTicketList>
{
public:
    explicit TicketBook(std::vector<SaleTicket> tickets)
        : Notifier<SaleTicketList>(SaleTicketList(std::move(tickets)))
    {
    }

    // The ticket in front, without any older entry of the same id.
    void putFirst(const SaleTicket &ticket);
};

extern const NotifierProvider<TicketBook> ticketBookProvider;

struct RecordedSale
{
    SaleTicket ticket;
    // Set when the sale is recorded but not registered with the tax agency (yet): what the
    // cashier is told beside the payment.
    std::optional<QString> fiscalWarning;
};

// The longest the checkout waits for the tax agency; the send goes on after it. Tests shorten it.
inline constexpr std::chrono::milliseconds kCheckoutFiscalWait{std::chrono::seconds(5)};
extern const Provider<std::chrono::milliseconds> checkoutFiscalWaitProvider;

// The ticket a settled order becomes. The write deletes the journal row of journalRequestId
// (when given) in the ticket's own transaction, so the row outlives the host's settle exactly
// until the ticket exists; with the tax plug-in active the sale's fiscal record is written in
// that transaction too. A record to be registered is then sent, and awaited for at most
// checkoutFiscalWaitProvider; a sale the agency has not registered by then only sets
// fiscalWarning. The container must outlive the call.
QCoro::Task<RecordedSale> recordSaleTicket(ProviderContainer &container, SaleTicketWrite sale,
                                           QString journalRequestId);

// The warning shown beside a successful payment whose tax registration is left to the retry
// worker.
QString fiscalSendPendingWarning();
// What the cashier is told of the sale's registration once the checkout stops waiting: none
// when registered or kept on the station alone; that the agency took it with errors, and
// which; that the retry worker sends it; that the agency refused it; that it can never be sent
// and why.
std::optional<QString> checkoutFiscalNote(const FiscalRecord &record,
                                          const FiscalSettings &settings);

} // namespace station
