#pragma once

// The white card with a thin border and round corners that holds a panel of a page; its look
// is the theme's.

#include <QString>

class QWidget;

namespace station {

QWidget *makePanelCard(const QString &objectName, QWidget *parent);
// The orange card of a warning (queued offline orders, say).
void makeWarningCard(QWidget *card);

} // namespace station
