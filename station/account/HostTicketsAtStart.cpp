#include "station/account/HostTicketsAtStart.h"

#include "station/core/DatabaseProviders.h"
#include "station/core/Errors.h"
#include "station/core/LiveTickets.h"
#include "station/hostlink/RefreshHostTickets.h"
#include "station/hostlink/TableOrderStore.h"
#include "station/session/SessionLogging.h"

#include <QLoggingCategory>
#include <QTimer>

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>

// Every task is made in a statement of its own and then awaited by name: g++ 12 destroys the
// temporaries of an awaited expression twice, and a shared pointer or a string among them would
// be released twice.

namespace station {

QCoro::Task<bool> hostTicketsWithin(ProviderContainer &container, std::chrono::milliseconds wait,
                                    std::shared_ptr<bool> disposed)
{
    auto deadline = std::make_shared<QTimer>();
    deadline->setSingleShot(true);
    auto answered = std::make_shared<bool>(false);
    auto done = std::make_shared<bool>(false);
    // The fetch runs on by itself; the deadline only decides how long the caller waits for it.
    [](ProviderContainer &container, std::shared_ptr<QTimer> deadline,
       std::shared_ptr<bool> answered, std::shared_ptr<bool> done,
       std::shared_ptr<bool> disposed) -> QCoro::Task<> {
        bool ok = false;
        try {
            QCoro::Task<void> task = refreshHostTickets(container);
            co_await task;
            ok = true;
        } catch (const std::exception &e) {
            qCWarning(lcSession).noquote()
                << "[host] open orders not fetched at start, the local copy is shown:"
                << QString::fromStdString(errorText(e));
        }
        if (*disposed)
            co_return;
        *answered = ok;
        *done = true;
        if (deadline->isActive())
            deadline->start(0);
    }(container, deadline, answered, done, disposed);
    if (!*done) {
        deadline->start(wait);
        auto fired = qCoro(deadline.get(), &QTimer::timeout);
        co_await fired;
    }
    co_return *answered;
}

void showLocalTickets(ProviderContainer &container, std::int64_t userId)
{
    TableOrderStore store(container.read(posRepositoryProvider));
    container.notifier(liveTicketsProvider).replaceAllTickets(store.listOpenTableOrders(userId));
}

} // namespace station
