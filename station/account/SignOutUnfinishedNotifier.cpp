/*
 * Defines the provider of a notifier that starts with no text until set gives it one.
 */
#include "station/account/SignOutUnfinishedNotifier.h"

namespace station {

const NotifierProvider<SignOutUnfinishedNotifier>
    signOutUnfinishedProvider("signOutUnfinishedProvider",
                              [](Ref &) { return std::make_shared<SignOutUnfinishedNotifier>(); });

} // namespace station
