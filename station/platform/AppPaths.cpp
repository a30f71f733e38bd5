/*
 * Settles which two folders the station keeps its files in and restricts paths to the current
 * user. Each folder is looked up anew on every call: an override held in this file's static state
 * wins, then an environment variable, then the platform's standard place. The helpers for private
 * paths act on whatever path they are given. On Unix they check type and owner before changing a
 * mode; elsewhere folders are simply made and modes left alone.
 */
#include "station/platform/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace station {

namespace {

QString s_supportOverride;
QString s_configOverride;

QString fromEnvironment(const char *name)
{
    QByteArray v = qgetenv(name);
    // Unset and empty read alike, as an empty text that sends the caller on to the platform's
    // folder; "/srv/a/../b/" becomes "/srv/b".
    return v.isEmpty() ? QString() : QDir::cleanPath(QString::fromLocal8Bit(v));
}

#ifdef Q_OS_UNIX
// Drops group and other bits of a path of this user, by its name: lstat first, so that a link
// planted in the folder is never followed to somebody else's file.
void tighten(const QString &path, bool directory, mode_t mode)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st
    {
    };
    if (::lstat(native.constData(), &st) != 0 || st.st_uid != ::geteuid())
        return;
    if (directory ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))
        return;
    // A mode without group and other bits is kept: 0640 becomes 0600, while 0400 stays 0400.
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        ::chmod(native.constData(), mode);
}
#endif

} // namespace

QString AppPaths::applicationSupportDir()
{
    if (!s_supportOverride.isEmpty())
        return s_supportOverride;
    QString env = fromEnvironment("VAVARE_DATA_DIR");
    if (!env.isEmpty())
        return env;
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString AppPaths::configDir()
{
    if (!s_configOverride.isEmpty())
        return s_configOverride;
    QString env = fromEnvironment("VAVARE_CONFIG_DIR");
    if (!env.isEmpty())
        return env;
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
}

void AppPaths::overrideDirs(const QString &supportDir, const QString &configDir)
{
    s_supportOverride = supportDir;
    s_configOverride = configDir;
}

void AppPaths::clearOverride()
{
    s_supportOverride.clear();
    s_configOverride.clear();
}

bool AppPaths::makePrivateDir(const QString &path)
{
    const QString absolute = QDir::cleanPath(QDir(path).absolutePath());
#ifdef Q_OS_UNIX
    // Each missing level is made 0700 itself, never made open and tightened afterwards.
    QStringList missing;
    // Walks up to the nearest existing level, putting each missing one in front so that parents
    // are made first: with only /a present, /a/b/c gives /a/b, then /a/b/c. The root is its own
    // parent, which ends the walk.
    for (QString level = absolute; !QFileInfo::exists(level); level = QFileInfo(level).path()) {
        missing.prepend(level);
        if (QFileInfo(level).path() == level)
            break;
    }
    for (const QString &level : missing) {
        // A failed mkdir is accepted when a folder stands there by now, as when another process
        // made it meanwhile.
        if (::mkdir(QFile::encodeName(level).constData(), S_IRWXU) != 0 &&
            !QFileInfo(level).isDir())
            return false;
    }
    tighten(absolute, true, S_IRWXU);
    return QFileInfo(absolute).isDir();
#else
    return QDir().mkpath(absolute);
#endif
}

bool AppPaths::makePrivateFolderOfFiles(const QString &path)
{
    if (!makePrivateDir(path))
        return false;
    const QDir folder(path);
    for (const QString &name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System))
        tightenPrivateFile(folder.filePath(name));
    return true;
}

AppPaths::FileState AppPaths::privateFileState(const QString &path)
{
#ifdef Q_OS_UNIX
    struct stat st
    {
    };
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return FileState::absent;
    if (S_ISLNK(st.st_mode))
        return FileState::link;
    if (!S_ISREG(st.st_mode))
        return FileState::notPlainFile;
    return st.st_uid == ::geteuid() ? FileState::fine : FileState::otherUser;
#else
    const QFileInfo info(path);
    // exists() follows links, so a dangling link needs the second test to be told from an absent
    // file.
    if (!info.exists() && !info.isSymLink())
        return FileState::absent;
    if (info.isSymLink())
        return FileState::link;
    return info.isFile() ? FileState::fine : FileState::notPlainFile;
#endif
}

void AppPaths::tightenPrivateFile(const QString &path)
{
#ifdef Q_OS_UNIX
    tighten(path, false, S_IRUSR | S_IWUSR);
#else
    Q_UNUSED(path);
#endif
}

} // namespace station
