/*
 * Holds back the window's close while kitchen tickets are waiting and carries out the cashier's
 * answer. A Close event caught by the filter leads to ask, whose callback either closes now, keeps
 * the station open or sets m_closeWhenSent. Changes of the waiting list then update the open
 * question, or close the window when the list runs empty. closeNow sets m_mayClose so that its own
 * close passes the filter.
 */
#include "station/app/window/KitchenTicketsCloseGuard.h"

#include "station/app/window/KitchenTicketsQuitDialog.h"
#include "station/printing/PrintLog.h"
#include "station/printing/StationKitchenPrintService.h"
#include "station/printing/WaitingKitchenTickets.h"
#include "station/widgets/Snackbar.h"

#include <QCloseEvent>
#include <QDebug>
#include <QTimer>
#include <QWidget>

namespace station {

KitchenTicketsCloseGuard::KitchenTicketsCloseGuard(ProviderContainer &container, QWidget *window)
    : QObject(window), m_container(container), m_window(window)
{
    window->installEventFilter(this);
    m_waiting = container.listen(waitingKitchenTicketsProvider, [this] { onWaitingChanged(); });
}

bool KitchenTicketsCloseGuard::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_window || event->type() != QEvent::Close || m_mayClose)
        return QObject::eventFilter(watched, event);
    if (m_container.read(waitingKitchenTicketsProvider).empty())
        return QObject::eventFilter(watched, event);
    // Ignoring the event refuses the close, and returning true keeps the window's own handler from
    // accepting it after all.
    event->ignore();
    ask();
    return true;
}

void KitchenTicketsCloseGuard::ask()
{
    // Closing again takes back an earlier choice to wait, until the new question is answered.
    m_closeWhenSent = false;
    const QString waiting =
        waitingKitchenTicketsText(m_container.read(waitingKitchenTicketsProvider));
    if (m_dialog) {
        m_dialog->setWaitingText(waiting);
        return;
    }
    const std::vector<PrintLogEntry> &log = m_container.read(printLogProvider);
    // Kept as a copy, because new entries go to the front and shift the positions. With an empty
    // log it stays unset, and tellEnded then takes all entries.
    m_loggedBefore = log.empty() ? std::nullopt : std::optional<PrintLogEntry>(log.front());
    // The dialog's callback may outlive the guard, so it holds a guarded pointer instead of this.
    QPointer<KitchenTicketsCloseGuard> self(this);
    m_dialog = new KitchenTicketsQuitDialog(
        m_window, waiting, [self](KitchenTicketsQuitDialog::Answer answer) {
            if (!self)
                return;
            if (answer == KitchenTicketsQuitDialog::Answer::stay)
                return;
            if (answer == KitchenTicketsQuitDialog::Answer::quit) {
                self->m_container.read(stationKitchenPrintServiceProvider)->giveUpWaitingTickets();
                self->closeNow();
                return;
            }
            self->m_closeWhenSent = true;
            // The last ticket may have ended while the question was open; no further change of the
            // list would then come to trigger the close.
            if (self->m_container.read(waitingKitchenTicketsProvider).empty()) {
                self->closeNow();
                return;
            }
            showSnackbar(self->m_window,
                         QStringLiteral("厨打单送出后收银站自动退出；再次关闭窗口可以改为现在退出"),
                         8000);
        });
}

void KitchenTicketsCloseGuard::onWaitingChanged()
{
    const std::vector<WaitingKitchenTicket> &waiting =
        m_container.read(waitingKitchenTicketsProvider);
    if (!waiting.empty()) {
        if (m_dialog)
            m_dialog->setWaitingText(waitingKitchenTicketsText(waiting));
        return;
    }
    // Not from inside the change of the list: the ticket that ended is still being logged.
    if (m_closeWhenSent) {
        // The cashier chose to wait for them, and nothing keeps the station open any more.
        QTimer::singleShot(0, this, [this] { closeNow(); });
    } else if (m_dialog) {
        // Unanswered: the cashier decides, knowing what became of them.
        QTimer::singleShot(0, this, [this] { tellEnded(); });
    }
}

void KitchenTicketsCloseGuard::tellEnded()
{
    // This runs a turn of the event loop later: the question may be gone by then, or a new ticket
    // may be waiting.
    if (!m_dialog || !m_container.read(waitingKitchenTicketsProvider).empty())
        return;
    std::vector<PrintLogEntry> ended;
    // Goes from the newest entry back to the remembered one. With C, B, A in the log and A
    // remembered, ended holds C and B.
    for (const PrintLogEntry &entry : m_container.read(printLogProvider)) {
        if (m_loggedBefore && entry == *m_loggedBefore)
            break;
        ended.push_back(entry);
    }
    m_dialog->setEndedText(endedKitchenTicketsText(ended));
}

void KitchenTicketsCloseGuard::closeNow()
{
    m_closeWhenSent = false;
    // Set before close(), which sends the Close event to the filter within the call.
    m_mayClose = true;
    if (m_window)
        m_window->close();
}

} // namespace station
