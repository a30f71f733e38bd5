#pragma once

// A settings row whose trailing control is a switch; taps go to the on-change action, and the
// switch shows the value it is given. A row that is not enabled ignores input.

#include "station/widgets/SettingRow.h"

#include <functional>

namespace station {

class SettingSwitch;

class SettingSwitchRow : public SettingRow
{
    Q_OBJECT

public:
    SettingSwitchRow(const QString &title, const std::optional<QString> &subtitle, bool value,
                     std::function<void(bool)> onChange, bool enabled = true,
                     QWidget *parent = nullptr);

    SettingSwitch *settingSwitch() const { return m_switch; }
    void setValue(bool value);
    void setSwitchEnabled(bool enabled);

private:
    SettingSwitch *m_switch;
};

} // namespace station
