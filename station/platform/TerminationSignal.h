#pragma once

// The system's request that the program end (SIGTERM), delivered as a Qt signal on the event
// loop. The signal handler itself only writes a byte to a socket pair; everything else runs on
// the UI thread. Where the system has no such signal it never fires.

#include <QObject>

class QSocketNotifier;

namespace station {

class TerminationSignal : public QObject
{
    Q_OBJECT

public:
    // One at a time in a process: a second one fails with a state error.
    explicit TerminationSignal(QObject *parent = nullptr);
    ~TerminationSignal() override;

signals:
    void terminationRequested();

private:
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace station
