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
const char *const kSalesFilled =
    R"(<path d="M5 2h14v20l-3.5-2-3.5 2-3.5-2-3.5 2z" fill="C"/>)"
    R"(<path d="M9 8h6 M9 12h6" stroke="#FFFFFF" stroke-width="2"/>)";
const char *const kSettingsOutline =
    R"(<circle cx="12" cy="12" r="3.2" fill="none" stroke="C" stroke-width="2"/>)"
    R"(<path d="M12 2.5v3 M12 18.5v3 M2.5 12h3 M18.5 12h3 M5.3 5.3l2.1 2.1 M16.6 16.6l2.1 2.1 M5.3 18.7l2.1-2.1 M16.6 7.4l2.1-2.1" stroke="C" stroke-width="2" stroke-linecap="round"/>)"
    R"(<circle cx="12" cy="12" r="6.5" fill="none" stroke="C" stroke-width="2"/>)";
const char *const kSettingsFilled =
    R"(<path d="M12 2.5v3 M12 18.5v3 M2.5 12h3 M18.5 12h3 M5.3 5.3l2.1 2.1 M16.6 16.6l2.1 2.1 M5.3 18.7l2.1-2.1 M16.6 7.4l2.1-2.1" stroke="C" stroke-width="3" stroke-linecap="round"/>)"
    R"(<circle cx="12" cy="12" r="7.5" fill="C"/><circle cx="12" cy="12" r="2.8" fill="#FFFFFF"/>)";
const char *const kPerson =
    R"(<circle cx="12" cy="8" r="4" fill="none" stroke="C" stroke-width="2"/>)"
    R"(<path d="M4 20c0-4 4-6 8-6s8 2 8 6" fill="none" stroke="C" stroke-width="2" stroke-linecap="round"/>)";
const char *const kConstruction =
    R"(<path d="M14.5 4.5a4 4 0 0 0-4.9 5.2L3.5 15.8l2.7 2.7 6.1-6.1a4 4 0 0 0 5.2-4.9l-2.4 2.4-2.3-.4-.4-2.3z" fill="none" stroke="C" stroke-width="1.8" stroke-linejoin="round"/>)"
    R"(<path d="M13 15l5 5 2-2-5-5" fill="none" stroke="C" stroke-width="1.8" stroke-linejoin="round"/>)";
const char *const kGenericOutline = R"(<circle cx="12" cy="12" r="8" fill="none" stroke="C" stroke-width="2"/>)";
const char *const kGenericFilled = R"(<circle cx="12" cy="12" r="8" fill="C"/>)";

QPixmap render(const char *body, const QColor &color, int size, qreal dpr)
{
    QString svg = QStringLiteral(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24">%1</svg>)")
                      .arg(QString::fromLatin1(body));
    svg.replace(QStringLiteral("\"C\""), QLatin1Char('"') + color.name() + QLatin1Char('"'));
    QSvgRenderer renderer(svg.toUtf8());
    QPixmap pixmap(QSize(size, size) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(0, 0, size, size));
    return pixmap;
}

} // namespace

QPixmap stationIcon(StationIcon icon, const QColor &color, int size, qreal devicePixelRatio)
{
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
    }
    return {};
}

} // namespace station
