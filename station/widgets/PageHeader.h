#pragma once

#include <QString>

class QLabel;
class QToolButton;
class QWidget;

namespace station {

// The white header of a page inside the shell: a back button, a title and a subtitle.
struct PageHeader
{
    QWidget *widget = nullptr;
    QToolButton *back = nullptr;
    QLabel *title = nullptr;
    QLabel *subtitle = nullptr;
};

PageHeader makePageHeader(QWidget *parent, const QString &objectName, const QString &titleName,
                          const QString &subtitleName, const QString &backToolTip);

} // namespace station
