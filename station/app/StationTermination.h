#pragma once

// The system's request to end the station (SIGTERM): the application quits once no kitchen
// ticket waits for its printer, or after a bounded wait (kitchenStopWaitProvider), with each
// ticket still waiting logged as failed. Nothing is reprinted.

#include "station/core/Providers.h"

#include <QObject>

class QCoreApplication;

namespace station {

class TerminationSignal;

class StationTermination : public QObject
{
    Q_OBJECT

public:
    // Lives no longer than the container.
    StationTermination(ProviderContainer &container, QCoreApplication &app);

private:
    void stop();

    ProviderContainer &m_container;
    QCoreApplication &m_app;
    TerminationSignal *m_signal;
    bool m_stopping = false;
};

} // namespace station
