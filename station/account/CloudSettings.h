#pragma once

// The two deployment settings of the cloud client: the back office's base URL and the API key
// that identifies the station software. Never built in: taken from the environment
// (VAVARE_CLOUD_BASE_URL, VAVARE_CLOUD_API_KEY) or else from "cloud.json" in the
// configuration folder ({"baseUrl": "...", "apiKey": "..."}).

#include <QString>

namespace station {

inline constexpr const char *kCloudSettingsFileName = "cloud.json";

struct CloudSettings
{
    QString baseUrl; // absolute http(s) URL with a host, ending in "/"
    QString apiKey;  // 32 lower-case hexadecimal digits

    // Checks both values; a base URL without a final "/" gets one. A malformed value fails with
    // an AppException that names the setting and where it came from.
    static CloudSettings validated(const QString &baseUrl, const QString &apiKey, const QString &source);
    // Environment first, each variable on its own; the settings file fills what is missing.
    static CloudSettings load();
};

} // namespace station
