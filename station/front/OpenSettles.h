#pragma once

// The tables whose settle this station sent and still waits to hear the outcome of: a settle
// row of the current merchant is open in the host action journal and the host can still
// confirm it. Until the row ends the floor, the pay screen and the sales screen say so, and a
// press on pay for that occupancy sends nothing again.

#include "station/core/Providers.h"
#include "station/front/HostActionJournal.h"

#include <map>
#include <memory>

#include <QObject>
#include <QString>

namespace station {

struct OpenSettle
{
    // The table's label as the settle recorded it.
    QString label;
    // A road is sending it right now: the table page leaves the note to that road meanwhile.
    bool sending = false;
    bool operator==(const OpenSettle &) const = default;
};

// By table id.
using OpenSettleTables = std::map<QString, OpenSettle>;

class OpenSettles : public Notifier<OpenSettleTables>
{
public:
    explicit OpenSettles(Ref &ref);
    ~OpenSettles() override;

    bool contains(const QString &tableId) const { return state().count(tableId) > 0; }
    // Reads the journal again now.
    void reload();

private:
    Ref &m_ref;
    HostActionJournalPtr m_journal;
    Subscription m_rows;
    // Ends the reload waiting for the event loop with the notifier.
    std::unique_ptr<QObject> m_context = std::make_unique<QObject>();
    bool m_reloadPending = false;
};

extern const NotifierProvider<OpenSettles> openSettlesProvider;

// The sales screen's line for them: "结账结果确认中：A01、A02 的收款正在向主机确认，确认后
// 小票会出现在这里"; empty when there are none.
QString openSettlesSalesText(const OpenSettleTables &open);

} // namespace station
