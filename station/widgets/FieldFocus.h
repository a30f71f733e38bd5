#pragma once

// Where the focus goes: on a screen with fields into its first field as soon as the screen is
// shown, and, after an entry was refused, back into that entry's field with the entry selected,
// so that the next keys replace it; from a part of a page that is rebuilt to the same control
// of the part that replaces it.

class QLineEdit;
class QWidget;

namespace station {

// Gives the field the focus each time the screen is shown.
void focusFirstFieldOnShow(QWidget *screen, QWidget *field);
void takeBackRefusedEntry(QLineEdit *field);

// Before `from` leaves the page for `to`: when the focus is inside `from`, it goes to the widget
// of `to` reached by the same object names, or, when there is none that takes it, nowhere, so
// that hiding `from` hands it to no other control (which would scroll the page to that one).
void carryFocus(QWidget *from, QWidget *to);

} // namespace station
