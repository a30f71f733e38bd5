/*
 * Holds a flag that starts from the client's link state, rises when the link goes down and falls
 * once the floor is listed.
 */
#include "station/hostlink/HostLinkDownNotifier.h"

#include "station/hostlink/HostLinkProvider.h"

namespace station {

HostLinkDownNotifier::HostLinkDownNotifier(const std::shared_ptr<HostLinkClient> &client)
    : Notifier<bool>(client && client->isLinkDown())
{
    // Without a client the flag stays false.
    if (!client)
        return;
    m_down = client->onLinkDown([this] { setState(true); });
}

const NotifierProvider<HostLinkDownNotifier>
    hostLinkDownProvider("hostLinkDownProvider", [](Ref &ref) {
        return std::make_shared<HostLinkDownNotifier>(ref.watch(hostLinkProvider));
    });

} // namespace station
