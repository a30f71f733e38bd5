#pragma once

#include <QString>

class QWidget;

namespace station {

// Shows a message for a while, in place of the one on screen. Every message has one place: the
// window's top bar (the sign-in frame's caption strip, else the window's top edge), on one line
// in the widest stretch of it where nothing is shown. Where that is too narrow it goes over the
// bar's figures between the brand and the controls, hiding each figure whole, and ends with "…"
// only where even that room is too narrow; its text and tooltip keep the whole message. It
// covers no control. A message shown whole lets every press through to what lies under it; one
// cut short takes a tap, which shows it whole under the bar, wrapped ("snackbarWhole"), until
// that is tapped in turn or the next message comes.
void showSnackbar(QWidget *anchor, const QString &text, int milliseconds = 4000);

} // namespace station
