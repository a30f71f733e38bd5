/*
 * Publishes host link notices, numbering each from the one before.
 */
#include "station/hostlink/HostLinkNotice.h"

namespace station {

const NotifierProvider<HostLinkNoticeNotifier>
    hostLinkNoticeProvider("hostLinkNoticeProvider",
                           [](Ref &) { return std::make_shared<HostLinkNoticeNotifier>(); });

void HostLinkNoticeNotifier::tell(QString text)
{
    // The same text told twice gets 1, then 2, so the two compare unequal.
    const std::uint64_t serial = state() ? state()->serial + 1 : 1;
    setState(HostLinkNotice{serial, std::move(text)});
}

} // namespace station
