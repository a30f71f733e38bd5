/*
 * Writes a throwaway cupsd configuration, runs the scheduler as a child process and drives its
 * queues through the CUPS command-line tools. start() does the set-up, and the constructor and
 * restart() both go through it; its result only says whether another try is pointless, while an
 * empty m_failure means success. The queue methods build arguments for runTool(), which aims each
 * tool at serverAddress() and hands back an error text or an empty string. The child process, the
 * port and the temporary folder are shared state, and the last two outlive stop() so that
 * restart() can reuse them.
 */
#include "tests/support/PrivateCupsd.h"

#include "tests/support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>

#include <csignal>

#include <grp.h>
#include <sys/prctl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace station::test {

namespace {

bool writeFile(const QString &path, const QString &text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(text.toUtf8()) >= 0;
}

// Port 0 makes the system pick an unused port. The probe closes on return, so the number is free
// again but not reserved. A failed listen gives 0, which start() turns into a failure.
int freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

// Blocks for up to 200 ms; start() calls it repeatedly while cupsd comes up.
bool portAccepts(int port)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port));
    return socket.waitForConnected(200);
}

} // namespace

// The sbin folders are tried first because an ordinary user's PATH may lack them. Empty when cupsd
// is found nowhere.
QString PrivateCupsd::cupsdProgram()
{
    for (const char *candidate : {"/usr/sbin/cupsd", "/usr/local/sbin/cupsd"})
        if (QFile::exists(QString::fromLatin1(candidate)))
            return QString::fromLatin1(candidate);
    return QStandardPaths::findExecutable(QStringLiteral("cupsd"));
}

PrivateCupsd::PrivateCupsd()
{
    // A port can be taken between the probe and cupsd's bind; try a few.
    for (int attempt = 0; attempt < 3 && !start(); ++attempt) {
    }
}

// True means "do not try again", not "running": a missing program or lp user also returns true,
// with m_failure set. Only a cupsd that started but never accepted on its port returns false,
// which makes the constructor try again with a new port.
bool PrivateCupsd::start(bool samePort)
{
    m_failure.clear();
    const QString program = cupsdProgram();
    if (program.isEmpty()) {
        m_failure = QStringLiteral("cupsd is not installed (scripts/setup installs cups-daemon)");
        return true; // nothing to retry
    }
    if (!m_dir.isValid()) {
        m_failure = QStringLiteral("no temporary folder");
        return true;
    }
    // cupsd refuses to run its jobs as root: it drops to lp, which must reach and write these.
    const passwd *lp = ::getpwnam("lp");
    const group *lpGroup = ::getgrnam("lp");
    if (!lp || !lpGroup) {
        m_failure = QStringLiteral("there is no lp user for cupsd to run jobs as");
        return true;
    }
    // QTemporaryDir creates its folder for the owner alone; without the wider mode lp could not
    // pass through it to the folders inside.
    const QDir root(m_dir.path());
    ::chmod(QFile::encodeName(root.path()).constData(), 0755);
    for (const char *folder :
         {"conf", "conf/ppd", "conf/ssl", "spool", "spool/tmp", "cache", "state", "log"}) {
        const QString path = root.filePath(QString::fromLatin1(folder));
        QDir().mkpath(path);
        ::chmod(QFile::encodeName(path).constData(), 0775);
        // Only conf itself keeps its owner; the comparison is with the whole name, so conf/ppd and
        // conf/ssl do go to lp.
        if (QByteArray(folder) != "conf")
            ::chown(QFile::encodeName(path).constData(), lp->pw_uid, lpGroup->gr_gid);
    }

    // A restart keeps the old number, so addresses already handed out by serverAddress() or
    // pointClientsHere() stay valid.
    if (!samePort)
        m_port = freePort();
    // %6 occurs three times and each takes the log folder; errorLog() reads error_log from there.
    const QString files =
        QStringLiteral("User lp\nGroup lp\nSystemGroup root\n"
                       "ServerRoot %1\nRequestRoot %2\nTempDir %3\nCacheDir %4\nStateDir %5\n"
                       "ErrorLog %6/error_log\nAccessLog %6/access_log\nPageLog %6/page_log\n"
                       "FileDevice No\n")
            .arg(root.filePath("conf"), root.filePath("spool"), root.filePath("spool/tmp"),
                 root.filePath("cache"), root.filePath("state"), root.filePath("log"));
    // No authentication anywhere: only this process's tests can reach 127.0.0.1 on this port.
    const QString config =
        QStringLiteral("LogLevel warn\n"
                       "Listen 127.0.0.1:%1\n"
                       "ServerName 127.0.0.1\n"
                       "WebInterface No\nBrowsing No\nBrowseLocalProtocols none\n"
                       "DefaultShared No\nMaxJobs 0\nPreserveJobHistory No\n"
                       "<Location />\n  Order allow,deny\n  Allow 127.0.0.1\n</Location>\n"
                       "<Location /admin>\n  Order allow,deny\n  Allow 127.0.0.1\n</Location>\n"
                       "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n"
                       "</Policy>\nDefaultPolicy default\n")
            .arg(m_port);
    const QString filesPath = root.filePath("conf/cups-files.conf");
    const QString configPath = root.filePath("conf/cupsd.conf");
    if (m_port == 0 || !writeFile(filesPath, files) || !writeFile(configPath, config)) {
        m_failure = QStringLiteral("could not write the cupsd configuration");
        return true;
    }

    // The death signal set below follows the thread that starts the process, not the whole
    // program: that thread must live as long as the scheduler is needed.
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    // A test program that crashes never reaches the destructor; its scheduler goes with it.
    m_process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    // With -f cupsd stays in the foreground, so this QProcess is the scheduler itself and its
    // process id is the one that pause() and stop() signal.
    m_process->start(program, {QStringLiteral("-f"), QStringLiteral("-c"), configPath,
                               QStringLiteral("-s"), filesPath});
    if (!m_process->waitForStarted(5000)) {
        m_failure = QStringLiteral("cupsd did not start: ") + m_process->errorString();
        m_process.reset();
        return true;
    }
    // An early exit also ends the wait, so the state has to be checked again afterwards.
    const bool ready =
        waitUntil([this] { return m_process->state() != QProcess::Running || portAccepts(m_port); });
    if (ready && m_process->state() == QProcess::Running)
        return true;
    // The last two texts go in with one arg() call, so a "%3" inside cupsd's output is not taken
    // for a placeholder.
    m_failure = QStringLiteral("cupsd did not come up on port %1: %2 %3")
                    .arg(m_port)
                    .arg(QString::fromLocal8Bit(m_process->readAll()), errorLog());
    m_process->kill();
    m_process->waitForFinished(5000);
    m_process.reset();
    return false;
}

// The scheduler has to end before m_dir is destroyed, which deletes the folders it writes to.
PrivateCupsd::~PrivateCupsd()
{
    stop();
}

void PrivateCupsd::stop()
{
    if (!m_process)
        return;
    // A process halted by SIGSTOP does not act on SIGTERM until it continues; without this a
    // paused scheduler would use up the whole five seconds and then be killed.
    resume();
    m_process->terminate();
    if (!m_process->waitForFinished(5000)) {
        m_process->kill();
        m_process->waitForFinished(5000);
    }
    m_process.reset();
}

bool PrivateCupsd::restart()
{
    stop();
    // start() also returns true for failures not worth retrying, hence the second test.
    return start(true) && m_failure.isEmpty();
}

QString PrivateCupsd::serverAddress() const
{
    return QStringLiteral("127.0.0.1:%1").arg(m_port);
}

void PrivateCupsd::pointClientsHere() const
{
    qputenv("CUPS_SERVER", serverAddress().toLatin1());
    // No client.conf of the machine or the user may add encryption or another server.
    qputenv("CUPS_ENCRYPTION", "Never");
}

QString PrivateCupsd::runAdmin(const QStringList &arguments) const
{
    return runTool(QStringLiteral("lpadmin"), arguments);
}

// Stderr is merged into the output, so the returned text carries the tool's own complaint. A tool
// that cannot be started also lands in the "did not finish" branch, with the reason from
// errorString().
QString PrivateCupsd::runTool(const QString &program, const QStringList &arguments) const
{
    QProcess admin;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("CUPS_SERVER"), serverAddress());
    admin.setProcessEnvironment(environment);
    admin.setProcessChannelMode(QProcess::MergedChannels);
    admin.start(program, QStringList{QStringLiteral("-h"), serverAddress()} + arguments);
    if (!admin.waitForFinished(15000))
        return program + QStringLiteral(" did not finish: ") + admin.errorString();
    if (admin.exitStatus() != QProcess::NormalExit || admin.exitCode() != 0)
        return program + QStringLiteral(" failed: ") + QString::fromLocal8Bit(admin.readAll());
    return {};
}

QString PrivateCupsd::setAcceptingJobs(const QString &name, bool accepting) const
{
    return runTool(accepting ? QStringLiteral("cupsaccept") : QStringLiteral("cupsreject"), {name});
}

QString PrivateCupsd::setPrinting(const QString &name, bool printing) const
{
    return runTool(printing ? QStringLiteral("cupsenable") : QStringLiteral("cupsdisable"), {name});
}

// An empty list can mean no jobs, but also an lpstat that timed out or crashed. Only standard
// output is split, so error messages are not counted as jobs; "a\nb\n" gives two entries.
QStringList PrivateCupsd::heldJobs(const QString &name) const
{
    QProcess lpstat;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("CUPS_SERVER"), serverAddress());
    lpstat.setProcessEnvironment(environment);
    lpstat.start(QStringLiteral("lpstat"),
                 {QStringLiteral("-h"), serverAddress(), QStringLiteral("-o"), name});
    if (!lpstat.waitForFinished(15000) || lpstat.exitStatus() != QProcess::NormalExit)
        return {};
    return QString::fromLocal8Bit(lpstat.readAllStandardOutput())
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void PrivateCupsd::pause() const
{
    if (m_process)
        ::kill(static_cast<pid_t>(m_process->processId()), SIGSTOP);
}

void PrivateCupsd::resume() const
{
    if (m_process)
        ::kill(static_cast<pid_t>(m_process->processId()), SIGCONT);
}

QString PrivateCupsd::addRawQueue(const QString &name, int printerPort) const
{
    // lpadmin refuses device options here; the socket backend's SNMP look-up then asks the
    // printer's address, which is loopback, and finds nothing.
    const QString device = QStringLiteral("socket://127.0.0.1:%1").arg(printerPort);
    // The place of -E matters: after -p it enables the queue and lets it accept jobs, before it
    // would ask for encryption. The raw model passes job data on unfiltered.
    return runAdmin({QStringLiteral("-p"), name, QStringLiteral("-E"), QStringLiteral("-v"), device,
                     QStringLiteral("-m"), QStringLiteral("raw")});
}

QString PrivateCupsd::removeQueue(const QString &name) const
{
    return runAdmin({QStringLiteral("-x"), name});
}

// Empty when the log cannot be opened, for instance before cupsd has created it.
QString PrivateCupsd::errorLog() const
{
    QFile log(QDir(m_dir.path()).filePath(QStringLiteral("log/error_log")));
    if (!log.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(log.readAll());
}

} // namespace station::test
