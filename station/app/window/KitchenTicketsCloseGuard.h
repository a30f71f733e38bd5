#pragma once

// Keeps the window from closing at once while kitchen tickets wait for their printers
// (waitingKitchenTicketsProvider): the close asks the cashier (KitchenTicketsQuitDialog) and the
// window closes once they have been sent, or at once when the cashier quits anyway, after the
// tickets have been given up and logged as failed. Nothing is reprinted.

#include "station/core/Providers.h"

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
    void closeNow();

    ProviderContainer &m_container;
    QPointer<QWidget> m_window;
    QPointer<KitchenTicketsQuitDialog> m_dialog;
    Subscription m_waiting;
    bool m_closeWhenSent = false;
    bool m_mayClose = false;
};

} // namespace station
