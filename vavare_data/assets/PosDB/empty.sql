-- Sync.db, appLog.db and syncLog.db are opened but never queried: any valid database serves.
PRAGMA user_version = 1;
