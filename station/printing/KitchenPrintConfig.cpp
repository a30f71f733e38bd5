/*
 * Looks up, changes and stores printer targets held as a list of name and target pairs. Changes
 * work on copies: withTarget edits a copied list and hands it to copyWith, leaving the original
 * config as it was. kitchenPrintConfigToJson writes the stored form, and
 * readStoredKitchenPrintConfig reads it back target by target, so damage to one entry does not
 * cost the others.
 */
#include "station/printing/KitchenPrintConfig.h"

#include "station/core/Errors.h"

namespace station {

const KitchenPrintConfig defaultKitchenPrintConfig{};

const KitchenPrintTarget *KitchenPrintConfig::findTarget(const QString &printerName) const
{
    // The first match wins. The pointer leads into this config's own vector, so it must not be
    // used after targets changes or the config is gone.
    for (const auto &[name, target] : targets) {
        if (name == printerName)
            return &target;
    }
    return nullptr;
}

const KitchenPrintTarget &KitchenPrintConfig::kitchenTargetFor(const QString &printerName) const
{
    const KitchenPrintTarget *target = findTarget(printerName);
    return target ? *target : defaultKitchenPrintTarget;
}

KitchenPrintConfig KitchenPrintConfig::copyWith(std::optional<bool> newEnabled,
                                                std::optional<KitchenPrintTargets> newTargets) const
{
    KitchenPrintConfig copy = *this;
    if (newEnabled)
        copy.enabled = *newEnabled;
    if (newTargets)
        copy.targets = std::move(*newTargets);
    return copy;
}

KitchenPrintConfig KitchenPrintConfig::withTarget(const QString &printerName,
                                                  const KitchenPrintTarget &target) const
{
    KitchenPrintTargets next = targets;
    bool replaced = false;
    for (auto &[name, existing] : next) {
        if (name == printerName) {
            existing = target;
            replaced = true;
            break;
        }
    }
    if (!replaced)
        next.emplace_back(printerName, target);
    return copyWith(std::nullopt, std::move(next));
}

Json kitchenPrintConfigToJson(const KitchenPrintConfig &config)
{
    Json targets = Json::object();
    // The name is the key, so entries sharing a name would end as one, the later replacing the
    // earlier; withTarget adds no second entry for a name.
    for (const auto &[name, target] : config.targets)
        targets[toStd(name)] = kitchenTargetToJson(target);
    Json object = Json::object();
    object["enabled"] = config.enabled;
    object["targets"] = std::move(targets);
    return object;
}

StoredKitchenPrintConfig readStoredKitchenPrintConfig(const QString &text)
{
    StoredKitchenPrintConfig stored;
    std::optional<Json> decoded = tryParseJson(toStd(text));
    if (!decoded || !decoded->is_object()) {
        stored.unreadable = true;
        return stored;
    }
    const Json &object = *decoded;
    KitchenPrintConfig config;
    if (auto it = object.find("targets"); it != object.end() && it->is_object()) {
        for (const auto &[name, value] : it->items()) {
            // One bad target is left out on its own; the other printers keep their targets.
            try {
                // The value is converted before emplace_back runs, so a failed conversion leaves
                // no half-made entry in targets.
                config.targets.emplace_back(fromStd(name), kitchenTargetFromJson(value));
            } catch (const StationError &) {
                stored.unreadTargets[name] = value;
            }
        }
    } else if (it != object.end() && !it->is_null()) {
        // Only the flag is set here: enabled is still read below and kept. A missing or null
        // "targets" is not flagged and gives an empty list.
        stored.unreadable = true;
    }
    auto enabled = object.find("enabled");
    // Only a stored boolean false turns printing off; a missing key, null, 0 or the string "false"
    // leaves it on.
    config.enabled = !(enabled != object.end() && enabled->is_boolean() && !enabled->get<bool>());
    stored.config = std::move(config);
    return stored;
}

} // namespace station
