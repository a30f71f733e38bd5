#pragma once

// What the cashier is told at start of the tables an earlier run left with dishes that never
// reached the kitchen: how many, then every table in a list that scrolls, and "知道了". The
// shell keeps it open until that is pressed.

#include "station/widgets/StationDialog.h"

#include <QStringList>

class QLabel;

namespace station {

class UnprintedTablesDialog : public StationDialog
{
    Q_OBJECT

public:
    UnprintedTablesDialog(QWidget *anchor, const QStringList &tables);

    QLabel *messageLabel() const { return m_message; }
    QLabel *tablesLabel() const { return m_tables; }

private:
    QLabel *m_message;
    QLabel *m_tables;
};

} // namespace station
