/*
 * Writes downloaded lists into the client database, each function in a transaction of its own.
 * Cashiers, categories and areas are deleted for the merchant and inserted anew, tables are
 * cleared for all merchants, and products are updated in place and then pruned, because their rows
 * hold values the list does not carry. Products and tables name their category or area through
 * integerIdOf, the same conversion that keys the category and area rows, so changing it in one
 * place would break those links.
 */
#include "station/account/StoreReplace.h"

#include "station/account/SyncRows.h"
#include "station/session/StaffPassword.h"
#include "station/core/IntegerId.h"
#include "station/core/Sqlite.h"

namespace station {

namespace {

// A product without a barcode is stored with NULL, not with an empty string.
std::optional<QString> nullIfEmpty(const QString &text)
{
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

} // namespace

// A staff id of "12" gives row 12 whatever the job number is; an id that is no integer gives the
// hash of the code, so two such members with the same code share one row id.
std::int64_t cashierRowId(const StaffMember &staff)
{
    if (std::optional<std::int64_t> id = integerValueOf(staff.id))
        return *id;
    return textHash30(staff.code);
}

void replaceCashiers(PosRepository &repository, const std::vector<StaffMember> &staff,
                     std::int64_t userId)
{
    Database &db = repositoryDb(repository);
    // Hash before the transaction opens: it is the slow part and needs no database.
    std::vector<QString> hashes;
    // Kept in the order of staff, because the insert loop pairs the two lists by index.
    hashes.reserve(staff.size());
    for (const StaffMember &s : staff)
        hashes.push_back(hashStaffPassword(s.pin));
    Transaction tx(db);
    // Runs for an empty list as well, which leaves the merchant with no cashiers.
    db.prepare("DELETE FROM cashier WHERE userId = ?").bindAll(userId).run();
    {
        // With OR REPLACE the later of two members with the same row id wins instead of failing
        // the whole transaction. The surrounding block destroys the statement before the commit.
        Statement insert = db.prepare(
            "INSERT OR REPLACE INTO cashier (uId, userId, jobNumber, name, password, tel, enable, "
            "authFrontend, "
            "authBackend, createdDatetime, updatedDatetime, limitProductAuth) "
            "VALUES (?, ?, ?, ?, ?, NULL, 1, NULL, NULL, datetime('now'), datetime('now'), 0)");
        for (size_t i = 0; i < staff.size(); ++i) {
            insert.bindAll(cashierRowId(staff[i]), userId, staff[i].code, staff[i].name, hashes[i]);
            insert.run();
            // SQLite refuses new bindings on a statement that has been stepped and not reset, so
            // every pass must end with this.
            insert.reset();
        }
    }
    tx.commit();
}

void replaceCategories(PosRepository &repository, const std::vector<MenuCategory> &categories,
                       std::int64_t userId)
{
    Database &db = repositoryDb(repository);
    Transaction tx(db);
    db.prepare("DELETE FROM category WHERE userId = ?").bindAll(userId).run();
    {
        Statement insert =
            db.prepare("INSERT OR REPLACE INTO category (uId, userId, parentId, name, enable, "
                       "categoryOrder, createdDatetime, "
                       "updatedDatetime, categoryType, isRawMeterial) "
                       "VALUES (?, ?, ?, ?, 1, ?, datetime('now'), datetime('now'), NULL, 0)");
        for (const MenuCategory &c : categories) {
            std::optional<std::int64_t> parent =
                c.parentId ? integerValueOf(*c.parentId) : std::nullopt;
            insert.bindAll(integerIdOf(c.id), userId, parent, c.name, c.order);
            insert.run();
            insert.reset();
        }
    }
    tx.commit();
}

void replaceProducts(PosRepository &repository, const std::vector<MenuProduct> &products,
                     std::int64_t userId)
{
    Database &db = repositoryDb(repository);
    Transaction tx(db);
    std::vector<std::int64_t> kept;
    kept.reserve(products.size());
    {
        // An upsert and not OR REPLACE, which would delete the old row and lose every column not
        // named here. On an existing row createdDatetime, isGift, isCaseProduct and nostock keep
        // their values; a new row gets the zeros from VALUES. COALESCE keeps the stored tax when
        // the download brings none.
        Statement upsert = db.prepare(
            "INSERT INTO product (uId, userId, name, barcode, sellPrice, enable, categoryUId, "
            "createdDatetime, "
            "updatedDatetime, isGift, isCaseProduct, nostock, tax) "
            "VALUES (?, ?, ?, ?, ?, 1, ?, datetime('now'), datetime('now'), 0, 0, 0, ?) "
            "ON CONFLICT(uId) DO UPDATE SET userId = excluded.userId, name = excluded.name, "
            "barcode = excluded.barcode, "
            "sellPrice = excluded.sellPrice, enable = 1, categoryUId = excluded.categoryUId, "
            "updatedDatetime = excluded.updatedDatetime, tax = COALESCE(excluded.tax, "
            "product.tax)");
        // Prices arrive in cents and are stored in whole units: priceCents 1250 becomes sellPrice
        // 12.5.
        for (const MenuProduct &p : products) {
            const std::int64_t uid = integerIdOf(p.id);
            // The dish names its category by the id its category row is stored under: a text id
            // by its hash, as the category row, so that it is still the dish's after a restart.
            upsert.bindAll(uid, userId, p.name, nullIfEmpty(p.barcode),
                           static_cast<double>(p.priceCents) / 100.0, integerIdOf(p.categoryId));
            // bindAll filled the first six parameters; the seventh is the tax, bound as NULL,
            // integer or real. NULL is what makes COALESCE fall back to the stored rate.
            if (!p.taxRate)
                upsert.bind(7, nullptr);
            else if (p.taxRate->isInteger())
                upsert.bind(7, p.taxRate->intValue());
            else
                upsert.bind(7, p.taxRate->toDouble());
            upsert.run();
            upsert.reset();
            kept.push_back(uid);
        }
    }
    // The ids go into a temp table because SQLite limits how many parameters one statement can
    // bind. The table lives as long as the connection, so rows from an earlier call must be
    // cleared first.
    db.exec("CREATE TEMP TABLE IF NOT EXISTS _keep_product (uId INTEGER PRIMARY KEY)");
    db.exec("DELETE FROM _keep_product");
    {
        // A product listed twice is in kept twice; OR IGNORE drops the repeat.
        Statement keep = db.prepare("INSERT OR IGNORE INTO _keep_product (uId) VALUES (?)");
        for (std::int64_t uid : kept) {
            keep.bindAll(uid);
            keep.run();
            keep.reset();
        }
    }
    // With products 1, 2 and 3 stored and 2, 3 and 4 downloaded, the upsert has updated 2 and 3
    // and added 4, and this removes 1. An empty list removes all of the merchant's products.
    db.prepare(
          "DELETE FROM product WHERE userId = ? AND uId NOT IN (SELECT uId FROM _keep_product)")
        .bindAll(userId)
        .run();
    tx.commit();
}

void replaceAreas(PosRepository &repository, const std::vector<FloorArea> &areas,
                  std::int64_t userId)
{
    Database &db = repositoryDb(repository);
    Transaction tx(db);
    db.prepare("DELETE FROM restaurantArea WHERE userId = ?").bindAll(userId).run();
    {
        Statement insert = db.prepare("INSERT OR REPLACE INTO restaurantArea (uId, name, userId, "
                                      "areaType) VALUES (?, ?, ?, NULL)");
        for (const FloorArea &a : areas) {
            insert.bindAll(integerIdOf(a.id), a.name, userId);
            insert.run();
            insert.reset();
        }
    }
    tx.commit();
}

void replaceTables(PosRepository &repository, const std::vector<FloorTable> &tables)
{
    Database &db = repositoryDb(repository);
    Transaction tx(db);
    db.exec("DELETE FROM restaurantTable");
    {
        // OR REPLACE: a table id the back office lists twice must not fail every download.
        Statement insert = db.prepare(
            "INSERT OR REPLACE INTO restaurantTable (uId, restaurantAreaUId, number, name, enable, "
            "createdDatetime, "
            "updatedDatetime, tableOrder, tableType, seatingQuantity, seatingFee, "
            "seatingMinFeeLimit) "
            "VALUES (?, ?, ?, ?, 1, datetime('now'), datetime('now'), ?, NULL, ?, NULL, NULL)");
        // Counts list entries, not distinct ids: for ids 5, 8, 5 the second 5 replaces the first
        // and ends with position 2, after 8 at position 1.
        std::int64_t position = 0;
        for (const FloorTable &t : tables) {
            insert.bindAll(integerIdOf(t.id), integerIdOf(t.areaId), t.name, t.name, position++,
                           t.seats);
            insert.run();
            insert.reset();
        }
    }
    tx.commit();
}

} // namespace station
