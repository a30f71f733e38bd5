#pragma once

// Asks for the back office's name of a printer to list before the push log has brought it.

#include "station/printing/ui/BarrierDialog.h"

#include <optional>

#include <QString>

class QLineEdit;

namespace station {

class AddPrinterDialog : public BarrierDialog
{
    Q_OBJECT

public:
    explicit AddPrinterDialog(QWidget *parent);

    // The typed name trimmed, after "添加"; none after any other way of closing.
    const std::optional<QString> &addedName() const { return m_addedName; }

private:
    QLineEdit *m_name;
    std::optional<QString> m_addedName;
};

} // namespace station
