#pragma once

// One section in the settings sidebar: a 44-high row with a marker bar, the section's icon and
// its label; the whole row is the tap target.

#include "station/app/settings/SettingsSection.h"

#include <QAbstractButton>

class QLabel;

namespace station {

class SettingsSidebarItem : public QAbstractButton
{
    Q_OBJECT

public:
    SettingsSidebarItem(SettingsSection section, bool selected, QWidget *parent = nullptr);

    SettingsSection section() const { return m_section; }
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    QLabel *label() const { return m_label; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();

    SettingsSection m_section;
    bool m_selected;
    QLabel *m_icon;
    QLabel *m_label;
};

} // namespace station
