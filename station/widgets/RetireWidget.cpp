/*
 * Hides a widget and clears the names in its whole subtree, so that a replacement may reuse them
 * before the deferred deletion runs.
 */
#include "station/widgets/RetireWidget.h"

#include <QLayout>
#include <QWidget>

namespace station {

void retireWidget(QWidget *widget)
{
    widget->hide();
    for (QObject *child : widget->findChildren<QObject *>())
        child->setObjectName(QString());
    widget->setObjectName(QString());
    widget->deleteLater();
}

void retireWidget(QLayout *layout, QWidget *widget)
{
    layout->removeWidget(widget);
    retireWidget(widget);
}

} // namespace station
