#pragma once

// The open database set of one role, and the access object all SQL runs through.

#include "station/core/Sqlite.h"

#include <memory>
#include <optional>

#include <QString>

namespace station {

class AssetBundle;

enum class VavAreDatabaseRole { client, host };

QString roleText(VavAreDatabaseRole role); // "VavAreDatabaseRole.client"

struct PosDatabase
{
    QString directory;
    VavAreDatabaseRole role = VavAreDatabaseRole::client;
    std::unique_ptr<Database> posDb;
    std::unique_ptr<Database> syncDb;
    std::unique_ptr<Database> appLogDb;
};

using PosDatabasePtr = std::shared_ptr<PosDatabase>;

// File names in a role's folder and the template assets they start from.
inline constexpr const char *kPosDbFile = "posDB.db";
inline constexpr const char *kSyncDbFile = "Sync.db";
inline constexpr const char *kAppLogDbFile = "appLog.db";
inline constexpr const char *kSyncLogDbFile = "syncLog.db";
QString templateAssetKey(const QString &fileName, VavAreDatabaseRole role);

// The role's folder below the application-support folder: PosDB, or host/PosDB.
QString databaseDirectory(VavAreDatabaseRole role);

// Makes the role's folder, ensures its four files from their templates, opens posDB, Sync and
// appLog, turns on foreign keys and WAL on posDB, and gives a client posDB the ticket indexes it
// lacks. A database or journal file it must refuse (a link, not a plain file, another user's),
// a folder or file it cannot make or write, and a posDB that does not open as a database fail
// with a DatabaseFileError naming the file.
PosDatabasePtr openDatabases(VavAreDatabaseRole role);
PosDatabasePtr openDatabases(VavAreDatabaseRole role, const AssetBundle &assets);

// Makes sure the named file exists in the holder's folder and is not empty; an empty file is
// put aside as "<file>.corrupt.<ms>" and replaced from the template.
void ensureDatabaseFile(const PosDatabase &database, const QString &fileName, const QString &templateAsset,
                        const AssetBundle &assets);

// Looks for the template file in packages/data/assets/PosDB below the working folder and its
// parents, 8 folders at most.
std::optional<QString> findTemplateDatabase(const QString &fileName, VavAreDatabaseRole role);

void closePosDatabase(PosDatabase &database);

// The posDB connection, or the state error "posDB 尚未打开".
Database &posDbHandle(const PosDatabase &database);

class PosRepository
{
public:
    explicit PosRepository(PosDatabasePtr database) : m_database(std::move(database)) {}
    const PosDatabasePtr &database() const { return m_database; }

private:
    PosDatabasePtr m_database;
};

using PosRepositoryPtr = std::shared_ptr<PosRepository>;

Database &repositoryDb(const PosRepository &repository);

} // namespace station
