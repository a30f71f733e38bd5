/*
 * Gives each test its own database file on disk, removed with its folder when the object goes. The
 * constructor opens the file, runs the template scripts if the build names a source folder, fills
 * in missing tables from the schema below, and only then builds the repository on the same shared
 * database. What a test writes through db() therefore lands in the database that repo() was given.
 */
#pragma once

// A client database in a temporary folder with the store tables the account code writes, for
// the session and account tests. CREATE ... IF NOT EXISTS, so that a template that already
// holds the tables is used as it is.

#include "station/core/PosDatabase.h"
#include "station/core/Sqlite.h"

#include <memory>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace station::test {

// Creates tables only, no rows. For a table the template already made, the column list here has no
// effect, so a column added here does not reach it.
inline constexpr const char *kStoreTestSchema = R"SQL(
CREATE TABLE IF NOT EXISTS systemSetting (id TEXT PRIMARY KEY, value TEXT);
CREATE TABLE IF NOT EXISTS owner (account TEXT, password TEXT, isMaster INTEGER, version TEXT, type TEXT,
  UserId INTEGER, ParentUserId INTEGER, IsChainStore INTEGER, IsUserGroupParent INTEGER);
CREATE TABLE IF NOT EXISTS cashier (uId INTEGER PRIMARY KEY, userId INTEGER, jobNumber TEXT, name TEXT, password TEXT,
  tel TEXT, enable INTEGER, authFrontend TEXT, authBackend TEXT, createdDatetime TEXT, updatedDatetime TEXT,
  limitProductAuth INTEGER);
CREATE TABLE IF NOT EXISTS category (uId INTEGER PRIMARY KEY, userId INTEGER, parentId INTEGER, name TEXT,
  enable INTEGER, categoryOrder INTEGER, createdDatetime TEXT, updatedDatetime TEXT, categoryType TEXT,
  isRawMeterial INTEGER, s_id INTEGER, categoryImagePath TEXT, mnemonicCode TEXT, printer TEXT);
CREATE TABLE IF NOT EXISTS product (uId INTEGER PRIMARY KEY, userId INTEGER, name TEXT, barcode TEXT, sellPrice REAL,
  enable INTEGER, categoryUId INTEGER, createdDatetime TEXT, updatedDatetime TEXT, isGift INTEGER,
  isCaseProduct INTEGER, nostock INTEGER, tax NUMERIC, printer TEXT, shortcut TEXT, level INTEGER,
  nameKitchenPrint TEXT, nameZh TEXT, nameEs TEXT);
CREATE TABLE IF NOT EXISTS restaurantArea (uId INTEGER PRIMARY KEY, name TEXT, userId INTEGER, areaType TEXT,
  seatingFeeName TEXT);
CREATE TABLE IF NOT EXISTS restaurantTable (uId INTEGER PRIMARY KEY, restaurantAreaUId INTEGER, number TEXT,
  name TEXT, enable INTEGER, createdDatetime TEXT, updatedDatetime TEXT, tableOrder INTEGER, tableType TEXT,
  seatingQuantity INTEGER, seatingFee REAL, seatingMinFeeLimit REAL);
)SQL";

struct StoreTestDatabase
{
    // Declared first, so destroyed last: the members below drop their hold on the database before
    // the folder is deleted.
    QTemporaryDir dir;
    PosDatabasePtr database = std::make_shared<PosDatabase>();
    PosRepositoryPtr repository;

    StoreTestDatabase()
    {
        database->directory = dir.path();
        database->posDb = std::make_unique<Database>(Database::open(QDir(dir.path()).filePath(kPosDbFile)));
#ifdef STATION_SOURCE_DIR
        // The tables of the shipped template, where it has them.
        for (const char *file : {"store.sql", "floor.sql"}) {
            QFile sql(QStringLiteral(STATION_SOURCE_DIR "/vavare_data/assets/PosDB/") + QString::fromLatin1(file));
            // A script that cannot be opened is skipped without an error; the schema below then
            // supplies its tables.
            if (sql.open(QIODevice::ReadOnly))
                database->posDb->exec(sql.readAll().toStdString());
        }
#endif
        // Runs after the scripts because the first definition of a table wins.
        database->posDb->exec(kStoreTestSchema);
        repository = std::make_shared<PosRepository>(database);
    }

    // Valid only while posDb stays set, since the pointer is dereferenced unchecked.
    Database &db() { return *database->posDb; }
    PosRepository &repo() { return *repository; }
};

} // namespace station::test
