#pragma once

#include <QString>

class QWidget;

namespace station {

// Shows a message for a while, in place of the one on screen. Every message has one place: the
// window's top bar (the sign-in frame's caption strip, else the window's top edge), in the
// widest stretch of it between its controls. It covers none of them, and lets every press
// through to what lies under it.
void showSnackbar(QWidget *anchor, const QString &text, int milliseconds = 4000);

} // namespace station
