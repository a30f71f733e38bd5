#pragma once

// Keeps the window from closing at once while kitchen tickets wait for their printers
// (waitingKitchenTicketsProvider): the close asks the cashier (KitchenTicketsQuitDialog) and the
// window closes once they have been sent when the cashier chose to wait for them, or at once
// when the cashier quits anyway, after the tickets have been given up and logged as failed.
// Unanswered, the question stays when the last one ends, and tells what became of them.
// Nothing is reprinted.

#include "station/core/Providers.h"
#include "station/printing/PrintLog.h"

#include <QObject>
#include <QPointer>

class QWidget;

namespace station {

class KitchenTicketsQuitDialog;

class KitchenTicketsCloseGuard : public QObject
{
    Q_OBJECT

public:
    // Watches the window's close; lives as long as the window.
    KitchenTicketsCloseGuard(ProviderContainer &container, QWidget *window);

    bool waitingToClose() const { return m_closeWhenSent; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void ask();
    void onWaitingChanged();
    // Tells in the question what became of the tickets that ended since it was asked.
    void tellEnded();
    void closeNow();

    ProviderContainer &m_container;
    QPointer<QWidget> m_window;
    QPointer<KitchenTicketsQuitDialog> m_dialog;
    Subscription m_waiting;
    bool m_closeWhenSent = false;
    bool m_mayClose = false;
    // The newest print log entry when the question was asked: those after it are the tickets
    // that ended since.
    std::optional<PrintLogEntry> m_loggedBefore;
};

} // namespace station
