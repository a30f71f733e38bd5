#pragma once

#include <QLabel>
#include <QString>

class QWidget;

namespace station {

// A label that never reads its text as rich text.
QLabel *plainLabel(const QString &text, const QString &objectName, QWidget *parent);

} // namespace station
