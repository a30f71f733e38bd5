/*
 * Carries a termination request through to the application's quit. The signal object calls stop(),
 * which lets the first request through and starts a coroutine; that coroutine asks the print
 * service to wait for the queued kitchen tickets and then quits the application. A std::exception
 * during the wait is logged, and the quit still follows.
 */
#include "station/app/StationTermination.h"

#include "station/app/AppLogging.h"
#include "station/core/Errors.h"
#include "station/platform/TerminationSignal.h"
#include "station/printing/StationKitchenPrintService.h"
#include "station/printing/WaitingKitchenTickets.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QPointer>

#include <QCoro/QCoroTask>

namespace station {

namespace {

QCoro::Task<void> waitThenQuit(QPointer<StationTermination> owner, ProviderContainer *container,
                               QCoreApplication *app)
{
    try {
        const std::size_t waiting = container->read(waitingKitchenTicketsProvider).size();
        if (waiting != 0)
            qCWarning(lcApp).noquote()
                << QStringLiteral("[station] 收到退出请求，等待 %1 张厨打单送出").arg(waiting);
        std::shared_ptr<StationKitchenPrintService> service =
            container->read(stationKitchenPrintServiceProvider);
        QCoro::Task<void> wait =
            service->waitForWaitingTickets(container->read(kitchenStopWaitProvider));
        co_await wait;
    } catch (const std::exception &e) {
        qCWarning(lcApp).noquote() << QStringLiteral("[station] 退出前等待厨打单失败: ") +
                                          QString::fromStdString(errorText(e));
    }
    // The owner may be destroyed while the coroutine is suspended, so the application is touched
    // only if the owner is still there.
    if (owner)
        app->quit();
}

} // namespace

StationTermination::StationTermination(ProviderContainer &container, QCoreApplication &app)
    : m_container(container), m_app(app), m_signal(new TerminationSignal(this))
{
    connect(m_signal, &TerminationSignal::terminationRequested, this, &StationTermination::stop);
}

void StationTermination::stop()
{
    if (m_stopping)
        return;
    // Never reset: a second signal during the wait starts neither another wait nor an earlier
    // quit.
    m_stopping = true;
    waitThenQuit(QPointer<StationTermination>(this), &m_container, &m_app);
}

} // namespace station
