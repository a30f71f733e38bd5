#pragma once

// A time bound as staff read it in an error text: "5 秒", or "500 毫秒" when not whole seconds.

#include <chrono>

#include <QString>

namespace station {

inline QString boundText(std::chrono::milliseconds bound)
{
    if (bound.count() % 1000 == 0)
        return QStringLiteral("%1 秒").arg(bound.count() / 1000);
    return QStringLiteral("%1 毫秒").arg(bound.count());
}

} // namespace station
