#pragma once

#include "station/widgets/SettingRow.h"

namespace station {

// A settings row with a control of the caller's choosing at its right end.
class SettingTrailingRow : public SettingRow
{
    Q_OBJECT

public:
    SettingTrailingRow(const QString &title, const std::optional<QString> &subtitle,
                       QWidget *trailing, QWidget *parent = nullptr);
};

} // namespace station
