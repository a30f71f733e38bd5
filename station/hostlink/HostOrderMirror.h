#pragma once

// The station's copies of the host's open orders: the client database's mirror, which a station
// started while the host is away shows, and the live tickets on screen. Each push and each
// listing of the host is written to both.

#include "station/core/FloorOverlay.h"
#include "station/core/LiveTickets.h"
#include "station/core/Providers.h"
#include "station/hostlink/HostLinkClient.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace station {

// Mirrors one push into the client database and the live tickets.
void applyHostPush(ProviderContainer &container, const HostPushEvent &event);
// Mirrors pushes in their order, in one transaction of the client database.
void applyHostPushes(ProviderContainer &container, std::span<const HostPushEvent> events);
// The same in the client database alone: the live tickets have them already.
void mirrorHostPushes(ProviderContainer &container, std::span<const HostPushEvent> events);

// Brings the client database's mirror of open orders to the host's listing: each listed order is
// written as listed, and every table the host no longer holds is cleared.
void mirrorHostListing(ProviderContainer &container, const TicketMap &tickets, std::int64_t userId);

// The push on the live tickets alone (when the database did not take it).
void applyToLiveTickets(LiveTickets &tickets, const HostPushEvent &event);

// Why a write of the client database's mirror would not go through now (the failure's text),
// none when it would: while another connection holds the database's write lock, taking it fails
// at once.
std::optional<std::string> mirrorWriteRefusal(ProviderContainer &container);

} // namespace station
