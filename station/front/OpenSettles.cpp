/*
 * Keeps a map of the tables whose settle still awaits the host's confirmation, and words it for
 * the sales screen. Each change of the journal's rows leads to a full reread, put off to the event
 * loop, so the map is replaced and not patched.
 */
#include "station/front/OpenSettles.h"

#include "station/account/SessionNotifier.h"
#include "station/core/ClockProviders.h"
#include "station/core/Errors.h"
#include "station/front/FrontLogging.h"
#include "station/front/JournalResolver.h"

#include <QLoggingCategory>
#include <QStringList>
#include <QTimer>

namespace station {

OpenSettles::OpenSettles(Ref &ref) : Notifier<OpenSettleTables>({}), m_ref(ref)
{
    // The value is not used here: watching it makes the provider rebuild this object when the user
    // changes.
    ref.watch(currentUserIdProvider);
    m_journal = ref.watch(hostActionJournalProvider);
    // The row is written or dropped inside the transaction of a ticket write that may still
    // roll back: the journal is read once that has ended.
    m_rows = m_journal->onRowsChanged([this] {
        // Several changes before the timer fires share one reload: three rows written in one go
        // are read once.
        if (m_reloadPending)
            return;
        m_reloadPending = true;
        // m_context is the receiver, so Qt drops the pending call if that object is destroyed
        // first.
        QTimer::singleShot(0, m_context.get(), [this] {
            // Cleared before the reload, so a change reported during it schedules another.
            m_reloadPending = false;
            reload();
        });
    });
    reload();
}

OpenSettles::~OpenSettles() = default;

void OpenSettles::reload()
{
    OpenSettleTables open;
    try {
        const std::int64_t userId = m_ref.read(currentUserIdProvider);
        if (userId != 0) {
            const DateTime now = m_ref.read(clockSourceProvider)->now();
            // Rows past the horizon are left out, as a resend can no longer be answered from the
            // host's log. The map holds one entry for each table, so of two open rows the later
            // one read stays.
            for (const JournalEntry &entry : m_journal->entries(journalKinds::kSettle, userId)) {
                if (!pastHostLogHorizon(entry, now))
                    open[entry.tableId] =
                        OpenSettle{jsonTextOr(entry.data, "tableLabel", entry.tableId),
                                   m_journal->isInFlight(entry.requestId)};
            }
        }
    } catch (const std::exception &e) {
        // Without the client database there is no journal to wait for.
        qCWarning(lcCheckout).noquote()
            << "open settles not read: " + QString::fromStdString(errorText(e));
    }
    // Also reached after a failed read, so the earlier map does not linger.
    setState(std::move(open));
}

QString openSettlesSalesText(const OpenSettleTables &open)
{
    if (open.empty())
        return {};
    QStringList labels;
    for (const auto &[tableId, settle] : open)
        labels << settle.label;
    // Labels "A1" and "A2" give "结账结果确认中：A1、A2 的收款…", in the map's order.
    return QStringLiteral("结账结果确认中：") + labels.join(QStringLiteral("、")) +
           QStringLiteral(" 的收款正在向主机确认，确认后小票会出现在这里");
}

const NotifierProvider<OpenSettles> openSettlesProvider("openSettlesProvider", [](Ref &ref) {
    return std::make_shared<OpenSettles>(ref);
});

} // namespace station
