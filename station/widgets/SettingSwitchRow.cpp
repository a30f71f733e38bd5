/*
 * Creates a switch, hands it to the base row as the trailing control and forwards the values it
 * requests to the caller's callback. A request does not move the switch; that takes a setValue
 * call.
 */
#include "station/widgets/SettingSwitchRow.h"

#include "station/widgets/SettingSwitch.h"

namespace station {

namespace {

SettingSwitch *makeSwitch(bool value)
{
    auto *s = new SettingSwitch(value);
    s->setObjectName(QStringLiteral("settingSwitch"));
    return s;
}

} // namespace

SettingSwitchRow::SettingSwitchRow(const QString &title, const std::optional<QString> &subtitle,
                                   bool value, std::function<void(bool)> onChange, bool enabled,
                                   QWidget *parent)
    : SettingRow(title, subtitle, makeSwitch(value), parent),
      m_switch(static_cast<SettingSwitch *>(trailing()))
{
    m_switch->setAccessibleName(title);
    m_switch->setEnabled(enabled);
    connect(m_switch, &SettingSwitch::changeRequested, this,
            [onChange = std::move(onChange)](bool next) {
                // Calling an empty std::function would throw, so a row without a callback ignores
                // the request.
                if (onChange)
                    onChange(next);
            });
}

void SettingSwitchRow::setValue(bool value)
{
    m_switch->setValue(value);
}

void SettingSwitchRow::setSwitchEnabled(bool enabled)
{
    m_switch->setEnabled(enabled);
}

} // namespace station
