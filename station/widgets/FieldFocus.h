#pragma once

// Where the typing goes on a screen with fields: into its first field as soon as the screen is
// shown, and, after an entry was refused, back into that entry's field with the entry selected,
// so that the next keys replace it.

class QLineEdit;
class QWidget;

namespace station {

// Gives the field the focus each time the screen is shown.
void focusFirstFieldOnShow(QWidget *screen, QWidget *field);
void takeBackRefusedEntry(QLineEdit *field);

} // namespace station
