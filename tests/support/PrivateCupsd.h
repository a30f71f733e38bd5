#pragma once

// A CUPS scheduler of the test's own: `cupsd -f` with its configuration, spool, cache, state and
// log folders in a temporary folder, listening on a free port of 127.0.0.1 only, stopped by its
// process id when the fixture ends. Clients reach it through CUPS_SERVER; the machine's own CUPS
// is never asked.

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace station::test {

class PrivateCupsd
{
public:
    // Starts the scheduler and waits until its port accepts; failure() says why when it did not.
    PrivateCupsd();
    ~PrivateCupsd();
    PrivateCupsd(const PrivateCupsd &) = delete;
    PrivateCupsd &operator=(const PrivateCupsd &) = delete;

    bool isRunning() const { return m_failure.isEmpty(); }
    const QString &failure() const { return m_failure; }
    int port() const { return m_port; }
    // "127.0.0.1:PORT", the form CUPS_SERVER takes.
    QString serverAddress() const;
    // Every libcups call of this process, on any thread, goes to this scheduler. Call it before
    // the first libcups call: libcups reads the variable once per thread.
    void pointClientsHere() const;

    // A raw queue whose device is a socket to a printer on 127.0.0.1; empty on success, else
    // lpadmin's output.
    QString addRawQueue(const QString &name, int printerPort) const;
    QString removeQueue(const QString &name) const;
    // The queue refuses new jobs (cupsreject) or takes them again (cupsaccept); empty on success.
    QString setAcceptingJobs(const QString &name, bool accepting) const;
    // The queue is stopped (cupsdisable): it still takes jobs and holds them until it is
    // started again (cupsenable); empty on success.
    QString setPrinting(const QString &name, bool printing) const;
    // The jobs the queue holds, not yet printed, as lpstat lists them: one line each.
    QStringList heldJobs(const QString &name) const;

    // Ends the scheduler: its port refuses connections until restart() starts it again on the
    // same port, with the queues it had; false when it did not come up (failure() says why).
    void stop();
    bool restart();

    // SIGSTOP: the port still accepts connections, but nothing is ever answered. SIGCONT goes
    // on where it stopped.
    void pause() const;
    void resume() const;
    // The scheduler's error log, for a failing test's message.
    QString errorLog() const;

    static QString cupsdProgram();

private:
    QString runAdmin(const QStringList &arguments) const;
    QString runTool(const QString &program, const QStringList &arguments) const;
    bool start(bool samePort = false);

    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
    int m_port = 0;
    QString m_failure;
};

} // namespace station::test
