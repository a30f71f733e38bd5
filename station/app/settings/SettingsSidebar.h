#pragma once

// The settings page's list of sections: one item per enabled section, in order, with a divider
// after the kitchen and the host items.

#include "station/app/settings/SettingsSection.h"

#include <functional>
#include <vector>

#include <QWidget>

namespace station {

class SettingsSidebarItem;

class SettingsSidebar : public QWidget
{
    Q_OBJECT

public:
    SettingsSidebar(SettingsSection selected, std::function<void(SettingsSection)> onSelect,
                    QWidget *parent = nullptr);

    void setSelected(SettingsSection section);
    const std::vector<SettingsSidebarItem *> &items() const { return m_items; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::vector<SettingsSidebarItem *> m_items;
};

} // namespace station
