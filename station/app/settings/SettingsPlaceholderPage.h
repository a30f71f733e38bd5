#pragma once

#include "station/app/settings/SettingsSection.h"

#include <QScrollArea>

namespace station {

// The page of a settings section that has none of its own yet: "功能准备中", "即将开放".
class SettingsPlaceholderPage : public QScrollArea
{
    Q_OBJECT

public:
    explicit SettingsPlaceholderPage(SettingsSection section, QWidget *parent = nullptr);
};

} // namespace station
