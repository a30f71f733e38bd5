#pragma once

// Helpers shared by the test programs.

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QString>
#include <QTemporaryDir>
#include <QThread>
#include <QtGlobal>

namespace station::test {

// The store key of the test stores' host link: fixed bytes, so that no test pays for a
// derivation it does not look at; the other is a key of another store.
inline QByteArray testStoreKey()
{
    return QByteArray(32, 'k');
}
inline QByteArray otherStoreKey()
{
    return QByteArray(32, 'o');
}

// How long a wait for a state runs before it gives up. A state that comes, comes long before on
// any machine; the bound is there so that one that never comes fails the test rather than hangs
// it, and not so short that a loaded machine's slowness fails it.
inline constexpr std::chrono::milliseconds kStateWaitLimit = std::chrono::seconds(60);

// Runs the event loop until pred() holds or the time is up; returns pred().
inline bool waitUntil(const std::function<bool()> &pred,
                      std::chrono::milliseconds timeout = kStateWaitLimit)
{
    QDeadlineTimer deadline(timeout);
    while (!pred()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

// Runs what the event loop holds now: posted events, timers already due, deletions handed over,
// and what they post in turn, a few rounds deep. Waits for nothing.
inline void runPendingEvents()
{
    for (int round = 0; round < 8; ++round) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// The folder where tests leave pictures and other output for a person to look at.
inline QString testOutputDir()
{
    QString dir = qEnvironmentVariable(
        "STATION_TEST_OUTPUT", QDir::temp().filePath(QStringLiteral("station-test-output")));
    QDir().mkpath(dir);
    return dir;
}

// Every message logged while it lives, kept instead of printed.
class LoggedLines
{
public:
    LoggedLines() : m_previous(qInstallMessageHandler(&LoggedLines::keep)) { s_lines.clear(); }
    ~LoggedLines() { qInstallMessageHandler(m_previous); }
    LoggedLines(const LoggedLines &) = delete;
    LoggedLines &operator=(const LoggedLines &) = delete;

    const std::vector<QString> &lines() const { return s_lines; }
    // How many lines start with the text.
    long count(const QString &start) const
    {
        return std::count_if(s_lines.begin(), s_lines.end(),
                             [&](const QString &line) { return line.startsWith(start); });
    }

private:
    static void keep(QtMsgType, const QMessageLogContext &, const QString &message)
    {
        s_lines.push_back(message);
    }
    static inline std::vector<QString> s_lines;
    QtMessageHandler m_previous;
};

} // namespace station::test
