/*
 * Passes its arguments straight to the base row, adding no state or behaviour of its own.
 */
#include "station/widgets/SettingTrailingRow.h"

namespace station {

SettingTrailingRow::SettingTrailingRow(const QString &title, const std::optional<QString> &subtitle,
                                       QWidget *trailing, QWidget *parent)
    : SettingRow(title, subtitle, trailing, parent)
{
}

} // namespace station
