#pragma once

// Finishes the journalled host actions of one kind (settles, voids) at start and whenever the
// host link comes back; a run asked for while one is in progress is dropped. Kept alive by the
// root component.

#include "station/core/Providers.h"

#include <functional>
#include <memory>

#include <QString>

#include <QCoro/QCoroTask>

class QTimer;

namespace station {

class JournalResolver : public Notifier<bool>, public std::enable_shared_from_this<JournalResolver>
{
public:
    using Resolve = std::function<QCoro::Task<void>(ProviderContainer &)>;

    // `what` names the journal in log lines ("settle", "void").
    JournalResolver(Ref &ref, Resolve resolve, QString what);
    ~JournalResolver() override;

    QCoro::Task<void> resolveNow();
    void startResolve();

private:
    Ref &m_ref;
    Resolve m_resolve;
    QString m_what;
    std::shared_ptr<bool> m_disposed = std::make_shared<bool>(false);
    Subscription m_linkSubscription;
    std::unique_ptr<QTimer> m_startTimer;
};

} // namespace station
