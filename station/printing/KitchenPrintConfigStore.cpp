/*
 * Keeps the kitchen print configuration as JSON text under one preferences key. A save reads the
 * old text again, carries over what the parser could not read, and only then overwrites the key.
 */
#include "station/printing/KitchenPrintConfigStore.h"

#include "station/core/ConfigKeys.h"
#include "station/core/Errors.h"

namespace station {

namespace {

QString configKey()
{
    return QString::fromLatin1(config::kKitchenPrint);
}

} // namespace

KitchenPrintConfig KitchenPrintConfigStore::loadKitchenPrintConfig() const
{
    std::optional<QString> text = m_prefs->getString(configKey());
    // An empty text counts as nothing stored, here and in the save.
    if (!text || text->isEmpty())
        return defaultKitchenPrintConfig;
    return readStoredKitchenPrintConfig(*text).config;
}

QCoro::Task<> KitchenPrintConfigStore::saveKitchenPrintConfig(KitchenPrintConfig config) const
{
    Json object = kitchenPrintConfigToJson(config);
    // The stored text is looked at again here rather than remembered from the load, so that what
    // is kept is what the preferences hold now.
    if (std::optional<QString> old = m_prefs->getString(configKey()); old && !old->isEmpty()) {
        StoredKitchenPrintConfig stored = readStoredKitchenPrintConfig(*old);
        if (stored.unreadable) {
            // This copy has to succeed before the main key is overwritten; the throw leaves the
            // old text in place.
            if (!m_prefs->setString(QString::fromLatin1(kKitchenPrintUnreadableKey), *old))
                throw AppException(std::string("无法保存设置 ") + kKitchenPrintUnreadableKey);
        } else {
            Json &targets = object["targets"];
            for (const auto &[name, value] : stored.unreadTargets.items()) {
                // With "A" and "B" unread and config naming "A", only "B" is written back.
                if (!config.findTarget(fromStd(name)))
                    targets[name] = value;
            }
        }
    }
    if (!m_prefs->setString(configKey(), fromStd(dumpJson(object))))
        throw AppException(std::string("无法保存设置 ") + config::kKitchenPrint);
    co_return;
}

} // namespace station
