#pragma once

#include "station/core/Providers.h"

#include <QByteArray>

namespace station {

// The store key of the signed-in merchant (empty while none), set by the session notifier beside
// the store id; the link clients prove it to the host.
class HostLinkKeyNotifier : public Notifier<QByteArray>
{
public:
    HostLinkKeyNotifier() : Notifier<QByteArray>(QByteArray()) {}
    void set(QByteArray key) { setState(std::move(key)); }
};

extern const NotifierProvider<HostLinkKeyNotifier> hostLinkKeyProvider;

} // namespace station
