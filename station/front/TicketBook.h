#pragma once

// The station's recent tickets of the current merchant, newest first, and the recording of a
// settled sale: the ticket, its items, payment and (plug-in on) fiscal record in one
// transaction, then the record's first send to the tax agency.

#include "station/core/Providers.h"
#include "station/core/SaleTicket.h"
#include "station/front/SaleTicketList.h"
#include "station/front/TicketWriter.h"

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
    // Set when the sale is recorded but its tax registration could not be sent yet.
    std::optional<QString> fiscalWarning;
};

// The ticket a settled order becomes. The write deletes the journal row of journalRequestId
// (when given) in the ticket's own transaction, so the row outlives the host's settle exactly
// until the ticket exists; with the tax plug-in active the sale's fiscal record is written in
// that transaction too. A record to be registered is then sent once and awaited; a send that
// leaves it waiting for the retry worker only sets fiscalWarning. The container must outlive
// the call.
QCoro::Task<RecordedSale> recordSaleTicket(ProviderContainer &container, SaleTicketWrite sale,
                                           QString journalRequestId);

// The warning shown beside a successful payment whose tax registration is left to the retry
// worker.
QString fiscalSendPendingWarning();

} // namespace station
