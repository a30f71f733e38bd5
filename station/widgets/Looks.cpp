/*
 * Turns a look into a style sheet and sets it on a widget. Each public setter passes its look to
 * the matching sheet function, which picks one template and fills in colours from the palette. The
 * setters keep no state, and setStyleSheet() replaces the whole sheet, so a widget has one look at
 * a time: a second call, even of another setter, wipes out the first.
 */
#include "station/widgets/Looks.h"

#include "station/widgets/Palette.h"

#include <QLabel>
#include <QWidget>

namespace station {

namespace {

// Builds the sheet for a label. The two commonest colours are converted up front, the others in
// their own case. A template without font-size or font-weight leaves that property to whatever the
// label gets from elsewhere, so those looks follow the surrounding text. The label itself is
// needed just for its object name in the banner.
QString textSheet(const QLabel *label, TextLook look)
{
    const QString secondary = hex(kSecondary);
    const QString text = hex(kText);
    switch (look) {
    case TextLook::secondary:
        return QStringLiteral("color:%1;").arg(secondary);
    case TextLook::caption:
        return QStringLiteral("color:%1;font-size:12px;").arg(secondary);
    case TextLook::fineprint:
        return QStringLiteral("color:%1;font-size:11px;").arg(secondary);
    case TextLook::hint:
        return QStringLiteral("color:%1;font-size:13px;").arg(secondary);
    case TextLook::secondaryBody:
        return QStringLiteral("color:%1;font-size:14px;").arg(secondary);
    case TextLook::emptyMessage:
        return QStringLiteral("color:%1;font-size:15px;").arg(secondary);
    case TextLook::emptyIcon:
        return QStringLiteral("color:%1;font-size:36px;").arg(secondary);
    // The padding counts in the label's size hint, so the note keeps 24 px free on every side
    // without help from the layout.
    case TextLook::emptyListNote:
        return QStringLiteral("color:%1;padding:24px;").arg(secondary);
    case TextLook::text:
        return QStringLiteral("color:%1;").arg(text);
    case TextLook::body:
        return QStringLiteral("color:%1;font-size:14px;").arg(text);
    case TextLook::bodySmall:
        return QStringLiteral("color:%1;font-size:13px;").arg(text);
    case TextLook::strong:
        return QStringLiteral("color:%1;font-weight:600;").arg(text);
    case TextLook::strongBody:
        return QStringLiteral("color:%1;font-size:14px;font-weight:600;").arg(text);
    case TextLook::strongSmall:
        return QStringLiteral("color:%1;font-size:13px;font-weight:600;").arg(text);
    case TextLook::bold:
        return QStringLiteral("color:%1;font-weight:700;").arg(text);
    case TextLook::emphasis:
        return QStringLiteral("color:%1;font-size:15px;font-weight:700;").arg(text);
    case TextLook::sectionTitle:
        return QStringLiteral("color:%1;font-size:16px;font-weight:600;").arg(text);
    case TextLook::ticketNumber:
        return QStringLiteral("color:%1;font-size:16px;font-weight:700;").arg(text);
    case TextLook::pageTitle:
        return QStringLiteral("color:%1;font-size:20px;font-weight:700;").arg(text);
    case TextLook::figure:
        return QStringLiteral("color:%1;font-size:22px;font-weight:700;").arg(text);
    case TextLook::tenderedAmount:
        return QStringLiteral("color:%1;font-size:18px;font-weight:700;").arg(text);
    case TextLook::changeAmount:
        return QStringLiteral("color:%1;font-size:18px;font-weight:700;").arg(hex(kTeal));
    case TextLook::total:
        return QStringLiteral("color:%1;font-size:22px;font-weight:700;").arg(hex(kAccent));
    case TextLook::totalLarge:
        return QStringLiteral("color:%1;font-size:24px;font-weight:700;").arg(hex(kAccent));
    case TextLook::payTotal:
        return QStringLiteral("color:%1;font-size:26px;font-weight:700;").arg(hex(kAccent));
    // Same size and weight as total; the colour alone sets the two apart.
    case TextLook::cartTotal:
        return QStringLiteral("color:%1;font-size:22px;font-weight:700;").arg(hex(kPrimary));
    case TextLook::info:
        return QStringLiteral("color:%1;").arg(hex(kPrimary));
    case TextLook::error:
        return QStringLiteral("color:%1;").arg(hex(kRed));
    case TextLook::errorSmall:
        return QStringLiteral("color:%1;font-size:13px;").arg(hex(kRed));
    case TextLook::errorDark:
        return QStringLiteral("color:%1;").arg(hex(kDarkRed));
    case TextLook::alert:
        return QStringLiteral("color:%1;font-size:13px;font-weight:600;").arg(hex(kDarkRed));
    case TextLook::alertStrong:
        return QStringLiteral("color:%1;font-weight:600;").arg(hex(kDeepRed));
    case TextLook::warning:
        return QStringLiteral("color:%1;font-size:13px;font-weight:600;").arg(hex(kOrange));
    case TextLook::warningIcon:
        return QStringLiteral("color:%1;font-size:16px;").arg(hex(kOrange));
    // Padding with two values means 6 px above and below, 16 px left and right.
    case TextLook::pendingNote:
        return QStringLiteral("color:%1;font-size:13px;padding:6px 16px;").arg(hex(kOrange));
    // The rule is tied to the object name, so the label must have its name before the look is set,
    // and keep it afterwards. With the name note, the sheet begins
    // #note{color:#d64545;background:rgba(214,69,69,0.12); the same red serves as text and,
    // thinned out, as ground.
    case TextLook::errorBanner:
        return QStringLiteral("#%1{color:%2;background:%3;font-weight:600;padding:8px 24px;}")
            .arg(label->objectName(), hex(kRed), rgba(kRed, 0.12));
    // An entry and its selected form differ in colour and weight but share the 14 px size, so the
    // line height stays put when the selection moves.
    case TextLook::navItem:
        return QStringLiteral("font-size:14px;color:%1;font-weight:400;").arg(text);
    case TextLook::navItemSelected:
        return QStringLiteral("font-size:14px;color:%1;font-weight:600;").arg(hex(kPrimary));
    }
    // Reached just for a value outside the enumeration. The switch has no default, so a compiler
    // that checks switches can point out a new look without a case.
    return {};
}

// Builds the sheet for a plain panel. Templates that start with the name selector colour that
// widget alone; the name is read once, here, so it must be set before the look and not changed
// later.
QString panelSheet(const QWidget *widget, PanelLook look)
{
    // By the widget's name where its children must not take the ground as well.
    const QString self = QLatin1Char('#') + widget->objectName();
    switch (look) {
    case PanelLook::page:
        return QStringLiteral("%1{background:%2;}").arg(self, hex(kBackground));
    case PanelLook::surface:
        return QStringLiteral("%1{background:%2;}").arg(self, hex(kSurface));
    // Without a selector the rule also reaches the children, which is what separates this look
    // from surface.
    case PanelLook::surfaceTree:
        return QStringLiteral("background:%1;").arg(hex(kSurface));
    case PanelLook::divider:
        return QStringLiteral("background:%1;").arg(hex(kSeparator));
    case PanelLook::sidePanel:
        return QStringLiteral("%1{background:%2;border-left:1px solid %3;}")
            .arg(self, hex(kSurface), hex(kSeparator));
    case PanelLook::bottomBar:
        return QStringLiteral("%1{background:%2;border-top:1px solid %3;}")
            .arg(self, hex(kSurface), hex(kSeparator));
    // Just the top corners are rounded, as the band's lower edge meets the card's content in a
    // straight line.
    case PanelLook::cardBand:
        return QStringLiteral(
                   "%1{background:%2;border-top-left-radius:12px;border-top-right-radius:12px;}")
            .arg(self, hex(kBackground));
    // Selected by class, so views derived from QListView match too, while other widgets inside the
    // list are left alone.
    case PanelLook::transparentList:
        return QStringLiteral("QListView{background:transparent;}");
    }
    return {};
}

// Derives a badge's colours from one tone: full strength for the text, a low opacity of it for the
// ground. For kTeal, a chip gets the text #1e9e8b on rgba(30,158,139,0.12). The caller needs to
// choose nothing but the tone, and the ground lets what lies behind it show through.
QString badgeSheet(BadgeLook look, const QColor &tone)
{
    switch (look) {
    case BadgeLook::avatar:
        return QStringLiteral("QLabel{background:%1;color:%2;border-radius:10px;font-size:14px;"
                              "font-weight:600;}")
            .arg(rgba(tone, 0.12), hex(tone));
    case BadgeLook::chip:
        return QStringLiteral("QLabel{background:%1;color:%2;border-radius:12px;padding:4px "
                              "12px;font-size:13px;"
                              "font-weight:600;}")
            .arg(rgba(tone, 0.12), hex(tone));
    // A stronger ground than the other tinted badges have: 0.18 against 0.12 or 0.10.
    case BadgeLook::icon:
        return QStringLiteral("background:%1;color:%2;border-radius:8px;")
            .arg(rgba(tone, 0.18), hex(tone));
    // Here the text colour is %1 and the ground %2, the reverse of the cases above; keep the
    // arguments in step with the template.
    case BadgeLook::status:
        return QStringLiteral(
                   "color:%1;background:%2;border-radius:6px;padding:1px 6px;font-size:12px;")
            .arg(hex(tone), rgba(tone, 0.12));
    // The one badge filled with the tone at full strength, so that it shows the very colour it
    // stands for.
    case BadgeLook::swatch:
        return QStringLiteral("background:%1;border-radius:3px;").arg(hex(tone));
    case BadgeLook::box:
        // The box alone, not the labels in it (a plain widget, not one of its kinds).
        return QStringLiteral(".QWidget{background:%1;border-radius:10px;}").arg(rgba(tone, 0.10));
    }
    return {};
}

} // namespace

void setTextLook(QLabel *label, TextLook look)
{
    label->setStyleSheet(textSheet(label, look));
}

void setPanelLook(QWidget *widget, PanelLook look)
{
    widget->setStyleSheet(panelSheet(widget, look));
}

void setBadgeLook(QWidget *widget, BadgeLook look, const QColor &tone)
{
    widget->setStyleSheet(badgeSheet(look, tone));
}

} // namespace station
