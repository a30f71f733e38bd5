#pragma once

#include <QString>

class QScrollArea;
class QWidget;

namespace station {

// A frameless scroll area for content inside a card: the card's own background shows through
// under and below the content (a scroll area paints its content in the window colour).
QScrollArea *makeCardScrollArea(const QString &objectName, QWidget *content, QWidget *parent);

} // namespace station
