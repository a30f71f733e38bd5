/*
 * Holds the fixed facts about each settings section and derives the sidebar's list from them. The
 * enabled flag in settingsSectionInfo decides whether enabledSettingsSections returns a section.
 * Nothing here is stored or changed at run time, so calls may come in any order.
 */
#include "station/app/settings/SettingsSection.h"

namespace station {

namespace {

// Sets the order of the sidebar's rows. A new enumerator must be added here too, or it is not
// listed even when enabled.
constexpr SettingsSection kAllSections[] = {SettingsSection::general, SettingsSection::receipt,
                                            SettingsSection::kitchen, SettingsSection::host,
                                            SettingsSection::fiscal,  SettingsSection::shortcuts,
                                            SettingsSection::account};

} // namespace

SettingsSectionInfo settingsSectionInfo(SettingsSection section)
{
    switch (section) {
    case SettingsSection::general:
        return {QStringLiteral("通用设置"), 0xF466, true};
    case SettingsSection::receipt:
        return {QStringLiteral("小票打印设置"), 0xF2EF, false};
    case SettingsSection::kitchen:
        return {QStringLiteral("厨打设置"), 0xF0662, true};
    case SettingsSection::host:
        return {QStringLiteral("主机与分机"), 0xEFBB, true};
    case SettingsSection::fiscal:
        return {QStringLiteral("税务插件"), 0xEE32, true};
    case SettingsSection::shortcuts:
        return {QStringLiteral("快捷菜单设置"), 0xF0D7, false};
    case SettingsSection::account:
        return {QStringLiteral("账号与系统"), 0xF1AC, false};
    }
    // Reached only by a value that matches no enumerator, since each case returns.
    return {QString(), 0, false};
}

QString settingsSectionText(SettingsSection section)
{
    // Indexed by the enumerator's integer value, so the names must keep enum order: host is 3 and
    // gives "SettingsSection.host".
    static const char *const names[] = {"general", "receipt",   "kitchen", "host",
                                        "fiscal",  "shortcuts", "account"};
    return QStringLiteral("SettingsSection.") + QLatin1String(names[static_cast<int>(section)]);
}

std::vector<SettingsSection> enabledSettingsSections()
{
    // With the flags above the result is general, kitchen, host, fiscal.
    std::vector<SettingsSection> sections;
    for (SettingsSection s : kAllSections)
        if (settingsSectionInfo(s).enabled)
            sections.push_back(s);
    return sections;
}

} // namespace station
