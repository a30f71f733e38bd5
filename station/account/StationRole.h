#pragma once

// The two session operations that set the station's LAN role: start this station as the store's
// host, or make it the client of a host at a typed address.

#include "station/session/DeviceSession.h"
#include "station/core/Providers.h"

#include <memory>
#include <optional>

#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

namespace station {

// Starts the host service for the current session's store and saves the session with the host
// role and its local address. Fails with "请先选择门店" without a store; a failed start leaves
// the session as it was.
QCoro::Task<void> startHostForSession(ProviderContainer &container);

// Probes the address; only a host of this system (and of the session's store, when it has one)
// is taken. Then stops the host service, closes the host database and saves the session as the
// client of that host. A failed probe changes nothing.
QCoro::Task<void> switchToClientRole(ProviderContainer &container, QString address);

// The host a station joins as its client when the merchant signs in, in place of starting as
// the store's host: VAVARE_JOIN_HOST (an address as the role screen takes it), none when unset
// or blank. Several stations of one store on one machine, as the demo starts them, use it.
extern const Provider<std::optional<QString>> joinHostAddressProvider;

// The session of a station told to join a host that is not yet the client of that address.
bool mustJoinHost(ProviderContainer &container, const DeviceSession &session);

// The URI of the text, or none when it is not a valid URI.
std::optional<QUrl> tryParseUri(const QString &text);
// What the role screen's host IP field starts with: in the client role the host part of the
// saved address (the whole text when it does not parse), else nothing. The port is left out.
QString prefillHostIp(const DeviceSession &session);

} // namespace station
