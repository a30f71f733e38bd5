// Builds an empty template database from SQL files: templatebuilder OUT.db IN.sql [IN.sql ...]
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <sqlite3.h>

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s OUT.db IN.sql...\n", argv[0]);
        return 2;
    }
    std::string out = argv[1];
    std::remove(out.c_str());
    sqlite3 *db = nullptr;
    if (sqlite3_open(out.c_str(), &db) != SQLITE_OK) {
        std::fprintf(stderr, "cannot create %s\n", out.c_str());
        return 1;
    }
    for (int i = 2; i < argc; ++i) {
        std::ifstream in(argv[i]);
        if (!in) {
            std::fprintf(stderr, "cannot read %s\n", argv[i]);
            return 1;
        }
        std::stringstream sql;
        sql << in.rdbuf();
        char *error = nullptr;
        if (sqlite3_exec(db, sql.str().c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            std::fprintf(stderr, "%s: %s\n", argv[i], error ? error : "error");
            sqlite3_free(error);
            sqlite3_close(db);
            std::remove(out.c_str());
            return 1;
        }
    }
    // Templates ship in rollback-journal mode; the station turns WAL on when it opens them.
    sqlite3_exec(db, "PRAGMA user_version = 1; VACUUM;", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return 0;
}
