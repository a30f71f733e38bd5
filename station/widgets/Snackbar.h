#pragma once

#include <QString>

class QWidget;

namespace station {

// Shows a message at the bottom of the window for a while, in place of the one on screen.
void showSnackbar(QWidget *anchor, const QString &text, int milliseconds = 4000);

} // namespace station
