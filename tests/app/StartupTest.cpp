// Start-up: the update hand-over switches, the updater launch, the data folder's lock and the
// failure dialog.

#include "station/session/DeviceSessionStore.h"
#include "station/app/StationMain.h"
#include "station/app/UpdateLaunch.h"
#include "station/core/DatabaseProviders.h"
#include "station/core/Errors.h"
#include "station/platform/AppPaths.h"
#include "station/platform/DataProtection.h"
#include "station/platform/PreferencesStore.h"
#include "station/platform/ProcessLauncher.h"
#include "station/printing/TcpTransport.h"
#include "tests/support/FakeEscPosPrinter.h"
#include "tests/support/ReservedPort.h"
#include "tests/support/TaskSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLockFile>
#include <QMessageBox>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QTranslator>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

using namespace station;

namespace {

// Creates the missing parent folders first, since QFile makes no folders, then replaces whatever
// the file held. The ASSERT ends only this helper: after a failed open the test is marked failed
// but its body carries on.
void touch(const QString &path, const QByteArray &content = {})
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
}

// An updater that writes the folder it was started in, so the test sees its working directory.
void writeUpdater(const QString &exeDir, const QString &reportPath)
{
    // A shell script under the updater's .exe name. The report path stands in single quotes, so it
    // may hold blanks but no single quote.
    const QString path = QDir(exeDir).filePath(QStringLiteral("updater/updater.exe"));
    touch(path, "#!/bin/sh\npwd > '" + reportPath.toUtf8() + "'\n");
    // The launcher runs the file directly, so without the execute bit the start would fail.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Replaces the one virtual call that would start a process, so a test sees what would have been
// launched while nothing runs. The answer comes from succeed, which a test sets before the call.
class RecordingLauncher : public ProcessLauncher
{
public:
    bool startDetached(const QString &program, const QStringList &arguments, const QString &workingDirectory) override
    {
        // Counted before the answer is given, so a start that is told to fail counts as well.
        ++starts;
        lastProgram = program;
        lastArguments = arguments;
        lastWorkingDirectory = workingDirectory;
        return succeed;
    }
    int starts = 0;
    bool succeed = true;
    QString lastProgram;
    QStringList lastArguments;
    QString lastWorkingDirectory;
};

} // namespace

TEST(UpdateSwitches, SkipConditionsAndMarker)
{
    // One start-up situation: what the environment, the arguments and the marker file say, and
    // whether the updater should then be launched.
    struct Row
    {
        const char *name;
        // nullopt stands for a variable that is not set, which differs from one set to an empty
        // text. The value goes in as a parameter, so this process's own environment stays
        // untouched.
        std::optional<QByteArray> env;
        QStringList args;
        bool marker;
        bool expectLaunch;
    };
    // Switches match as whole values: "1" skips, while "true", " 1 " and an empty value still
    // launch. Likewise the argument "main" skips but "--main" does not. The last rows combine two
    // switches, to show that the marker is used up even when another switch already decides.
    const std::vector<Row> rows = {
        {"nothing asks to skip", std::nullopt, {"station"}, false, true},
        {"VAVARE_SKIP_UPDATE=1", QByteArray("1"), {"station"}, false, false},
        {"VAVARE_SKIP_UPDATE=true", QByteArray("true"), {"station"}, false, true},
        {"VAVARE_SKIP_UPDATE with blanks", QByteArray(" 1 "), {"station"}, false, true},
        {"VAVARE_SKIP_UPDATE empty", QByteArray(""), {"station"}, false, true},
        {"argument main", std::nullopt, {"station", "main"}, false, false},
        {"argument --skip-update", std::nullopt, {"station", "--skip-update"}, false, false},
        {"argument that only contains main", std::nullopt, {"station", "--main"}, false, true},
        {"marker file", std::nullopt, {"station"}, true, false},
        {"marker and --skip-update", std::nullopt, {"station", "--skip-update"}, true, false},
        {"marker and VAVARE_SKIP_UPDATE=1", QByteArray("1"), {"station"}, true, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // A new folder for each row, so a marker or updater from one row can't influence the next.
        QTemporaryDir dir;
        const QString marker = dir.filePath(QLatin1String(kSkipUpdateMarker));
        // The updater is present in every row, so a refused hand-over can only come from the
        // switches, not from a missing program.
        touch(dir.filePath(QStringLiteral("updater/updater.exe")));
        if (row.marker)
            touch(marker);
        RecordingLauncher launcher;
        const bool handedOver = checkForUpdate({dir.path(), row.args, row.env}, launcher);
        EXPECT_EQ(handedOver, row.expectLaunch);
        // Checked beside the returned value: a launch that reports false, or a true without a
        // launch, would fail here.
        EXPECT_EQ(launcher.starts, row.expectLaunch ? 1 : 0);
        // Whichever switch asked for the skip, the marker is gone afterwards.
        EXPECT_FALSE(QFile::exists(marker));
        if (row.expectLaunch) {
            EXPECT_EQ(launcher.lastProgram, dir.filePath(QStringLiteral("updater/updater.exe")));
            EXPECT_TRUE(launcher.lastArguments.isEmpty());
            // The working directory is the updater's own folder, not the station's, one level
            // above it.
            EXPECT_EQ(launcher.lastWorkingDirectory, dir.filePath(QStringLiteral("updater")));
        }
    }
}

TEST(UpdateSwitches, MarkerSuppressesExactlyOneHandOver)
{
    QTemporaryDir dir;
    touch(dir.filePath(QStringLiteral("updater/updater.exe")));
    touch(dir.filePath(QLatin1String(kSkipUpdateMarker)));
    RecordingLauncher launcher;
    // Both calls get the same input. The first finds the marker, deletes it and returns false; the
    // second finds none and launches, which leaves the count at 1.
    EXPECT_FALSE(checkForUpdate({dir.path(), {"station"}, std::nullopt}, launcher));
    EXPECT_TRUE(checkForUpdate({dir.path(), {"station"}, std::nullopt}, launcher));
    EXPECT_EQ(launcher.starts, 1);
}

TEST(UpdateSwitches, NoUpdaterStartsNormally)
{
    QTemporaryDir dir;
    RecordingLauncher launcher;
    // Without an updater the answer is false, the same as for a skip, so the caller goes on with
    // its normal start.
    EXPECT_FALSE(checkForUpdate({dir.path(), {"station"}, std::nullopt}, launcher));
    // A folder named like the updater is not a program.
    QDir().mkpath(dir.filePath(QStringLiteral("updater/updater.exe")));
    EXPECT_FALSE(checkForUpdate({dir.path(), {"station"}, std::nullopt}, launcher));
    EXPECT_EQ(launcher.starts, 0);
}

TEST(UpdateSwitches, UpdaterThatCannotStartIsAFailure)
{
    QTemporaryDir dir;
    touch(dir.filePath(QStringLiteral("updater/updater.exe")));
    RecordingLauncher launcher;
    // The updater exists and no switch is set, so the launch is attempted and refused. That has to
    // come out as an exception: a plain false would read as "start normally".
    launcher.succeed = false;
    EXPECT_THROW(checkForUpdate({dir.path(), {"station"}, std::nullopt}, launcher), AppException);
}

TEST(UpdateSwitches, RealUpdaterRunsInItsOwnFolder)
{
    QTemporaryDir dir;
    const QString report = dir.filePath(QStringLiteral("started-in.txt"));
    writeUpdater(dir.path(), report);
    // The real launcher this time, so the script is truly run as a separate process.
    ProcessLauncher launcher;
    ASSERT_TRUE(checkForUpdate({dir.path(), {"station"}, std::nullopt}, launcher));
    // The updater runs detached, so the test can only poll for its report. It waits for content
    // rather than existence, because the shell creates the file before pwd has written to it.
    ASSERT_TRUE(test::waitUntil([&] { return QFile(report).size() > 0; }));
    QFile f(report);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // pwd ends its output with a newline, hence the trim. Both sides are made canonical because
    // the temporary folder may be reached through a link, which would give two spellings of one
    // folder.
    EXPECT_EQ(QDir(QString::fromUtf8(f.readAll().trimmed())).canonicalPath(),
              QDir(dir.filePath(QStringLiteral("updater"))).canonicalPath());
}

// The station program itself, copied beside an updater: it hands over and ends with 0 before
// it prepares a window or opens anything.
TEST(StationProgram, HandsOverToTheUpdaterAndEndsAtOnce)
{
    QTemporaryDir dir;
    const QString program = dir.filePath(QStringLiteral("vavare_station"));
    // The program has to lie in the same folder as the updater to find it, so the built binary is
    // copied rather than run from the build tree.
    ASSERT_TRUE(QFile::copy(QStringLiteral(STATION_BINARY_DIR "/station/app/vavare_station"), program));
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString report = dir.filePath(QStringLiteral("started-in.txt"));
    writeUpdater(dir.path(), report);

    QProcess station;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The child inherits the environment of the test run. A VAVARE_SKIP_UPDATE=1 set there would
    // suppress the hand-over this test is about.
    env.remove(QStringLiteral("VAVARE_SKIP_UPDATE"));
    // Points the child at a data folder that does not exist yet, so its absence at the end proves
    // that nothing was opened.
    env.insert(QStringLiteral("VAVARE_DATA_DIR"), dir.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("VAVARE_CONFIG_DIR"), dir.filePath(QStringLiteral("config")));
    // Lets the program run on a machine without a display, should it get as far as a window.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    station.setProcessEnvironment(env);
    station.start(program, {});
    // The station has to end by itself within 20 seconds. One that went on to its window would run
    // into this limit.
    ASSERT_TRUE(station.waitForFinished(20000));
    // The exit code has a meaning only after a normal exit, so a crash is ruled out first.
    EXPECT_EQ(station.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(station.exitCode(), 0);
    // The updater outlives the station that launched it, so its report may arrive after the
    // station has ended.
    ASSERT_TRUE(test::waitUntil([&] { return QFile(report).size() > 0; }));
    // Nothing was opened: no lock, no database folder.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("data"))));
}

namespace {

// Answers the start-up failure dialog once it shows and keeps its text.
struct FailureDialogWatch
{
    // Stays empty when no matching dialog was seen, so a test that looks for words in it then
    // fails.
    QString text;
    QTimer timer;
    FailureDialogWatch()
    {
        // The dialog holds up runStation, so the test body can't answer it. This timer fires from
        // the event loop that runs the dialog, which is why a watch has to exist before runStation
        // is called.
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                auto *box = qobject_cast<QMessageBox *>(w);
                // Matched by object name, so no other message box gets answered, and only once
                // visible.
                if (box && box->objectName() == QStringLiteral("startupFailureDialog") && box->isVisible()) {
                    // Copied before the click, because the click closes the box and its text may
                    // go with it.
                    text = box->informativeText();
                    // Pressing OK ends the dialog, which lets runStation return its exit code to
                    // the test.
                    box->button(QMessageBox::Ok)->click();
                    timer.stop();
                }
            }
        });
        timer.start();
    }
};

// Gives each test its own data and config folders and a start that skips the updater, so
// runStation can be called inside the test process. gtest builds a new fixture object per test, so
// m_dir is fresh each time.
class StartupFailure : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Without this, runStation would look for an updater to hand over to before reaching the
        // failure under test.
        qputenv("VAVARE_SKIP_UPDATE", "1");
        // Has to come before runStation or anything else that asks for the station's folders, or
        // they would resolve outside the temporary folder.
        AppPaths::overrideDirs(m_dir.filePath(QStringLiteral("data")), m_dir.filePath(QStringLiteral("config")));
    }
    void TearDown() override
    {
        // The override and the variable belong to the whole process, so they are undone here to
        // keep them from later tests in the same run.
        AppPaths::clearOverride();
        qunsetenv("VAVARE_SKIP_UPDATE");
    }
    QTemporaryDir m_dir;
};

} // namespace

TEST_F(StartupFailure, UnreadableDatabaseIsShownAndExitsNonZero)
{
    // A posDB that is not a database.
    touch(m_dir.filePath(QStringLiteral("data/PosDB/posDB.db")), QByteArray(4096, 'x'));
    FailureDialogWatch watch;
    ProcessLauncher launcher;
    // Called in this process rather than as a child, so the watch can reach the dialog's widgets
    // and the test gets the exit code as a return value.
    const int code = runStation(*qApp, launcher);
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(watch.text.contains(QStringLiteral("posDB.db"))) << watch.text.toStdString();
    EXPECT_TRUE(watch.text.contains(QStringLiteral("文件已损坏或不是数据库")))
        << watch.text.toStdString();
    // The cashier reads what is wrong with the file, not the name of an exception class.
    EXPECT_FALSE(watch.text.contains(QStringLiteral("SqliteException")))
        << watch.text.toStdString();
    // The lock went with the failed start, so a corrected start can take it.
    QLockFile again(m_dir.filePath(QStringLiteral("data/station.lock")));
    // A wait of 0 makes one attempt and returns, so a lock still held shows as a failure instead
    // of a delay.
    EXPECT_TRUE(again.tryLock(0));
}

// The station program on a database file that this user may not read: the failure says, in
// Chinese, that it is a matter of the file's permissions and what to do. Root reads any file, so
// as root the program runs without the powers that pass over permissions.
TEST(StationProgram, ADatabaseFileItMayNotReadIsToldAsAMatterOfPermissions)
{
    QTemporaryDir dir;
    AppPaths::overrideDirs(dir.filePath(QStringLiteral("data")),
                           dir.filePath(QStringLiteral("config")));
    // Lets the station's own code create a valid database and closes it again. The file's content
    // is then in order, and the permissions set below are the only thing left to fail on.
    closePosDatabase(*openDatabases(VavAreDatabaseRole::client));
    AppPaths::clearOverride();
    const QString path = dir.filePath(QStringLiteral("data/PosDB/posDB.db"));
    // Taking away all permission bits stops even the owner from opening the file, unless the
    // process has the powers to pass over them.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0), 0);

    QProcess station;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VAVARE_SKIP_UPDATE"), QStringLiteral("1"));
    env.insert(QStringLiteral("VAVARE_DATA_DIR"), dir.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("VAVARE_CONFIG_DIR"), dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    station.setProcessEnvironment(env);
    const QString program = QStringLiteral(STATION_BINARY_DIR "/station/app/vavare_station");
    // Root passes over file modes through the two dac capabilities. Removing them from the
    // bounding set before the program is executed keeps it from getting them back, so mode 0
    // counts for it too.
    if (::geteuid() == 0)
        station.start(QStringLiteral("setpriv"),
                      {QStringLiteral("--bounding-set=-dac_override,-dac_read_search"), program});
    else
        station.start(program, {});
    // Catches a program that can't be started at all, such as a missing setpriv, before the wait
    // for its output.
    ASSERT_TRUE(station.waitForStarted(5000));
    // The failure is logged as it is shown; the dialog then waits for the cashier.
    QByteArray err;
    // Each round takes what has arrived on standard error and adds it to err, so text that comes
    // in pieces is still found. It also stops when the station has ended, instead of using up the
    // whole wait.
    const bool told = test::waitUntil(
        [&] {
            err += station.readAllStandardError();
            return err.contains("start-up failed:") || station.state() == QProcess::NotRunning;
        });
    // Nobody presses OK in the child, so it would stay at its dialog. It is ended before the
    // assertions, so that a failing one doesn't leave it running.
    station.kill();
    station.waitForFinished(5000);
    ASSERT_TRUE(told && err.contains("start-up failed:")) << err.toStdString();
    const QString log = QString::fromUtf8(err);
    // Cuts out the one line of the failure: from "a\nstart-up failed: b\nc" remains "start-up
    // failed: b". The checks below then can't be met, or broken, by other log lines.
    const QString line =
        log.mid(log.indexOf(QStringLiteral("start-up failed:"))).section(u'\n', 0, 0);
    EXPECT_TRUE(line.contains(path)) << line.toStdString();
    EXPECT_TRUE(line.contains(QStringLiteral("文件权限不足"))) << line.toStdString();
    EXPECT_TRUE(line.contains(QStringLiteral("可读写后重新启动"))) << line.toStdString();
    EXPECT_FALSE(line.contains(QStringLiteral("SqliteException"))) << line.toStdString();
    // SQLite's own words go to the log beside it.
    EXPECT_TRUE(log.contains(QStringLiteral("[database] ") + path)) << log.toStdString();
}

TEST_F(StartupFailure, UnreadablePreferencesAreShownAndExitNonZero)
{
    // An array that is never closed, so it can't be parsed as JSON.
    touch(m_dir.filePath(QStringLiteral("config/preferences.json")), "[1, 2");
    FailureDialogWatch watch;
    ProcessLauncher launcher;
    EXPECT_EQ(runStation(*qApp, launcher), 1);
    EXPECT_TRUE(watch.text.contains(QStringLiteral("preferences"))) << watch.text.toStdString();
}

TEST_F(StartupFailure, SecondStationOnTheSameDataFolderIsRefused)
{
    // QLockFile creates the lock file but not its folder, so the folder has to be there first.
    QDir().mkpath(m_dir.filePath(QStringLiteral("data")));
    QLockFile held(m_dir.filePath(QStringLiteral("data/station.lock")));
    // The lock stays with this object until the test ends, and so plays the part of the first
    // station during runStation.
    ASSERT_TRUE(held.tryLock(0));
    FailureDialogWatch watch;
    ProcessLauncher launcher;
    EXPECT_EQ(runStation(*qApp, launcher), 1);
    EXPECT_TRUE(watch.text.contains(QStringLiteral("另一个收银站"))) << watch.text.toStdString();
    // Nothing was opened behind the lock.
    EXPECT_FALSE(QFileInfo::exists(m_dir.filePath(QStringLiteral("data/PosDB"))));
}

namespace {

QString keyFileIn(const QTemporaryDir &dir)
{
    return dir.filePath(QStringLiteral("config/") + QString::fromLatin1(DataProtection::kKeyFileName));
}

// Gives the permission bits alone: a regular file's 0100600 becomes 0600. If stat fails, the test
// is marked failed and the zeroed structure gives 0, which matches none of the modes expected
// here.
mode_t modeOf(const QString &path)
{
    struct stat st{};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st.st_mode & 0777;
}

} // namespace

TEST_F(StartupFailure, AnOpenKeyFileOfThisUserIsTightenedAtStart)
{
    const QString key = keyFileIn(m_dir);
    // Sealing creates the key file. The sealed text is kept to show at the end that the key is
    // still the same one.
    const QString sealed = DataProtection(key).seal(QStringLiteral("secret"));
    // 0640 lets the group read the key, which the start has to take back.
    ASSERT_EQ(::chmod(QFile::encodeName(key).constData(), 0640), 0);
    // A start that stops at the database afterwards has already tightened the key.
    touch(m_dir.filePath(QStringLiteral("data/PosDB/posDB.db")), QByteArray(4096, 'x'));
    FailureDialogWatch watch;
    ProcessLauncher launcher;
    EXPECT_EQ(runStation(*qApp, launcher), 1);
    EXPECT_TRUE(watch.text.contains(QStringLiteral("posDB.db"))) << watch.text.toStdString();
    EXPECT_EQ(modeOf(key), 0600u);
    // A new object reads the key from disk again. If the start had replaced the key instead of
    // changing its mode, the old text could no longer be unsealed.
    EXPECT_EQ(DataProtection(key).unseal(sealed), QStringLiteral("secret"));
}

TEST_F(StartupFailure, AnOpenConfigurationFolderAndItsFilesAreMadePrivateAtStart)
{
    // Left open by an earlier version or a careless copy: any local user could replace the key.
    const QString config = m_dir.filePath(QStringLiteral("config"));
    ASSERT_TRUE(QDir().mkpath(config));
    const QString key = keyFileIn(m_dir);
    const QString sealed = DataProtection(key).seal(QStringLiteral("secret"));
    // Both files hold an empty but valid JSON object, so the start isn't stopped by their content
    // before it reaches the database.
    touch(config + QStringLiteral("/preferences.json"), "{}");
    touch(config + QStringLiteral("/cloud.json"), "{}");
    // Modes are set by chmod after creation, because the umask would otherwise take bits away from
    // them.
    ASSERT_EQ(::chmod(QFile::encodeName(config).constData(), 0777), 0);
    for (const char *file : {"preferences.json", "cloud.json"})
        ASSERT_EQ(::chmod(QFile::encodeName(config + u'/' + QLatin1String(file)).constData(), 0666),
                  0);
    ASSERT_EQ(::chmod(QFile::encodeName(key).constData(), 0644), 0);
    // A start that stops at the database afterwards has already made them private.
    touch(m_dir.filePath(QStringLiteral("data/PosDB/posDB.db")), QByteArray(4096, 'x'));
    FailureDialogWatch watch;
    ProcessLauncher launcher;
    EXPECT_EQ(runStation(*qApp, launcher), 1);
    EXPECT_TRUE(watch.text.contains(QStringLiteral("posDB.db"))) << watch.text.toStdString();
    // The folder keeps its execute bit, 0700 against 0600 for the files, since without it the
    // owner couldn't reach what is inside.
    EXPECT_EQ(modeOf(config), 0700u);
    for (const QString &file : {config + QStringLiteral("/preferences.json"),
                                config + QStringLiteral("/cloud.json"), key})
        EXPECT_EQ(modeOf(file), 0600u) << file.toStdString();
    EXPECT_EQ(DataProtection(key).unseal(sealed), QStringLiteral("secret"));

    // What the station writes there later is this user's only as well.
    auto prefs = FilePreferencesStore::load(config + QStringLiteral("/preferences.json"));
    // Saving must not bring back wider rights: a file newly written under a common umask of 022
    // would end up as 0644.
    ASSERT_TRUE(
        prefs->setString(QStringLiteral("vavare.last_merchant_login.v1"), QStringLiteral("boss")));
    EXPECT_EQ(modeOf(config + QStringLiteral("/preferences.json")), 0600u);
}

TEST_F(StartupFailure, ADatabaseJournalThatIsALinkStopsTheStartAndIsNamed)
{
    // The link's target lies outside the data folder, so anything written through the link would
    // show up there.
    QTemporaryDir elsewhere;
    // The two side files SQLite may keep beside a database, for write-ahead logging and for
    // rollback. Each has to be refused by itself.
    for (const char *suffix : {"-wal", "-journal"}) {
        SCOPED_TRACE(suffix);
        const QString journal =
            m_dir.filePath(QStringLiteral("data/PosDB/posDB.db") + QLatin1String(suffix));
        QDir().mkpath(QFileInfo(journal).path());
        const QString target =
            elsewhere.filePath(QStringLiteral("planted") + QLatin1String(suffix));
        // The target has to exist and be empty, so that the size of 0 checked below tells whether
        // anything was written to it.
        touch(target);
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(),
                            QFile::encodeName(journal).constData()),
                  0);
        // A new watch for each pass, because the timer of the last one stopped once it had
        // answered its dialog.
        FailureDialogWatch watch;
        ProcessLauncher launcher;
        EXPECT_EQ(runStation(*qApp, launcher), 1);
        EXPECT_TRUE(watch.text.contains(journal)) << watch.text.toStdString();
        EXPECT_TRUE(watch.text.contains(QStringLiteral("是一个链接"))) << watch.text.toStdString();
        EXPECT_FALSE(watch.text.contains(QStringLiteral("SqliteException")))
            << watch.text.toStdString();
        EXPECT_EQ(QFile(target).size(), 0) << "nothing was written through the link";
        // Removes the link itself, not its target. If the -wal link stayed, the -journal pass
        // could be refused for the wrong file.
        ASSERT_TRUE(QFile::remove(journal));
    }
}

TEST_F(StartupFailure, AnotherUsersKeyFileStopsTheStartAndIsNamed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "handing the key file to another user needs root";
    const QString key = keyFileIn(m_dir);
    DataProtection(key).seal(QStringLiteral("secret"));
    // The mode stays as it was and only the owner changes, so the refusal has to come from the
    // ownership.
    ASSERT_EQ(::chown(QFile::encodeName(key).constData(), 65534, 65534), 0);
    FailureDialogWatch watch;
    ProcessLauncher launcher;
    EXPECT_EQ(runStation(*qApp, launcher), 1);
    EXPECT_TRUE(watch.text.contains(key)) << watch.text.toStdString();
    EXPECT_TRUE(watch.text.contains(QStringLiteral("其他用户"))) << watch.text.toStdString();
    // The key is checked before the database is opened, so a refused start leaves no database
    // folder behind.
    EXPECT_FALSE(QFileInfo::exists(m_dir.filePath(QStringLiteral("data/PosDB")))) << "the start went on";
}

TEST(QtTexts, SocketFailuresReadInChinese)
{
    // The test owns the translator, and the translation lasts only as long as this object does.
    std::unique_ptr<QTranslator> translator = loadQtTranslations(*qApp);
    ASSERT_NE(translator, nullptr);
    const test::ReservedPort closed;
    // The same closed port serves both connection attempts, so the two error texts can differ only
    // through the translator.
    const auto closedPort = static_cast<quint16>(closed.port());
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, closedPort);
    EXPECT_FALSE(socket.waitForConnected(2000));
    const QString text = socket.errorString();
    EXPECT_NE(text, QStringLiteral("Connection refused"));
    // One character in the range U+4E00 to U+9FFF, the main block of Chinese characters, is
    // enough. The exact wording belongs to Qt's translation and is not pinned here.
    EXPECT_TRUE(std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF; }))
        << text.toStdString();
    // So does a kitchen printer that never takes the connection, told by our own bound.
    {
        test::FakeEscPosPrinter neverAccepting(test::FakeEscPosPrinter::Mode::neverAccept);
        // The printer never takes the connection, so the 300 ms given here decide when the attempt
        // ends.
        TcpTransport printer(QStringLiteral("127.0.0.1"), neverAccepting.port(),
                             std::chrono::milliseconds(300));
        const std::optional<std::string> failure =
            test::failureTextOf(printer.sendToNetworkPrinter("x"));
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(QString::fromStdString(*failure),
                  QStringLiteral("连接打印机 127.0.0.1:%1 失败：套接字操作超时")
                      .arg(neverAccepting.port()));
    }
    // Without it, Qt speaks English again: nothing else depends on the translator being there.
    translator.reset();
    // A new socket, because an error text is made when the failure occurs and the first socket
    // would still hold the translated one.
    QTcpSocket again;
    again.connectToHost(QHostAddress::LocalHost, closedPort);
    EXPECT_FALSE(again.waitForConnected(2000));
    EXPECT_EQ(again.errorString(), QStringLiteral("Connection refused"));
}

namespace {

// Keeps the station's warnings while it runs, and passes them on.
struct WarningLog
{
    // Static because Qt takes a plain function as its message handler, which can't carry an
    // object. So only one WarningLog may exist at a time.
    static inline QStringList lines;
    static inline QtMessageHandler previous = nullptr;
    WarningLog()
    {
        // The list outlives each object, so lines from an earlier log are dropped first.
        lines.clear();
        previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &text) {
            if (type == QtWarningMsg)
                lines.append(text);
            // Passing every message on keeps the normal output of the test run, including the
            // types that are not recorded.
            if (previous)
                previous(type, context, text);
        });
    }
    ~WarningLog() { qInstallMessageHandler(previous); }
};

} // namespace

// The host database's journal is a link: the station starts as the store's host, is refused its
// host database, and says so on the host start screen and in the log, in the words of the
// refusal of its own database, instead of showing a floor whose host never listens.
TEST_F(StartupFailure, AHostDatabaseJournalThatIsALinkIsToldOnTheHostStartScreen)
{
    {
        // Stores a signed-in session in the station's own database, as an earlier run would have
        // left it. The inner block lets go of the repository and the database before runStation
        // opens the same files.
        PosDatabasePtr database = openDatabases(VavAreDatabaseRole::client);
        PosRepository repository(database);
        DeviceSession session;
        session.merchant = MerchantAccount{"880001", "示例川菜馆", "demo@vavare.local", "demo1234", "tok-a", "tok-r"};
        session.store = StoreRef{"880001", "示例川菜馆", "880001"};
        // This role makes the station start a host of its own, and so reach for the host database.
        session.role = NodeRole::host;
        QTcpServer probe;
        // Port 0 lets the system pick a free port. The probe closes at the end of the block, which
        // frees that port for the host address stored in the session.
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        session.hostBaseUrl = QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort());
        session.lastSyncedAt = DateTime::fromMillisecondsSinceEpoch(1700000000000, true);
        persistSession(repository, session);
        closePosDatabase(*database);
    }
    QTemporaryDir elsewhere;
    const QString target = elsewhere.filePath(QStringLiteral("planted-wal"));
    touch(target);
    // The host's database has its own folder under data/host. The station's own database in
    // data/PosDB stays intact, so the start gets as far as the window.
    const QString journal = m_dir.filePath(QStringLiteral("data/host/PosDB/posDB.db-wal"));
    QDir().mkpath(QFileInfo(journal).path());
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(journal).constData()), 0);

    // Installed before the start, because the warning is written while runStation runs.
    WarningLog log;
    QString shown;
    bool visible = false;
    QTimer look;
    look.setInterval(20);
    // Runs from the station's own event loop, as the test body is held up in runStation. It looks
    // again every 20 ms until the label is both visible and filled.
    QObject::connect(&look, &QTimer::timeout, [&] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (w->objectName() != QStringLiteral("stationWindow"))
                continue;
            auto *error = w->findChild<QLabel *>(QStringLiteral("hostStartError"));
            if (error && error->isVisible() && !error->text().isEmpty()) {
                shown = error->text();
                visible = true;
                look.stop();
                // Ends the event loop with 0, so runStation returns and the checks below can run.
                qApp->exit(0);
            }
        }
    });
    look.start();
    // The station ends itself when the screen never shows: the test fails, it does not hang.
    QTimer::singleShot(20000, qApp, [] { qApp->exit(0); });
    ProcessLauncher launcher;
    // 0 comes back on the time-out as well, so this alone doesn't show that the screen appeared;
    // visible decides that.
    EXPECT_EQ(runStation(*qApp, launcher), 0);
    ASSERT_TRUE(visible) << "no host start screen with the failure";
    EXPECT_TRUE(shown.contains(journal)) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("是一个链接"))) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("数据库文件是一个链接，已拒绝打开"))) << shown.toStdString();
    // The prefix, the path and the reason have to stand in the same warning, so three unrelated
    // lines can't satisfy the check between them.
    const bool logged = std::any_of(WarningLog::lines.begin(), WarningLog::lines.end(), [&](const QString &line) {
        return line.startsWith(QStringLiteral("[host]")) && line.contains(journal) && line.contains(QStringLiteral("是一个链接"));
    });
    EXPECT_TRUE(logged) << WarningLog::lines.join(u'\n').toStdString();
    EXPECT_EQ(QFile(target).size(), 0) << "nothing was written through the link";
}
