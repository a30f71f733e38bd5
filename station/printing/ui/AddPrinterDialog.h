#pragma once

// Asks for the back office's name of a printer to list before the push log has brought it.
// Enter in the field adds nothing: only "添加" does.

#include "station/widgets/StationDialog.h"

#include <optional>

#include <QString>

class QLineEdit;

namespace station {

class AddPrinterDialog : public StationDialog
{
    Q_OBJECT

public:
    explicit AddPrinterDialog(QWidget *anchor);

    // The typed name trimmed, after "添加"; none after any other way of closing.
    const std::optional<QString> &addedName() const { return m_addedName; }

private:
    QLineEdit *m_name;
    std::optional<QString> m_addedName;
};

} // namespace station
