#pragma once

// Taking a widget away while a press on it may still be running: it is gone at once for the eye
// and for look-ups by name, and deleted once the event that got us here ends.

class QLayout;
class QWidget;

namespace station {

void retireWidget(QWidget *widget);
// Same, after taking it off the layout.
void retireWidget(QLayout *layout, QWidget *widget);

} // namespace station
