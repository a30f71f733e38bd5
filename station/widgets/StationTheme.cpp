#include "station/widgets/StationTheme.h"

#include "vavare_ui_tokens/UiTokens.h"

#include <QApplication>
#include <QFont>
#include <QFrame>
#include <QKeyEvent>
#include <QMenu>
#include <QPalette>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>

namespace station {

namespace {

// The caption buttons' tooltips show after the pointer rests for 600 ms.
class StationStyle : public QProxyStyle
{
public:
    using QProxyStyle::QProxyStyle;
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        if (hint == SH_ToolTip_WakeUpDelay)
            return 600;
        // One dot for every password field, whatever the font offers.
        if (hint == SH_LineEdit_PasswordCharacter)
            return 0x2022;
        // A drop-down's list draws its own rounded frame (style sheet); its pop-up window none.
        if (hint == SH_ComboBox_PopupFrameStyle)
            return QFrame::NoFrame;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget) const override
    {
        // The pop-up window of a drop-down's list would fill a square panel behind the list.
        if (element == PE_PanelMenu && widget && widget->inherits("QComboBoxPrivateContainer"))
            return;
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }

    void polish(QWidget *widget) override
    {
        QProxyStyle::polish(widget);
        // Menus are rounded like the rest: their window is see-through so that only the
        // rounded frame of the style sheet is drawn.
        if (qobject_cast<QMenu *>(widget))
            widget->setAttribute(Qt::WA_TranslucentBackground);
        // A drop-down's list lies in a pop-up window of its own that paints a square panel
        // around it; that window is made see-through and frameless, so the list's rounded
        // frame is the edge.
        if (widget->inherits("QComboBoxPrivateContainer")) {
            widget->setWindowFlags(widget->windowFlags() | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
            widget->setAttribute(Qt::WA_TranslucentBackground);
        }
    }
};

QString css(const QColor &c)
{
    return c.alpha() == 255 ? c.name()
                            : QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

QColor withAlpha(QColor c, double alpha)
{
    c.setAlphaF(alpha);
    return c;
}

} // namespace

namespace {

// Takes the presses of a busy button: mouse, and the keys that click it.
class BusyButtonFilter : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!isButtonBusy(static_cast<QPushButton *>(watched)))
            return false;
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
            return true;
        case QEvent::KeyPress:
        case QEvent::KeyRelease: {
            const int key = static_cast<QKeyEvent *>(event)->key();
            return key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter ||
                   key == Qt::Key_Select;
        }
        default:
            return false;
        }
    }
};

} // namespace

void setButtonBusy(QPushButton *button, bool busy)
{
    if (!button->findChild<BusyButtonFilter *>(QString(), Qt::FindDirectChildrenOnly))
        button->installEventFilter(new BusyButtonFilter(button));
    if (isButtonBusy(button) == busy)
        return;
    button->setProperty("busy", busy);
    button->setDown(false);
    button->style()->unpolish(button);
    button->style()->polish(button);
    button->update();
}

bool isButtonBusy(const QPushButton *button)
{
    return button->property("busy").toBool();
}

void setButtonRole(QPushButton *button, ButtonRole role)
{
    static const char *const names[] = {"primary", "secondary", "destructive"};
    button->setProperty("role", QString::fromLatin1(names[static_cast<int>(role)]));
    button->style()->unpolish(button);
    button->style()->polish(button);
}

StationTheme buildStationTheme()
{
    StationTheme t;
    t.seed = QColor(QLatin1String(tokens::kPrimary));
    t.primary = t.seed;
    t.surface = QColor(QLatin1String(tokens::kSurface));
    t.scaffoldBackground = QColor(QLatin1String(tokens::kPageBackground));
    t.divider = QColor(QLatin1String(tokens::kSeparator));
    t.textPrimary = QColor(QLatin1String(tokens::kTextPrimary));
    t.textSecondary = QColor(QLatin1String(tokens::kTextSecondary));
    t.error = QColor(QLatin1String(tokens::kError));
    t.destructive = QColor(QLatin1String(tokens::kDestructive));
    t.titleLarge = {tokens::kTitleLarge, 600, t.textPrimary};
    t.titleMedium = {tokens::kTitleMedium, 600, t.textPrimary};
    t.bodyMedium = {tokens::kBodyMedium, 400, t.textPrimary};
    t.labelMedium = {tokens::kLabelMedium, 400, t.textSecondary};
    return t;
}

QString stationStyleSheet(const StationTheme &t)
{
    const QString primary = css(t.primary);
    const QString tint12 = css(withAlpha(t.primary, 0.12));
    const QString primaryHover = css(t.primary.darker(112));
    QString s;
    // No font size on every widget: a style sheet size would win over the sizes set in code.
    s += QStringLiteral("QWidget { color: %1; }\n").arg(css(t.textPrimary));
    s += QStringLiteral("#routerView, #authFrame, #shellPageHost, #bootPage, #routerErrorPage { background: %1; }\n")
             .arg(css(t.scaffoldBackground));
    s += QStringLiteral("#authCaptionStrip { background: %1; }\n").arg(css(t.surface));
    s += QStringLiteral("#navRailScroll, #navRailTopGroup { background: transparent; }\n");
    s += QStringLiteral("QLabel[textStyle=\"titleLarge\"] { font-size: %1px; font-weight: %2; color: %3; }\n")
             .arg(t.titleLarge.pixelSize).arg(t.titleLarge.weight).arg(css(t.titleLarge.color));
    s += QStringLiteral("QLabel[textStyle=\"titleMedium\"] { font-size: %1px; font-weight: %2; color: %3; }\n")
             .arg(t.titleMedium.pixelSize).arg(t.titleMedium.weight).arg(css(t.titleMedium.color));
    s += QStringLiteral("QLabel[textStyle=\"labelMedium\"] { font-size: %1px; color: %2; }\n")
             .arg(t.labelMedium.pixelSize).arg(css(t.labelMedium.color));
    s += QStringLiteral("QLabel[textStyle=\"error\"] { color: %1; }\n").arg(css(t.error));
    s += QStringLiteral("#routerErrorTitle, #dialogTitle { font-size: %1px; font-weight: 600; }\n").arg(t.titleLarge.pixelSize);
    s += QStringLiteral("#staffRoleBadge { font-size: 12px; font-weight: 600; color: %1; background: %2;"
                        " border-radius: 6px; padding: 2px 6px; }\n")
             .arg(primary, tint12);
    s += QStringLiteral("#authCard { background: %1; border: 1px solid %2; border-radius: 16px; }\n")
             .arg(css(t.surface), css(t.divider));
    s += QStringLiteral("QLineEdit { background: %1; border: 1px solid %2; border-radius: 8px; padding: 8px 10px;"
                        " min-height: 22px; selection-background-color: %3; }\n")
             .arg(css(t.surface), css(t.divider), primary);
    s += QStringLiteral("QLineEdit:focus { border: 2px solid %1; padding: 7px 9px; }\n").arg(primary);
    s += QStringLiteral("QLineEdit:disabled { color: %1; background: %2; }\n").arg(css(t.textSecondary), css(t.scaffoldBackground));
    s += QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 8px;"
                        " padding: 10px 18px; font-weight: 600; }\n")
             .arg(primary);
    s += QStringLiteral("QPushButton:hover { background: %1; }\n").arg(primaryHover);
    s += QStringLiteral("QPushButton:disabled { background: %1; color: %2; }\n").arg(css(t.divider), css(t.textSecondary));
    s += QStringLiteral("QPushButton[role=\"secondary\"] { background: %1; color: %2; border: 1px solid %2; }\n")
             .arg(tint12, primary);
    s += QStringLiteral("QPushButton[role=\"secondary\"]:hover { background: %1; }\n").arg(css(withAlpha(t.primary, 0.2)));
    s += QStringLiteral("QPushButton[role=\"destructive\"] { background: %1; color: white; }\n").arg(css(t.destructive));
    s += QStringLiteral("QPushButton[role=\"destructive\"]:hover { background: %1; }\n").arg(css(t.destructive.darker(112)));
    s += QStringLiteral("QPushButton[role]:disabled { background: %1; color: %2; border: none; }\n")
             .arg(css(t.divider), css(t.textSecondary));
    s += QStringLiteral("QPushButton[busy=\"true\"] { background: %1; color: %2; border: none; }\n")
             .arg(css(t.divider), css(t.textSecondary));
    s += QStringLiteral("QPushButton[variant=\"text\"] { background: transparent; color: %1; font-weight: 500; }\n").arg(primary);
    s += QStringLiteral("QPushButton[variant=\"text\"]:hover { background: %1; }\n").arg(tint12);
    s += QStringLiteral("QPushButton[variant=\"text\"]:disabled { color: %1; background: transparent; }\n").arg(css(t.textSecondary));
    s += QStringLiteral("QProgressBar { background: %1; border: none; border-radius: 3px; max-height: 6px; min-height: 6px; }\n")
             .arg(css(t.divider));
    s += QStringLiteral("QProgressBar::chunk { background: %1; border-radius: 3px; }\n").arg(primary);
    // Drop-downs: a field like the line edits, its list and every menu a rounded pop-up.
    s += QStringLiteral("QComboBox { background: %1; border: 1px solid %2; border-radius: 8px; padding: 7px 10px;"
                        " min-height: 22px; }\n")
             .arg(css(t.surface), css(t.divider));
    s += QStringLiteral("QComboBox:focus, QComboBox:on { border: 1px solid %1; }\n").arg(primary);
    s += QStringLiteral("QComboBox:disabled { color: %1; background: %2; }\n")
             .arg(css(t.textSecondary), css(t.scaffoldBackground));
    s += QStringLiteral("QComboBox QAbstractItemView, QMenu { background: %1; border: 1px solid %2; border-radius: 10px;"
                        " padding: 4px; outline: none; selection-background-color: %3; selection-color: %4; }\n")
             .arg(css(t.surface), css(t.divider), tint12, css(t.textPrimary));
    s += QStringLiteral("QComboBox QAbstractItemView::item { min-height: 32px; padding: 0 8px; border-radius: 6px; }\n");
    s += QStringLiteral("QMenu::item { padding: 8px 28px 8px 12px; border-radius: 6px; }\n");
    s += QStringLiteral("QMenu::item:selected { background: %1; color: %2; }\n").arg(tint12, css(t.textPrimary));
    s += QStringLiteral("QDialog { background: %1; }\n").arg(css(t.surface));
    // A dialog drawn in the window dims it itself and brings its own card.
    s += QStringLiteral("QDialog[overlay=\"true\"] { background: transparent; }\n");
    s += QStringLiteral("QFrame[dialogCard=\"true\"] { background: %1; border: 1px solid %2; "
                        "border-radius: 16px; }\n")
             .arg(css(t.surface), css(t.divider));
    s += QStringLiteral("QToolTip { color: white; background: %1; border: none; padding: 4px 8px; }\n").arg(css(t.textPrimary));
    return s;
}

void applyStationTheme(QApplication &app, const StationTheme &theme)
{
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPixelSize(theme.bodyMedium.pixelSize);
    app.setFont(font);
    app.setStyle(new StationStyle(QStyleFactory::create(QStringLiteral("Fusion"))));
    QPalette palette = app.palette();
    palette.setColor(QPalette::Window, theme.scaffoldBackground);
    palette.setColor(QPalette::Base, theme.surface);
    palette.setColor(QPalette::Button, theme.surface);
    palette.setColor(QPalette::WindowText, theme.textPrimary);
    palette.setColor(QPalette::Text, theme.textPrimary);
    palette.setColor(QPalette::Highlight, theme.primary);
    palette.setColor(QPalette::PlaceholderText, theme.textSecondary);
    app.setPalette(palette);
    app.setStyleSheet(stationStyleSheet(theme));
}

} // namespace station
