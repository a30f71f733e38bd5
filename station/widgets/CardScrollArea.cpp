/*
 * Wraps a widget in a frameless area that scrolls only vertically and fills no background, so what
 * lies behind shows through.
 */
#include "station/widgets/CardScrollArea.h"

#include <QScrollArea>

namespace station {

QScrollArea *makeCardScrollArea(const QString &objectName, QWidget *content, QWidget *parent)
{
    auto *scroll = new QScrollArea(parent);
    scroll->setObjectName(objectName);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll area owns the content from here on and deletes it with itself.
    scroll->setWidget(content);
    // setWidget turns the content's background filling on.
    content->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    return scroll;
}

} // namespace station
