#include "station/core/PosDatabase.h"

#include "station/core/CoreLogging.h"
#include "station/core/Errors.h"
#include "station/core/TicketIndexes.h"
#include "station/platform/AppPaths.h"
#include "station/platform/AssetBundle.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>
#include <unistd.h>

namespace station {

namespace {

const char *kAssetPrefix = "packages/vavare_data/assets/PosDB/";

std::optional<QString> templateFileName(const QString &fileName, VavAreDatabaseRole role)
{
    if (fileName == QLatin1String(kPosDbFile))
        return role == VavAreDatabaseRole::host ? QStringLiteral("posDB.host.def.empty.db")
                                                : QStringLiteral("posDB.def.empty.db");
    if (fileName == QLatin1String(kSyncDbFile))
        return QStringLiteral("Sync.def.empty.db");
    if (fileName == QLatin1String(kAppLogDbFile))
        return QStringLiteral("appLog.def.empty.db");
    if (fileName == QLatin1String(kSyncLogDbFile))
        return QStringLiteral("syncLog.def.empty.db");
    return std::nullopt;
}

// A step on the data folder that fails here fails again at every start until somebody deals
// with the folder (its rights, a full disk, a medium that is read-only): the words say so and what
// to do, the system's own reason stands beside them.
[[noreturn]] void fail(const std::string &what, const QString &reason = {})
{
    std::string text = what;
    if (!reason.isEmpty())
        text += "（" + reason.toStdString() + "）";
    throw DatabaseFileError(text + "。请确认运行收银站的用户可以读写数据文件夹，且磁盘未满、"
                                   "不是只读的，处理好后重新启动");
}

void removeLeftover(const QString &path, const char *what)
{
    QFile leftover(path);
    if (leftover.exists() && !leftover.remove())
        fail(what + path.toStdString(), leftover.errorString());
}

// Moves the fresh copy into place. QFile refuses to rename onto an existing file, so a leftover
// target is removed first.
void moveInto(const QString &from, const QString &to)
{
    removeLeftover(to, "无法替换数据库文件 ");
    QFile moved(from);
    if (!moved.rename(to))
        fail("无法把 " + from.toStdString() + " 移到 " + to.toStdString(), moved.errorString());
}

// Written under a name of its own and moved into place: `path` is the database file it becomes.
void writeDurably(const QString &creating, const QString &path, const QByteArray &bytes)
{
    removeLeftover(creating, "无法删除残留文件 ");
    QFile out(creating);
    // The databases hold the store, its sales and the sealed credentials: this user's only.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate,
                  QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        fail("无法写入数据库文件 " + path.toStdString(), out.errorString());
    if (out.write(bytes) != bytes.size() || !out.flush())
        fail("无法写入数据库文件 " + path.toStdString(), out.errorString());
    ::fsync(out.handle());
    out.close();
}

// A database or journal file that is a link, not a plain file, or another user's would let
// somebody else's file take the station's writes, or stop SQLite with a code that names
// neither the file nor the reason: the start stops here and says both.
void refuseForeignFile(const QString &path)
{
    const char *why = nullptr;
    switch (AppPaths::privateFileState(path)) {
    case AppPaths::FileState::absent:
    case AppPaths::FileState::fine:
        return;
    case AppPaths::FileState::link:
        why = "是一个链接";
        break;
    case AppPaths::FileState::notPlainFile:
        why = "不是普通文件";
        break;
    case AppPaths::FileState::otherUser:
        why = "属于其他用户";
        break;
    }
    throw DatabaseFileError(
        "数据库文件" + std::string(why) + "，已拒绝打开：" + path.toStdString() +
        "（数据库和它的日志文件只能是本用户自己的普通文件，请移走它后重新启动）");
}

// What a failed open of a database file that exists means for whoever looks after the station.
std::string openFailureCause(int code)
{
    switch (code & 0xff) {
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_AUTH:
        // The file exists, is a plain file of this user and its folder was made: what is left is
        // that the file or its folder may not be read or written.
        return "文件权限不足，本用户无法读写它或它所在的文件夹。"
               "请把文件和文件夹的权限改为运行收银站的用户可读写后重新启动";
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
        return "文件已损坏或不是数据库。文件里可能有销售记录，请不要删除，请联系技术支持";
    case SQLITE_FULL:
        return "磁盘已满。请腾出空间后重新启动";
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return "文件正被其他程序占用。请关闭其他收银站程序后重新启动";
    default:
        return "数据库错误 " + std::to_string(code) + "。请联系技术支持";
    }
}

} // namespace

QString roleText(VavAreDatabaseRole role)
{
    return role == VavAreDatabaseRole::host ? QStringLiteral("VavAreDatabaseRole.host")
                                            : QStringLiteral("VavAreDatabaseRole.client");
}

QString templateAssetKey(const QString &fileName, VavAreDatabaseRole role)
{
    return QLatin1String(kAssetPrefix) + templateFileName(fileName, role).value_or(fileName);
}

QString databaseDirectory(VavAreDatabaseRole role)
{
    QDir support(AppPaths::applicationSupportDir());
    return role == VavAreDatabaseRole::host ? support.filePath(QStringLiteral("host/PosDB"))
                                            : support.filePath(QStringLiteral("PosDB"));
}

void ensureDatabaseFile(const PosDatabase &database, const QString &fileName,
                        const QString &templateAsset, const AssetBundle &assets)
{
    const QString path = QDir(database.directory).filePath(fileName);
    QFileInfo info(path);
    if (info.exists()) {
        if (info.size() > 0)
            return;
        const QString aside = path + QStringLiteral(".corrupt.") +
                              QString::number(QDateTime::currentMSecsSinceEpoch());
        QFile empty(path);
        if (!empty.rename(aside))
            fail("无法移开空的数据库文件 " + path.toStdString(), empty.errorString());
    }
    const QString creating = path + QStringLiteral(".creating");
    try {
        QByteArray bytes = assets.load(templateAsset);
        writeDurably(creating, path, bytes);
        moveInto(creating, path);
    } catch (const std::exception &) {
        std::optional<QString> fallback = findTemplateDatabase(fileName, database.role);
        if (!fallback || !QFile::exists(*fallback))
            throw;
        if (QFile::exists(creating))
            QFile::remove(creating);
        QFile source(*fallback);
        if (!source.copy(creating))
            fail("无法把 " + fallback->toStdString() + " 复制到 " + creating.toStdString(),
                 source.errorString());
        moveInto(creating, path);
    }
}

std::optional<QString> findTemplateDatabase(const QString &fileName, VavAreDatabaseRole role)
{
    std::optional<QString> name = templateFileName(fileName, role);
    if (!name)
        return std::nullopt;
    QDir dir(QDir::currentPath());
    for (int i = 0; i < 8; ++i) {
        QString candidate = dir.filePath(QStringLiteral("packages/data/assets/PosDB/") + *name);
        if (QFileInfo::exists(candidate))
            return candidate;
        QString here = dir.absolutePath();
        if (!dir.cdUp() || dir.absolutePath() == here)
            break;
    }
    return std::nullopt;
}

PosDatabasePtr openDatabases(VavAreDatabaseRole role)
{
    return openDatabases(role, defaultAssetBundle());
}

PosDatabasePtr openDatabases(VavAreDatabaseRole role, const AssetBundle &assets)
{
    const QString directory = databaseDirectory(role);
    // The data folders and every database file are this user's only; what an earlier version
    // left open to other users is tightened here, at each start.
    const QString support = QDir::cleanPath(AppPaths::applicationSupportDir());
    QStringList levels{QDir::cleanPath(directory)};
    while (levels.front().startsWith(support + u'/'))
        levels.prepend(QFileInfo(levels.front()).path());
    for (const QString &level : levels)
        if (!AppPaths::makePrivateDir(level))
            fail("无法创建数据文件夹 " + level.toStdString());
    auto database = std::make_shared<PosDatabase>();
    database->directory = directory;
    database->role = role;
    QDir dir(directory);
    for (const char *file : {kPosDbFile, kSyncDbFile, kAppLogDbFile, kSyncLogDbFile}) {
        QString name = QLatin1String(file);
        refuseForeignFile(dir.filePath(name));
        ensureDatabaseFile(*database, name, templateAssetKey(name, role), assets);
        // SQLite makes the journal files with the mode of their database.
        for (const char *suffix : {"", "-wal", "-shm", "-journal"}) {
            const QString path = dir.filePath(name + QLatin1String(suffix));
            refuseForeignFile(path);
            AppPaths::tightenPrivateFile(path);
        }
    }
    const QString posPath = dir.filePath(QLatin1String(kPosDbFile));
    try {
        database->posDb = std::make_unique<Database>(Database::open(posPath));
        database->syncDb =
            std::make_unique<Database>(Database::open(dir.filePath(QLatin1String(kSyncDbFile))));
        database->appLogDb =
            std::make_unique<Database>(Database::open(dir.filePath(QLatin1String(kAppLogDbFile))));
        database->posDb->exec("PRAGMA foreign_keys = ON;");
        database->posDb->exec("PRAGMA journal_mode = WAL;");
        // Reading the schema proves the file is a database; a file that is not one must fail
        // here, at start, and is never replaced: it may hold sales.
        database->posDb->exec("SELECT count(*) FROM sqlite_schema;");
        if (role == VavAreDatabaseRole::client)
            ensureTicketIndexes(*database->posDb);
    } catch (const SqliteError &e) {
        closePosDatabase(*database);
        // SQLite's own words stay in the log; the station says the cause and what to do.
        qCWarning(lcDatabase).noquote() << QStringLiteral("[database] %1: %2")
                                               .arg(posPath, QString::fromStdString(e.message()));
        throw DatabaseFileError("数据库文件无法打开：" + posPath.toStdString() + "（" +
                                openFailureCause(e.code()) + "）");
    }
    return database;
}

void closePosDatabase(PosDatabase &database)
{
    if (database.posDb)
        database.posDb->close();
    if (database.syncDb)
        database.syncDb->close();
    if (database.appLogDb)
        database.appLogDb->close();
    database.posDb.reset();
    database.syncDb.reset();
    database.appLogDb.reset();
}

Database &posDbHandle(const PosDatabase &database)
{
    if (!database.posDb || !database.posDb->isOpen())
        throw StateError("posDB 尚未打开");
    return *database.posDb;
}

Database &repositoryDb(const PosRepository &repository)
{
    if (!repository.database())
        throw StateError("posDB 尚未打开");
    return posDbHandle(*repository.database());
}

} // namespace station
