#include "station/widgets/Palette.h"

namespace station {

QString rgba(const QColor &color, double opacity)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(color.red()).arg(color.green()).arg(color.blue()).arg(opacity);
}

QString hex(const QColor &color)
{
    return color.name(QColor::HexRgb);
}

} // namespace station
