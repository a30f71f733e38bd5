#pragma once

// The station theme: its palette and type sizes, and the one style sheet every screen uses.

#include <QColor>
#include <QString>

class QApplication;
class QPushButton;

namespace station {

struct TextStyle
{
    int pixelSize = 14;
    int weight = 400;
    QColor color;
};

struct StationTheme
{
    QColor seed;
    QColor primary;
    QColor surface;
    QColor scaffoldBackground;
    QColor divider;
    QColor textPrimary;
    QColor textSecondary;
    QColor error;
    QColor destructive;
    TextStyle titleLarge;
    TextStyle titleMedium;
    TextStyle bodyMedium;
    TextStyle labelMedium;
};

// What a button does decides how it looks: primary (filled accent), secondary (accent outline
// on a light tint), destructive (filled red); text buttons keep the "variant" "text".
enum class ButtonRole { primary, secondary, destructive };
void setButtonRole(QPushButton *button, ButtonRole role);
// A busy button is drawn like a disabled one and takes no press, but keeps the focus it has:
// disabling a focused button would hand the focus to the next control and scroll a page to it.
void setButtonBusy(QPushButton *button, bool busy);
bool isButtonBusy(const QPushButton *button);

StationTheme buildStationTheme();
QString stationStyleSheet(const StationTheme &theme);
// Font, palette, style sheet and tooltip delay on the whole application.
void applyStationTheme(QApplication &app, const StationTheme &theme);

} // namespace station
