#pragma once

// The switch-staff question of the staff chip. Accepted means "log out".

#include "station/widgets/StationDialog.h"

namespace station {

class SwitchStaffDialog : public StationDialog
{
    Q_OBJECT

public:
    SwitchStaffDialog(const QString &staffName, QWidget *anchor);
};

} // namespace station
