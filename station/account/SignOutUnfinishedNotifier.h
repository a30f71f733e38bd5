#pragma once

#include "station/core/Providers.h"

#include <optional>

#include <QString>

namespace station {

// What the merchant login screen says of a sign-out that could not clear the stored sign-in: at
// the sign-out itself, and at every start until one clears it; none after a merchant login.
class SignOutUnfinishedNotifier : public Notifier<std::optional<QString>>
{
public:
    SignOutUnfinishedNotifier() : Notifier<std::optional<QString>>(std::nullopt) {}
    void set(std::optional<QString> text) { setState(std::move(text)); }
};

extern const NotifierProvider<SignOutUnfinishedNotifier> signOutUnfinishedProvider;

} // namespace station
