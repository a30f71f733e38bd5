#pragma once

// The settings destination: the section sidebar and, beside it, the page of the selected
// section. A section's page is made anew each time it is selected.

#include "station/app/settings/SettingsSection.h"
#include "station/core/Providers.h"

#include <QWidget>

class QVBoxLayout;

namespace station {

class SettingsSidebar;

class SettingsPage : public QWidget
{
    Q_OBJECT

public:
    explicit SettingsPage(ProviderContainer &container, QWidget *parent = nullptr);

    SettingsSection selectedSection() const { return m_selected; }
    void selectSection(SettingsSection section);
    QWidget *sectionPage() const { return m_page; }
    SettingsSidebar *sidebar() const { return m_sidebar; }

private:
    QWidget *buildSectionPage(SettingsSection section);

    ProviderContainer &m_container;
    SettingsSection m_selected = SettingsSection::general;
    SettingsSidebar *m_sidebar;
    QWidget *m_content;
    QVBoxLayout *m_contentLayout;
    QWidget *m_page = nullptr;
};

} // namespace station
