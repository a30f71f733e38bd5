/*
 * Turns an icon kind, a colour and a size into a pixmap. Each drawing is kept as a fragment of SVG
 * without its root element; stationIcon picks the fragment for the kind, and render wraps it in a
 * document, puts the colour in and rasterises it for the screen's pixel ratio. Nothing is cached,
 * so each call parses and paints again. As it makes a QPixmap, it needs the GUI application object
 * to exist first.
 */
#include "station/widgets/StationIcons.h"

#include <QPainter>
#include <QSvgRenderer>

namespace station {

namespace {

// 24 × 24 drawings; "C" stands for the colour.
const char *const kTablesOutline =
    R"(<path d="M3 6h18v3H3z M6 9v9 M18 9v9" fill="none" stroke="C" stroke-width="2" stroke-linejoin="round"/>)"
    R"(<path d="M4 14h4 M16 14h4" stroke="C" stroke-width="2"/>)";
const char *const kTablesFilled =
    R"(<rect x="3" y="5" width="18" height="4.5" rx="1" fill="C"/><rect x="5" y="9" width="2.5" height="10" fill="C"/>)"
    R"(<rect x="16.5" y="9" width="2.5" height="10" fill="C"/><rect x="3" y="13" width="18" height="2" fill="C"/>)";
const char *const kSalesOutline =
    R"(<path d="M6 3h12v18l-3-2-3 2-3-2-3 2z" fill="none" stroke="C" stroke-width="2" stroke-linejoin="round"/>)"
    R"(<path d="M9 8h6 M9 12h6" stroke="C" stroke-width="2"/>)";
// The path lies one unit outside the outline's, whose 2-wide stroke reaches as far (6 - 1 = 5), so
// both variants have the same outer size. The two lines are a fixed white that render leaves
// alone; in a white icon they would vanish.
const char *const kSalesFilled =
    R"(<path d="M5 2h14v20l-3.5-2-3.5 2-3.5-2-3.5 2z" fill="C"/>)"
    R"(<path d="M9 8h6 M9 12h6" stroke="#FFFFFF" stroke-width="2"/>)";
const char *const kSettingsOutline =
    R"(<circle cx="12" cy="12" r="3.2" fill="none" stroke="C" stroke-width="2"/>)"
    R"(<path d="M12 2.5v3 M12 18.5v3 M2.5 12h3 M18.5 12h3 M5.3 5.3l2.1 2.1 M16.6 16.6l2.1 2.1 M5.3 18.7l2.1-2.1 M16.6 7.4l2.1-2.1" stroke="C" stroke-width="2" stroke-linecap="round"/>)"
    R"(<circle cx="12" cy="12" r="6.5" fill="none" stroke="C" stroke-width="2"/>)";
// SVG paints in document order: the disc, from y 4.5 down, hides the inner end of the top spoke,
// which runs from 2.5 to 5.5, and the white hub must come last to stay visible.
const char *const kSettingsFilled =
    R"(<path d="M12 2.5v3 M12 18.5v3 M2.5 12h3 M18.5 12h3 M5.3 5.3l2.1 2.1 M16.6 16.6l2.1 2.1 M5.3 18.7l2.1-2.1 M16.6 7.4l2.1-2.1" stroke="C" stroke-width="3" stroke-linecap="round"/>)"
    R"(<circle cx="12" cy="12" r="7.5" fill="C"/><circle cx="12" cy="12" r="2.8" fill="#FFFFFF"/>)";
const char *const kPerson =
    R"(<circle cx="12" cy="8" r="4" fill="none" stroke="C" stroke-width="2"/>)"
    R"(<path d="M4 20c0-4 4-6 8-6s8 2 8 6" fill="none" stroke="C" stroke-width="2" stroke-linecap="round"/>)";
const char *const kConstruction =
    R"(<path d="M14.5 4.5a4 4 0 0 0-4.9 5.2L3.5 15.8l2.7 2.7 6.1-6.1a4 4 0 0 0 5.2-4.9l-2.4 2.4-2.3-.4-.4-2.3z" fill="none" stroke="C" stroke-width="1.8" stroke-linejoin="round"/>)"
    R"(<path d="M13 15l5 5 2-2-5-5" fill="none" stroke="C" stroke-width="1.8" stroke-linejoin="round"/>)";
// The knobs are unfilled, so each line is broken where its knob sits; moving a knob means moving
// the gap too.
const char *const kTune =
    R"(<path d="M4 7h8 M18 7h2 M4 12h2 M12 12h8 M4 17h10 M19.5 17h0.5" fill="none" stroke="C" stroke-width="2" stroke-linecap="round"/>)"
    R"(<circle cx="15" cy="7" r="2.3" fill="none" stroke="C" stroke-width="2"/><circle cx="9" cy="12" r="2.3" fill="none" stroke="C" stroke-width="2"/>)"
    R"(<circle cx="17" cy="17" r="2.3" fill="none" stroke="C" stroke-width="2"/>)";
// The paper's edge is the same path as in kSalesOutline; only the lines on it differ.
const char *const kReceipt =
    R"(<path d="M6 3h12v18l-3-2-3 2-3-2-3 2z" fill="none" stroke="C" stroke-width="2" stroke-linejoin="round"/>)"
    R"(<path d="M9 8h6 M9 11.5h6 M9 15h3" stroke="C" stroke-width="2" stroke-linecap="round"/>)";
const char *const kKitchen =
    R"(<path d="M4 11h16v4a5 5 0 0 1-5 5H9a5 5 0 0 1-5-5z" fill="none" stroke="C" stroke-width="2" stroke-linejoin="round"/>)"
    R"(<path d="M2 11h20 M9 3.5c-1 1 1 2 0 4 M14 3.5c-1 1 1 2 0 4" fill="none" stroke="C" stroke-width="1.8" stroke-linecap="round"/>)";
// The connector starts at the upper box's bottom (3 + 5 = 8) and ends on the lower boxes' tops at
// y 16, over their middles, x 6 and 18. A box that moves needs the path changed with it.
const char *const kHostLan =
    R"(<rect x="9" y="3" width="6" height="5" rx="1" fill="none" stroke="C" stroke-width="2"/>)"
    R"(<rect x="3" y="16" width="6" height="5" rx="1" fill="none" stroke="C" stroke-width="2"/>)"
    R"(<rect x="15" y="16" width="6" height="5" rx="1" fill="none" stroke="C" stroke-width="2"/>)"
    R"(<path d="M12 8v4 M6 16v-4h12v4" fill="none" stroke="C" stroke-width="2" stroke-linejoin="round"/>)";
const char *const kFiscal =
    R"(<path d="M3 9.5L12 4l9 5.5z" fill="none" stroke="C" stroke-width="2" stroke-linejoin="round"/>)"
    R"(<path d="M5.5 11v6 M10 11v6 M14 11v6 M18.5 11v6 M3 20h18" stroke="C" stroke-width="2" stroke-linecap="round"/>)";
const char *const kShortcuts =
    R"(<rect x="4" y="4" width="6.5" height="6.5" rx="1.5" fill="none" stroke="C" stroke-width="2"/>)"
    R"(<rect x="13.5" y="4" width="6.5" height="6.5" rx="1.5" fill="none" stroke="C" stroke-width="2"/>)"
    R"(<rect x="4" y="13.5" width="6.5" height="6.5" rx="1.5" fill="none" stroke="C" stroke-width="2"/>)"
    R"(<path d="M16.75 13.5v6.5 M13.5 16.75h6.5" stroke="C" stroke-width="2" stroke-linecap="round"/>)";
const char *const kAccount =
    R"(<circle cx="12" cy="12" r="9" fill="none" stroke="C" stroke-width="2"/><circle cx="12" cy="10" r="3" fill="none" stroke="C" stroke-width="2"/>)"
    R"(<path d="M6.5 18.3c1.4-1.9 3.3-2.8 5.5-2.8s4.1.9 5.5 2.8" fill="none" stroke="C" stroke-width="2" stroke-linecap="round"/>)";
// The stroke is centred on the radius, so this ring reaches 9 units out, the filled disc only 8.
const char *const kGenericOutline = R"(<circle cx="12" cy="12" r="8" fill="none" stroke="C" stroke-width="2"/>)";
const char *const kGenericFilled = R"(<circle cx="12" cy="12" r="8" fill="C"/>)";

QPixmap render(const char *body, const QColor &color, int size, qreal dpr)
{
    QString svg = QStringLiteral(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24">%1</svg>)")
                      .arg(QString::fromLatin1(body));
    // The quotes are part of the match, so only a whole attribute value is replaced, not a letter
    // inside path data. name() gives #rrggbb: a half-transparent red becomes "#ff0000" and is
    // drawn opaque.
    svg.replace(QStringLiteral("\"C\""), QLatin1Char('"') + color.name() + QLatin1Char('"'));
    QSvgRenderer renderer(svg.toUtf8());
    // Size is in logical pixels, the pixmap's own in device pixels, rounded: 24 at 1.25 gives 30,
    // 18 at 1.25 gives 23.
    QPixmap pixmap(QSize(size, size) * dpr);
    // Set before the painter opens, so that it works in logical units; otherwise, at a ratio of 2,
    // the drawing would fill only the top left quarter.
    pixmap.setDevicePixelRatio(dpr);
    // A new pixmap's contents are undefined, and the drawings leave much of it unpainted.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(0, 0, size, size));
    return pixmap;
}

} // namespace

QPixmap stationIcon(StationIcon icon, const QColor &color, int size, qreal devicePixelRatio)
{
    // There is no default, so a compiler that checks enum switches can point out a new StationIcon
    // without a case.
    switch (icon) {
    case StationIcon::person:
        return render(kPerson, color, size, devicePixelRatio);
    case StationIcon::construction:
        return render(kConstruction, color, size, devicePixelRatio);
    case StationIcon::genericOutline:
        return render(kGenericOutline, color, size, devicePixelRatio);
    case StationIcon::genericFilled:
        return render(kGenericFilled, color, size, devicePixelRatio);
    case StationIcon::tablesOutline:
        return render(kTablesOutline, color, size, devicePixelRatio);
    case StationIcon::tablesFilled:
        return render(kTablesFilled, color, size, devicePixelRatio);
    case StationIcon::salesOutline:
        return render(kSalesOutline, color, size, devicePixelRatio);
    case StationIcon::salesFilled:
        return render(kSalesFilled, color, size, devicePixelRatio);
    case StationIcon::settingsOutline:
        return render(kSettingsOutline, color, size, devicePixelRatio);
    case StationIcon::settingsFilled:
        return render(kSettingsFilled, color, size, devicePixelRatio);
    case StationIcon::tune:
        return render(kTune, color, size, devicePixelRatio);
    case StationIcon::receipt:
        return render(kReceipt, color, size, devicePixelRatio);
    case StationIcon::kitchen:
        return render(kKitchen, color, size, devicePixelRatio);
    case StationIcon::hostLan:
        return render(kHostLan, color, size, devicePixelRatio);
    case StationIcon::fiscal:
        return render(kFiscal, color, size, devicePixelRatio);
    case StationIcon::shortcuts:
        return render(kShortcuts, color, size, devicePixelRatio);
    case StationIcon::account:
        return render(kAccount, color, size, devicePixelRatio);
    }
    // Reached only by a value outside the enumerators; the caller gets a null pixmap.
    return {};
}

} // namespace station
