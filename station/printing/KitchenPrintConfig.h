#pragma once

// This station's kitchen print switch and its printer targets by printer name.

#include "station/core/Json.h"
#include "station/printing/KitchenPrintTarget.h"

#include <optional>
#include <utility>
#include <vector>

#include <QString>

namespace station {

// Printer name to target, in insertion order.
using KitchenPrintTargets = std::vector<std::pair<QString, KitchenPrintTarget>>;

struct KitchenPrintConfig
{
    bool enabled = true;
    KitchenPrintTargets targets;

    // The target stored under exactly this name (no trimming, case counts), else the default.
    const KitchenPrintTarget &kitchenTargetFor(const QString &printerName) const;
    const KitchenPrintTarget *findTarget(const QString &printerName) const;

    // A copy with the fields given replaced.
    KitchenPrintConfig copyWith(std::optional<bool> enabled,
                                std::optional<KitchenPrintTargets> targets = {}) const;
    // A copy whose targets hold target under printerName: an existing name keeps its place, a new
    // one comes last.
    KitchenPrintConfig withTarget(const QString &printerName,
                                  const KitchenPrintTarget &target) const;

    bool operator==(const KitchenPrintConfig &) const = default;
};

// Printing on, no targets.
extern const KitchenPrintConfig defaultKitchenPrintConfig;

// The stored object {"enabled", "targets"}.
Json kitchenPrintConfigToJson(const KitchenPrintConfig &config);

// What a stored text holds. A target that cannot be read is left out of config and kept, as it
// was stored, in unreadTargets. A text that is not a JSON object gives the default config; such a
// text, and one whose "targets" is neither an object nor null, is unreadable as a whole.
struct StoredKitchenPrintConfig
{
    KitchenPrintConfig config;
    bool unreadable = false;
    Json unreadTargets = Json::object();
};

StoredKitchenPrintConfig readStoredKitchenPrintConfig(const QString &text);

} // namespace station
