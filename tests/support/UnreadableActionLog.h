#pragma once

// The host's action log made unreadable while it lives: its table is moved aside and a view of
// it takes its name, whose result column fails to read for every row it finds (and which takes
// no new row). The table comes back, rows and all, when it goes.

#include "station/core/Sqlite.h"

namespace station::test {

class UnreadableActionLog
{
public:
    explicit UnreadableActionLog(Database &db) : m_db(db)
    {
        m_db.exec(
            "CREATE TABLE IF NOT EXISTS kavHostActionLog (requestId TEXT PRIMARY KEY, "
            "actionType INTEGER NOT NULL, resultJson TEXT NOT NULL, createdAt TEXT NOT NULL)");
        m_db.exec("ALTER TABLE kavHostActionLog RENAME TO kavHostActionLogAside");
        m_db.exec("CREATE VIEW kavHostActionLog AS SELECT requestId, actionType, json('{') AS "
                  "resultJson, createdAt FROM kavHostActionLogAside");
    }
    ~UnreadableActionLog()
    {
        m_db.exec("DROP VIEW kavHostActionLog");
        m_db.exec("ALTER TABLE kavHostActionLogAside RENAME TO kavHostActionLog");
    }
    UnreadableActionLog(const UnreadableActionLog &) = delete;
    UnreadableActionLog &operator=(const UnreadableActionLog &) = delete;

private:
    Database &m_db;
};

} // namespace station::test
