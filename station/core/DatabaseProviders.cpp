/*
 * Wires the client database, its repository and the host database into the providers. The client
 * database has to be overridden before anything reads it or the repository, because its default
 * throws.
 */
#include "station/core/DatabaseProviders.h"

#include "station/core/Errors.h"

namespace station {

const Provider<PosDatabasePtr> posDatabaseProvider("posDatabaseProvider", [](Ref &) -> PosDatabasePtr {
    throw StateError("PosDatabase(client) 未在 main 中注入");
});

const Provider<PosRepositoryPtr> posRepositoryProvider("posRepositoryProvider", [](Ref &ref) {
    return std::make_shared<PosRepository>(ref.watch(posDatabaseProvider));
});

const NotifierProvider<HostDatabaseHolder> hostDatabaseProvider(
    "hostDatabaseProvider", [](Ref &ref) { return std::make_shared<HostDatabaseHolder>(ref); });

PosDatabasePtr HostDatabaseHolder::openHostDatabase()
{
    // A repeated call returns the database already held instead of opening another.
    if (state())
        return state();
    PosDatabasePtr database = openDatabases(VavAreDatabaseRole::host);
    // The callback captures the pointer itself, so it does not depend on the holder's state at
    // disposal.
    m_ref.onDispose([database] { closePosDatabase(*database); });
    setState(database);
    return database;
}

void HostDatabaseHolder::closeHostDatabase()
{
    if (PosDatabasePtr database = state())
        closePosDatabase(*database);
    setState(nullptr);
}

} // namespace station
