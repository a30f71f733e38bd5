#pragma once

// Colours and small building blocks shared by the front-of-house screens.

#include <QColor>
#include <QLabel>
#include <QString>

class QToolButton;
class QWidget;

namespace station::front {

inline const QColor kAccent{0x1E, 0x86, 0xE8};
inline const QColor kPrimary{0x10, 0x57, 0xC8};
inline const QColor kTeal{0x1E, 0x9E, 0x8B};
inline const QColor kOrange{0xE8, 0x91, 0x3A};
inline const QColor kRed{0xD6, 0x45, 0x45};
inline const QColor kDarkRed{0xC6, 0x28, 0x28};
inline const QColor kText{0x1F, 0x29, 0x33};
inline const QColor kSecondary{0x6B, 0x72, 0x80};
inline const QColor kSeparator{0xE5, 0xE7, 0xEB};
inline const QColor kBackground{0xF6, 0xF7, 0xF9};

// The colour at the given opacity, as a style-sheet "rgba(...)" text.
QString rgba(const QColor &color, double opacity);
QString hex(const QColor &color);

// A label that never reads its text as rich text.
QLabel *plainLabel(const QString &text, const QString &objectName, QWidget *parent);

// The white header of a front-of-house page: a back button, a title and a subtitle.
struct PageHeader
{
    QWidget *widget = nullptr;
    QToolButton *back = nullptr;
    QLabel *title = nullptr;
    QLabel *subtitle = nullptr;
};
PageHeader makePageHeader(QWidget *parent, const QString &objectName, const QString &titleName,
                          const QString &subtitleName, const QString &backToolTip);

// Shows a message at the bottom of the window for a while, in place of the one on screen.
void showSnackbar(QWidget *anchor, const QString &text, int milliseconds = 4000);

} // namespace station::front
