#pragma once

#include "station/core/PosDatabase.h"
#include "station/core/Providers.h"

namespace station {

// The client database; overridden at start with the database main opened.
extern const Provider<PosDatabasePtr> posDatabaseProvider;
// The repository over the client database.
extern const Provider<PosRepositoryPtr> posRepositoryProvider;

// Holds the host database while the station is the store's host; none otherwise.
class HostDatabaseHolder : public Notifier<PosDatabasePtr>
{
public:
    explicit HostDatabaseHolder(Ref &ref) : Notifier<PosDatabasePtr>(nullptr), m_ref(ref) {}
    PosDatabasePtr openHostDatabase();
    void closeHostDatabase();

private:
    Ref &m_ref;
};

extern const NotifierProvider<HostDatabaseHolder> hostDatabaseProvider;

} // namespace station
