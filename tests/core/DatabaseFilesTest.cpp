/*
 * Checks how the station's database files are created from templates, reopened, replaced,
 * protected and closed, using real files in a temporary directory. Each test first makes a
 * TempStationDirs, which redirects the application folders, and most then call openDatabases for
 * the client or host role and look at the result through the open handles and on disk. The folder
 * override and the working folder belong to the whole process, so the objects that set them must
 * outlive the calls that depend on them. The last test goes through the providers instead, which
 * share one host database among their callers.
 */
#include "CoreTestSupport.h"

#include "station/core/DatabaseProviders.h"
#include "station/core/Errors.h"
#include "station/core/PosDatabase.h"
#include "station/platform/AssetBundle.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <functional>
#include <set>

using namespace station;
using station::test::readAll;
using station::test::TempStationDirs;
using station::test::writeFile;

namespace {

// Both roles use these same names in their own folders; only the templates and folders differ.
const QStringList kFiles = {"posDB.db", "Sync.db", "appLog.db", "syncLog.db"};

// A bundle that lacks some assets and counts what was asked of it.
class PartialBundle : public AssetBundle
{
public:
    explicit PartialBundle(std::function<bool(const QString &)> missing)
        : m_missing(std::move(missing))
    {
    }
    QByteArray load(const QString &key) const override
    {
        // Throws the wording that the fallback test later looks for in the caller's error. Keys
        // the predicate does not claim go to the real bundle, so the other files are still made
        // from their true templates.
        if (m_missing(key))
            throw std::runtime_error("Unable to load asset: \"" + key.toStdString() + "\".");
        return defaultAssetBundle().load(key);
    }

private:
    std::function<bool(const QString &)> m_missing;
};

std::set<QString> tablesOf(Database &db)
{
    std::set<QString> names;
    Statement s = db.prepare("SELECT name FROM sqlite_schema WHERE type = 'table'");
    while (s.step())
        names.insert(*s.textAt(0));
    return names;
}

// Returns bare names without the folder. A folder that does not exist also gives an empty list, so
// emptiness alone does not prove that a start took place.
QStringList leftovers(const QString &dir, const QString &pattern)
{
    return QDir(dir).entryList({pattern}, QDir::Files);
}

// Restores the working folder when a test changed it.
class WorkingFolder
{
public:
    // The old folder is saved in the initializer, before the body changes it. Declare this after
    // TempStationDirs, so that the process leaves the temporary directory before that directory is
    // removed.
    explicit WorkingFolder(const QString &path) : m_saved(QDir::currentPath())
    {
        EXPECT_TRUE(QDir::setCurrent(path));
    }
    ~WorkingFolder() { QDir::setCurrent(m_saved); }

private:
    QString m_saved;
};

} // namespace

TEST(DatabaseFilesTest, FirstStartCreatesTheFolderWithFourTemplateCopiesAndOpensThree)
{
    TempStationDirs dirs;
    PosDatabasePtr db = openDatabases(VavAreDatabaseRole::client);

    EXPECT_EQ(db->directory, dirs.clientDir());
    EXPECT_EQ(db->role, VavAreDatabaseRole::client);
    for (const QString &file : kFiles)
        EXPECT_GT(QFileInfo(dirs.clientDir() + "/" + file).size(), 0) << file.toStdString();
    EXPECT_TRUE(leftovers(dirs.clientDir(), "*.creating").isEmpty());
    // syncLog.db is never opened, so it is still the template byte for byte.
    EXPECT_EQ(readAll(dirs.clientDir() + "/syncLog.db"),
              defaultAssetBundle().load("packages/vavare_data/assets/PosDB/syncLog.def.empty.db"));

    ASSERT_TRUE(db->posDb && db->syncDb && db->appLogDb);
    // SQLite keeps foreign key enforcement per connection and not in the file, so the value has to
    // be read on the very connection that openDatabases returned.
    Statement fk = db->posDb->prepare("PRAGMA foreign_keys");
    ASSERT_TRUE(fk.step());
    EXPECT_EQ(fk.int64At(0), 1);
    Statement journal = db->posDb->prepare("PRAGMA journal_mode");
    ASSERT_TRUE(journal.step());
    EXPECT_EQ(journal.textAt(0), QStringLiteral("wal"));
    EXPECT_TRUE(tablesOf(*db->posDb).count("product"));

    closePosDatabase(*db);
    EXPECT_FALSE(db->posDb || db->syncDb || db->appLogDb);
    closePosDatabase(*db); // a second close does nothing
    try {
        posDbHandle(*db);
        // FAIL returns from the test and throws nothing, so the catch below cannot mistake it for
        // the expected error.
        FAIL() << "a closed database has no handle";
    } catch (const StateError &e) {
        EXPECT_EQ(e.text(), "Bad state: posDB 尚未打开");
    }
    // A repository is refused in both states: holding a database that has been closed, and holding
    // none at all.
    EXPECT_THROW(repositoryDb(PosRepository(db)), StateError);
    EXPECT_THROW(repositoryDb(PosRepository(nullptr)), StateError);
}

TEST(DatabaseFilesTest, ReopeningKeepsTheDataOfANonEmptyFile)
{
    TempStationDirs dirs;
    {
        PosDatabasePtr db = openDatabases(VavAreDatabaseRole::client);
        // The row exists only in this copy. If the second start copied the template again, the
        // SELECT below would find no row and step() would return false.
        db->posDb->exec("INSERT INTO systemSetting (id, value) VALUES ('k', 'kept')");
        closePosDatabase(*db);
    }
    PosDatabasePtr db = openDatabases(VavAreDatabaseRole::client);
    Statement s = db->posDb->prepare("SELECT value FROM systemSetting WHERE id = 'k'");
    ASSERT_TRUE(s.step());
    EXPECT_EQ(s.textAt(0), QStringLiteral("kept"));
}

TEST(DatabaseFilesTest, AZeroByteFileIsPutAsideAndReplacedFromItsTemplate)
{
    TempStationDirs dirs;
    // SQLite accepts a zero-byte file as a valid database without tables, so opening it would
    // succeed. The "ticket" table at the end therefore shows that the template really took its
    // place.
    writeFile(dirs.clientDir() + "/posDB.db", {});
    writeFile(dirs.clientDir() + "/Sync.db", {});
    // The two clock readings bracket the start, so the milliseconds in the new file name must lie
    // between them, both ends included.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    PosDatabasePtr db = openDatabases(VavAreDatabaseRole::client);
    const qint64 after = QDateTime::currentMSecsSinceEpoch();

    for (const QString &file : {QStringLiteral("posDB.db"), QStringLiteral("Sync.db")}) {
        QStringList aside = leftovers(dirs.clientDir(), file + ".corrupt.*");
        ASSERT_EQ(aside.size(), 1) << file.toStdString();
        // The file name is escaped because its dot would otherwise match any character. The
        // captured digits are the time checked next.
        QRegularExpression form("^" + QRegularExpression::escape(file) + "\\.corrupt\\.(\\d+)$");
        auto match = form.match(aside.first());
        ASSERT_TRUE(match.hasMatch()) << aside.first().toStdString();
        const qint64 millis = match.captured(1).toLongLong();
        EXPECT_GE(millis, before);
        EXPECT_LE(millis, after);
        EXPECT_EQ(QFileInfo(dirs.clientDir() + "/" + aside.first()).size(), 0);
    }
    EXPECT_TRUE(tablesOf(*db->posDb).count("ticket"));
}

TEST(DatabaseFilesTest, ANonEmptyFileThatIsNoDatabaseFailsNamingItAndStaysInPlace)
{
    TempStationDirs dirs;
    const QString path = dirs.clientDir() + "/posDB.db";
    const QByteArray sales("these bytes may be the only copy of a day of sales");
    writeFile(path, sales);
    try {
        openDatabases(VavAreDatabaseRole::client);
        FAIL() << "a file that is not a database must stop the start";
    } catch (const std::exception &e) {
        // The message must contain the full path, so that whoever reads it knows which file
        // stopped the start.
        EXPECT_NE(errorText(e).find(path.toStdString()), std::string::npos) << errorText(e);
    }
    // Unlike an empty file, one with content is neither renamed nor replaced: the bytes stay the
    // same and no .corrupt copy appears.
    EXPECT_EQ(readAll(path), sales);
    EXPECT_TRUE(leftovers(dirs.clientDir(), "posDB.db.corrupt.*").isEmpty());
}

TEST(DatabaseFilesTest, ALeftoverCreatingFileIsOverwritten)
{
    TempStationDirs dirs;
    writeFile(dirs.clientDir() + "/posDB.db.creating", QByteArray("half a copy from a crash"));
    PosDatabasePtr db = openDatabases(VavAreDatabaseRole::client);
    EXPECT_TRUE(leftovers(dirs.clientDir(), "*.creating").isEmpty());
    EXPECT_TRUE(tablesOf(*db->posDb).count("cashier"));
}

TEST(DatabaseFilesTest, HostAndClientHaveIndependentFilesFromDifferentTemplates)
{
    TempStationDirs dirs;
    PosDatabasePtr client = openDatabases(VavAreDatabaseRole::client);
    PosDatabasePtr host = openDatabases(VavAreDatabaseRole::host);
    EXPECT_EQ(host->directory, dirs.hostDir());
    EXPECT_EQ(host->role, VavAreDatabaseRole::host);
    for (const QString &file : kFiles)
        EXPECT_TRUE(QFileInfo::exists(dirs.hostDir() + "/" + file)) << file.toStdString();

    std::set<QString> clientTables = tablesOf(*client->posDb);
    std::set<QString> hostTables = tablesOf(*host->posDb);
    for (const char *shared :
         {"tablestatus", "pendingOrder", "pendingOrderItem", "restaurantTable"}) {
        EXPECT_TRUE(clientTables.count(shared)) << shared;
        EXPECT_TRUE(hostTables.count(shared)) << shared;
    }
    for (const char *clientOnly : {"product", "cashier", "ticket", "systemSetting"})
        EXPECT_FALSE(hostTables.count(clientOnly)) << clientOnly;

    // The table exists in both databases, so the count below is a valid query on the client. It
    // would give 1 instead of 0 if the two roles shared a file.
    host->posDb->exec("INSERT INTO restaurantTable (uId, name) VALUES (7, 'host only')");
    Statement s = client->posDb->prepare("SELECT count(*) FROM restaurantTable");
    ASSERT_TRUE(s.step());
    EXPECT_EQ(s.int64At(0), 0);
}

TEST(DatabaseFilesTest, FoldersAndFilesAreThisUsersOnlyAndOpenOnesAreTightenedAtStart)
{
    TempStationDirs dirs;
    // True if group or others hold even one permission bit; the owner's bits are not looked at.
    const auto openToOthers = [](const QString &path) {
        return (QFile::permissions(path) &
                (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                 QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther)) != 0;
    };
    std::vector<QString> folders = {dirs.supportDir(), dirs.clientDir(),
                                    dirs.supportDir() + "/host", dirs.hostDir()};
    std::vector<QString> files;
    for (const QString &folder : {dirs.clientDir(), dirs.hostDir()})
        for (const QString &file : kFiles)
            files.push_back(folder + "/" + file);
    // The write-ahead log holds data as well, so it needs the same protection. It is there only
    // after a write and normally goes away when the last connection closes, so the checks run
    // before the databases are closed.
    files.push_back(dirs.clientDir() + "/posDB.db-wal");
    files.push_back(dirs.hostDir() + "/posDB.db-wal");

    // The first round checks files that the start itself created. Its end loosens everything, so
    // the second round passes only if a start also tightens what it finds.
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start == 0 ? "made fresh" : "left open by an earlier version");
        PosDatabasePtr client = openDatabases(VavAreDatabaseRole::client);
        PosDatabasePtr host = openDatabases(VavAreDatabaseRole::host);
        // IF NOT EXISTS lets the same statement run in the second round, where the table is
        // already in the file.
        client->posDb->exec("CREATE TABLE IF NOT EXISTS t (x); INSERT INTO t VALUES (1);");
        host->posDb->exec("CREATE TABLE IF NOT EXISTS t (x); INSERT INTO t VALUES (1);");
        for (const QString &path : folders) {
            EXPECT_TRUE(QFileInfo(path).isDir()) << path.toStdString();
            EXPECT_FALSE(openToOthers(path)) << path.toStdString();
        }
        for (const QString &path : files) {
            EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
            EXPECT_FALSE(openToOthers(path)) << path.toStdString();
        }
        closePosDatabase(*client);
        closePosDatabase(*host);
        // Gives everybody read access. Folders get the execute bits too, without which they could
        // not be entered. The result for a log file that is already gone is ignored.
        const auto open = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                          QFileDevice::ReadGroup | QFileDevice::ReadOther;
        for (const QString &path : folders)
            QFile::setPermissions(path, open | QFileDevice::ExeOwner | QFileDevice::ExeGroup |
                                            QFileDevice::ExeOther);
        for (const QString &path : files)
            QFile::setPermissions(path, open);
    }
}

TEST(DatabaseFilesTest, FallbackSearchLooksAtMostEightFoldersUp)
{
    TempStationDirs dirs;
    const QByteArray hostTemplate =
        defaultAssetBundle().load("packages/vavare_data/assets/PosDB/posDB.host.def.empty.db");
    const QString base = dirs.root() + "/tree";
    writeFile(base + "/packages/data/assets/PosDB/posDB.host.def.empty.db", hostTemplate);

    struct Case
    {
        int depth; // folders between the start folder and the one holding packages/
        bool found;
    };
    // The start folder counts as the first of the eight. At depth 7 the start is tree/d0/.../d6,
    // and its seventh parent, the eighth folder looked at, is the tree itself. At depth 8 the tree
    // would be the ninth, so nothing is found.
    for (Case c : {Case{0, true}, Case{3, true}, Case{7, true}, Case{8, false}, Case{10, false}}) {
        QString start = base;
        for (int i = 0; i < c.depth; ++i)
            start += "/d" + QString::number(i);
        QDir().mkpath(start);
        WorkingFolder cwd(start);
        std::optional<QString> found = findTemplateDatabase("posDB.db", VavAreDatabaseRole::host);
        EXPECT_EQ(found.has_value(), c.found) << "depth " << c.depth;
        if (found) {
            // Canonical paths are compared because the temporary directory may be reached through
            // a symbolic link, which would give one file two spellings.
            EXPECT_EQ(QFileInfo(*found).canonicalFilePath(),
                      QFileInfo(base + "/packages/data/assets/PosDB/posDB.host.def.empty.db")
                          .canonicalFilePath());
        }
    }

    WorkingFolder cwd(base);
    // The name maps to the template of the role; unknown names map to nothing.
    EXPECT_FALSE(findTemplateDatabase("posDB.db", VavAreDatabaseRole::client));
    EXPECT_FALSE(findTemplateDatabase("other.db", VavAreDatabaseRole::host));
}

TEST(DatabaseFilesTest, ABundleLackingTheTemplateFallsBackToTheFileFoundOrRaisesTheAssetError)
{
    TempStationDirs dirs;
    const QString hostKey = "packages/vavare_data/assets/PosDB/posDB.host.def.empty.db";
    const QByteArray hostTemplate = defaultAssetBundle().load(hostKey);
    // The lambda refers to hostKey, so that string must outlive the bundle. Only this one key is
    // missing.
    PartialBundle bundle([&](const QString &key) { return key == hostKey; });
    const QString base = dirs.root() + "/install";
    QString deep = base;
    for (int i = 0; i < 8; ++i)
        deep += "/d" + QString::number(i);
    QDir().mkpath(deep);
    const QString fallback = base + "/packages/data/assets/PosDB/posDB.host.def.empty.db";
    writeFile(fallback, hostTemplate);
    {
        // Marks the fallback copy so that the test can tell where posDB.db came from.
        Database marked = Database::open(fallback);
        // The inner scope closes the connection before the file is used as a template.
        marked.exec("CREATE TABLE fallbackMarker (x INTEGER)");
    }

    {
        // Nine folders up: out of reach, so the asset's own error reaches the caller.
        WorkingFolder cwd(deep);
        try {
            openDatabases(VavAreDatabaseRole::host, bundle);
            FAIL() << "no template anywhere must fail";
        } catch (const std::exception &e) {
            EXPECT_NE(std::string(e.what()).find("Unable to load asset"), std::string::npos)
                << e.what();
        }
        // A failed start must not leave a posDB.db behind, which a later start could take for a
        // real one.
        EXPECT_FALSE(QFileInfo::exists(dirs.hostDir() + "/posDB.db"));
    }
    {
        // From here the template is two folders up, within reach. The folder exists because it is
        // part of the deep path made above.
        WorkingFolder cwd(base + "/d0/d1");
        writeFile(dirs.hostDir() + "/posDB.db.creating", "leftover");
        PosDatabasePtr host = openDatabases(VavAreDatabaseRole::host, bundle);
        std::set<QString> tables = tablesOf(*host->posDb);
        EXPECT_TRUE(tables.count("fallbackMarker"));
        EXPECT_TRUE(tables.count("tablestatus"));
        EXPECT_TRUE(leftovers(dirs.hostDir(), "*.creating").isEmpty());
    }
}

TEST(DatabaseFilesTest, ProvidersInjectTheClientAndHoldTheHostDatabase)
{
    TempStationDirs dirs;
    {
        ProviderContainer container;
        try {
            container.read(posDatabaseProvider);
            FAIL() << "the client database must be injected";
        } catch (const std::exception &e) {
            EXPECT_EQ(errorText(e), "Bad state: PosDatabase(client) 未在 main 中注入");
        }
        // Closing a host database that was never opened only clears the state.
        container.notifier(hostDatabaseProvider).closeHostDatabase();
        EXPECT_EQ(container.read(hostDatabaseProvider), nullptr);
        // Neither reading the provider nor closing it may create the host folder; that waits for
        // openHostDatabase.
        EXPECT_FALSE(QFileInfo::exists(dirs.hostDir()));
    }

    PosDatabasePtr client = openDatabases(VavAreDatabaseRole::client);
    // Declared outside the container's scope, so that the object can still be examined once the
    // container is gone.
    PosDatabasePtr heldHost;
    {
        ProviderContainer container({posDatabaseProvider.overrideWithValue(client)});
        EXPECT_EQ(container.read(posRepositoryProvider)->database(), client);

        HostDatabaseHolder &holder = container.notifier(hostDatabaseProvider);
        PosDatabasePtr first = holder.openHostDatabase();
        EXPECT_EQ(holder.openHostDatabase(), first);
        EXPECT_EQ(container.read(hostDatabaseProvider), first);
        first->posDb->exec("INSERT INTO restaurantTable (uId, name) VALUES (1, 'T1')");

        holder.closeHostDatabase();
        EXPECT_EQ(container.read(hostDatabaseProvider), nullptr);
        // The test still holds the first object, and closing emptied its handles. Every other
        // holder of that pointer sees the closed state too.
        EXPECT_FALSE(first->posDb);

        // Reopening finds the same files again.
        heldHost = holder.openHostDatabase();
        // The comparison is meaningful because the first object is still alive, so the new one
        // cannot have been given its address.
        EXPECT_NE(heldHost, first);
        Statement s = heldHost->posDb->prepare("SELECT name FROM restaurantTable WHERE uId = 1");
        ASSERT_TRUE(s.step());
        EXPECT_EQ(s.textAt(0), QStringLiteral("T1"));
    }
    // Disposing the provider closed the host database; the client one is untouched.
    EXPECT_FALSE(heldHost->posDb);
    EXPECT_TRUE(client->posDb);
}
