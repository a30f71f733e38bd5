/*
 * Converts the shared colours to style-sheet text and picks colours by dish index or table status,
 * without keeping any changeable state.
 */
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

QColor withAlphaChannel(const QColor &color, int alpha)
{
    QColor c = color;
    c.setAlpha(alpha);
    return c;
}

QColor dishAccentColor(std::size_t index)
{
    static const QColor colors[kDishAccentCount] = {kOrange, kTeal, kGold, kPurple, kRed};
    // The index wraps round, so any value is valid: 7 gives 7 % 5 = 2, which is kGold. A new
    // colour needs kDishAccentCount raised with it.
    return colors[index % kDishAccentCount];
}

QColor tableStatusColor(TableStatus status)
{
    switch (status) {
    case TableStatus::free:
        return kTeal;
    case TableStatus::occupied:
        return kRed;
    case TableStatus::billing:
        return kOrange;
    case TableStatus::reserved:
        return kPurple;
    }
    return kSecondary;
}

} // namespace station
