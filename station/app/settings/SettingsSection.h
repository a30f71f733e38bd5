#pragma once

// The sections of the settings page: label, icon code point and whether the sidebar offers it.

#include <vector>

#include <QString>

namespace station {

enum class SettingsSection { general, receipt, kitchen, host, fiscal, shortcuts, account };

struct SettingsSectionInfo
{
    QString label;
    char32_t icon; // a code point of the Material Icons font
    bool enabled;
};

SettingsSectionInfo settingsSectionInfo(SettingsSection section);
// "SettingsSection.general", ...
QString settingsSectionText(SettingsSection section);
// The sections the sidebar lists, in enum order.
std::vector<SettingsSection> enabledSettingsSections();

} // namespace station
