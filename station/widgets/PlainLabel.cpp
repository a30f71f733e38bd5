/*
 * Sets the plain format before the text, so markup shows as typed; an empty name leaves the label
 * unnamed.
 */
#include "station/widgets/PlainLabel.h"

namespace station {

QLabel *plainLabel(const QString &text, const QString &objectName, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    if (!objectName.isEmpty())
        label->setObjectName(objectName);
    return label;
}

} // namespace station
