#include "station/widgets/StationTheme.h"

#include "station/widgets/Palette.h"
#include "vavare_ui_tokens/BrandAssets.h"
#include "vavare_ui_tokens/UiTokens.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFont>
#include <QFrame>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QStyledItemDelegate>

namespace station {

namespace {

// The helper of kind T that an object already has. The helpers have no meta-object of their
// own, so findChild would take any child for one.
template <class T> T *helperOf(const QObject *owner)
{
    for (QObject *child : owner->children())
        if (auto *helper = dynamic_cast<T *>(child))
            return helper;
    return nullptr;
}

// Keeps a pop-up window's shape to its rounded frame, whatever its size. The window itself is
// opaque: without a compositor a see-through window shows black wherever it paints nothing, so
// the pop-up fills every pixel of its shape and the shape, not transparency, rounds it.
class RoundedPopupMask : public QObject
{
public:
    static void attach(QWidget *popup)
    {
        if (helperOf<RoundedPopupMask>(popup))
            return;
        popup->setAttribute(Qt::WA_TranslucentBackground, false);
        popup->setAttribute(Qt::WA_NoSystemBackground, false);
        // The corners inside the shape, beside the rounded border, take the pop-up's surface.
        popup->setBackgroundRole(QPalette::Base);
        popup->installEventFilter(new RoundedPopupMask(popup));
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Resize || event->type() == QEvent::Show) {
            auto *popup = static_cast<QWidget *>(watched);
            QPainterPath shape;
            shape.addRoundedRect(QRectF(popup->rect()), kPopupRadius, kPopupRadius);
            popup->setMask(QRegion(shape.toFillPolygon().toPolygon()));
        }
        return QObject::eventFilter(watched, event);
    }

private:
    using QObject::QObject;
    static constexpr qreal kPopupRadius = 10;
};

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
        // The controls are rounded and show their focus in their own border: no dotted
        // rectangle inside them.
        if (element == PE_FrameFocusRect)
            return;
        // The pop-up window of a drop-down's list would fill a square panel behind the list.
        if (element == PE_PanelMenu && widget && widget->inherits("QComboBoxPrivateContainer"))
            return;
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }

    void polish(QWidget *widget) override
    {
        QProxyStyle::polish(widget);
        // A drop-down's list lies in a pop-up window of its own: frameless, so that the list's
        // rounded frame is the edge.
        if (widget->inherits("QComboBoxPrivateContainer"))
            widget->setWindowFlags(widget->windowFlags() | Qt::FramelessWindowHint |
                                   Qt::NoDropShadowWindowHint);
        // Menus and drop-down lists are rounded like the rest: cut to their shape.
        if (qobject_cast<QMenu *>(widget) || widget->inherits("QComboBoxPrivateContainer"))
            RoundedPopupMask::attach(widget);
        // A drop-down's list rows take the style sheet's height (the default delegate of a
        // drop-down ignores it).
        if (auto *combo = qobject_cast<QComboBox *>(widget);
            combo && !qobject_cast<QStyledItemDelegate *>(combo->itemDelegate()))
            combo->setItemDelegate(new QStyledItemDelegate(combo));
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
    if (!helperOf<BusyButtonFilter>(button))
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

// The controls of the front-of-house screens and the scroll bars, one look each.
static QString controlStyles(const StationTheme &t)
{
    const QString accent = css(kAccent);
    const QString accentTint = css(withAlpha(kAccent, 0.10));
    const QString surface = css(t.surface);
    const QString line = css(t.divider);
    const QString text = css(t.textPrimary);
    const QString secondary = css(t.textSecondary);
    const QString ground = css(t.scaffoldBackground);
    QString s;
    // Slim scroll bars without arrow buttons, their handle plainly seen.
    s += QStringLiteral(
        "QScrollBar:vertical { background: transparent; width: 10px; margin: 2px; }\n");
    s += QStringLiteral(
        "QScrollBar:horizontal { background: transparent; height: 10px; margin: 2px; }\n");
    s += QStringLiteral(
        "QScrollBar::handle { background: rgba(31, 41, 51, 0.32); border-radius: 3px; }\n");
    s += QStringLiteral("QScrollBar::handle:hover, QScrollBar::handle:pressed { background: "
                        "rgba(31, 41, 51, 0.5); }\n");
    s += QStringLiteral("QScrollBar::handle:vertical { min-height: 36px; }\n");
    s += QStringLiteral("QScrollBar::handle:horizontal { min-width: 36px; }\n");
    s += QStringLiteral("QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: "
                        "none; background: none; }\n");
    s += QStringLiteral("QScrollBar::add-page, QScrollBar::sub-page { background: none; }\n");
    // Cards: white on the page's grey, a thin border, round corners; a warning card in orange.
    s += QStringLiteral("QWidget[card=\"true\"] { background: %1; border: 1px solid %2; "
                        "border-radius: 12px; }\n")
             .arg(surface, line);
    s += QStringLiteral("QWidget[card=\"warning\"] { background: %1; border: 1px solid %2; "
                        "border-radius: 10px; }\n")
             .arg(css(withAlpha(kOrange, 0.08)), css(withAlpha(kOrange, 0.45)));
    // A chip: one choice of a few (a filter, a tab); the chosen one tinted in the accent.
    s += QStringLiteral(
             "QPushButton[variant=\"chip\"] { background: %1; color: %2; border: 1px solid %3;"
             " border-radius: 10px; padding: 6px 14px; min-height: 30px; font-size: 13px; "
             "font-weight: 400; }\n")
             .arg(surface, secondary, line);
    s += QStringLiteral("QPushButton[variant=\"chip\"]:hover { background: %1; }\n").arg(ground);
    s += QStringLiteral("QPushButton[variant=\"chip\"]:checked { background: %1; color: %2; "
                        "border: 1px solid %2;"
                        " font-weight: 600; }\n")
             .arg(accentTint, accent);
    // A tile: one of the pay methods; the chosen one outlined in the accent.
    s += QStringLiteral(
             "QPushButton[variant=\"tile\"] { background: %1; color: %2; border: 1px solid %3;"
             " border-radius: 10px; font-size: 15px; font-weight: 400; }\n")
             .arg(surface, text, line);
    s += QStringLiteral("QPushButton[variant=\"tile\"]:hover { background: %1; }\n").arg(ground);
    s += QStringLiteral("QPushButton[variant=\"tile\"]:checked { background: %1; color: %2; "
                        "border: 2px solid %2;"
                        " font-weight: 600; }\n")
             .arg(css(withAlpha(kAccent, 0.12)), accent);
    // A key of the keypad; a dimmed keypad keeps the keys' look under its veil.
    s += QStringLiteral(
             "QPushButton[variant=\"key\"], QPushButton[variant=\"key\"]:disabled { background: %1;"
             " color: %2; border: 1px solid %3; border-radius: 8px; padding: 0; font-size: 18px;"
             " font-weight: 600; }\n")
             .arg(ground, text, line);
    s += QStringLiteral("QPushButton[variant=\"key\"]:pressed { background: %1; }\n").arg(line);
    s += QStringLiteral("QPushButton[variant=\"key\"][tone=\"danger\"] { color: %1; }\n")
             .arg(css(kRed));
    // The segments of a choice of two or three, side by side: the chosen one filled; a finger
    // high.
    s += QStringLiteral("QPushButton[variant=\"segment\"] { background: %1; color: %2; border: 1px solid %2;"
                        " border-radius: 0; padding: 8px 16px; min-height: 26px; font-weight: 500; }\n")
             .arg(surface, css(t.primary));
    s += QStringLiteral("QPushButton[variant=\"segment\"]:checked { background: %1; color: white; }\n")
             .arg(css(t.primary));
    // Text buttons of a warning or a destructive tone.
    s += QStringLiteral("QPushButton[variant=\"text\"][tone=\"warning\"] { color: %1; }\n")
             .arg(css(kOrange));
    s += QStringLiteral("QPushButton[variant=\"text\"][tone=\"danger\"] { color: %1; }\n")
             .arg(css(kDarkRed));
    // A drop-down's face on a tool button that opens a menu: the field of a drop-down.
    s += QStringLiteral(
             "QToolButton[variant=\"dropdown\"] { background: %1; color: %2; border: 1px solid %3;"
             " border-radius: 8px; padding: 7px 12px; min-height: 28px; }\n")
             .arg(surface, text, line);
    s += QStringLiteral(
        "QToolButton[variant=\"dropdown\"]::menu-indicator { image: none; width: 0; }\n");
    // The back arrow of a page header: a finger's square.
    s += QStringLiteral(
        "QToolButton#backButton { min-width: 44px; min-height: 44px; font-size: 22px; border: none;"
        " border-radius: 8px; background: transparent; }\n");
    s += QStringLiteral("QToolButton#backButton:hover { background: %1; }\n").arg(ground);
    // A value to read and copy, in a read-only line.
    s += QStringLiteral(
        "QLineEdit[readOnlyValue=\"true\"] { background: transparent; border: none; padding: 0;"
        " min-height: 0; }\n");
    return s;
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
    s += QStringLiteral("#routerErrorTitle, #dialogTitle, QLabel[dialogTitle=\"true\"] { font-size: %1px; font-weight: 600; }\n")
             .arg(t.titleLarge.pixelSize);
    s += QStringLiteral("#staffRoleBadge { font-size: 12px; font-weight: 600; color: %1; background: %2;"
                        " border-radius: 6px; padding: 2px 6px; }\n")
             .arg(primary, tint12);
    s += QStringLiteral("#authCard { background: %1; border: 1px solid %2; border-radius: 16px; }\n")
             .arg(css(t.surface), css(t.divider));
    // Every control is at least 44 px high: a finger's width.
    s += QStringLiteral("QLineEdit { background: %1; border: 1px solid %2; border-radius: 8px; "
                        "padding: 8px 10px;"
                        " min-height: 26px; selection-background-color: %3; }\n")
             .arg(css(t.surface), css(t.divider), primary);
    s += QStringLiteral("QLineEdit:focus { border: 2px solid %1; padding: 7px 9px; }\n").arg(primary);
    s += QStringLiteral("QLineEdit:disabled { color: %1; background: %2; }\n").arg(css(t.textSecondary), css(t.scaffoldBackground));
    s += QStringLiteral(
             "QPushButton { background: %1; color: white; border: none; border-radius: 8px;"
             " padding: 10px 18px; min-height: 24px; font-weight: 600; outline: none; }\n")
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
    // Its list drops below the field and fills its pop-up window: laid over the field instead,
    // the window would keep a margin of the field's padding above and below the list.
    s += QStringLiteral("QComboBox { background: %1; border: 1px solid %2; border-radius: 8px; "
                        "padding: 7px 10px;"
                        " min-height: 28px; combobox-popup: 0; }\n")
             .arg(css(t.surface), css(t.divider));
    // The arrow sits on the field itself: no box of its own, no line cutting the rounded edge.
    s += QStringLiteral(
        "QComboBox::drop-down { subcontrol-origin: padding; subcontrol-position: center right;"
        " width: 24px; border: none; background: transparent; }\n");
    s += QStringLiteral("QComboBox::down-arrow { image: %1; width: 12px; height: 12px; }\n")
             .arg(dropDownArrowUrl(true));
    s += QStringLiteral("QComboBox::down-arrow:disabled { image: %1; }\n")
             .arg(dropDownArrowUrl(false));
    s += QStringLiteral("QComboBox:focus, QComboBox:on { border: 1px solid %1; }\n").arg(primary);
    s += QStringLiteral("QComboBox:disabled { color: %1; background: %2; }\n")
             .arg(css(t.textSecondary), css(t.scaffoldBackground));
    s += QStringLiteral("QComboBox QAbstractItemView, QMenu { background: %1; border: 1px solid %2; border-radius: 10px;"
                        " padding: 4px; outline: none; selection-background-color: %3; selection-color: %4; }\n")
             .arg(css(t.surface), css(t.divider), tint12, css(t.textPrimary));
    s += QStringLiteral("QComboBox QAbstractItemView::item { min-height: 44px; padding: 0 10px; "
                        "border-radius: 6px; }\n");
    s += QStringLiteral(
             "QComboBox QAbstractItemView::item:selected { background: %1; color: %2; }\n")
             .arg(tint12, css(t.textPrimary));
    s += QStringLiteral(
        "QMenu::item { padding: 12px 28px 12px 12px; min-height: 20px; border-radius: 6px; }\n");
    s += QStringLiteral("QMenu::item:selected { background: %1; color: %2; }\n").arg(tint12, css(t.textPrimary));
    s += QStringLiteral("QDialog { background: %1; }\n").arg(css(t.surface));
    // A dialog drawn in the window dims it itself and brings its own card.
    s += QStringLiteral("QDialog[overlay=\"true\"] { background: transparent; }\n");
    s += QStringLiteral("QFrame[dialogCard=\"true\"] { background: %1; border: 1px solid %2; "
                        "border-radius: 16px; }\n")
             .arg(css(t.surface), css(t.divider));
    s += QStringLiteral("QToolTip { color: white; background: %1; border: none; padding: 4px 8px; }\n").arg(css(t.textPrimary));
    s += controlStyles(t);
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
