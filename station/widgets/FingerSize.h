#pragma once

// The least a finger needs: every control takes a tap anywhere in a square this wide around its
// middle, however small it is drawn.

#include <QRect>

#include <algorithm>

namespace station {

inline constexpr int kFingerSize = 44;

// Where a control drawn in `drawn` takes taps: the drawn rectangle, grown about its middle to a
// finger's square where it is smaller.
inline QRect fingerTarget(const QRect &drawn)
{
    QRect target(0, 0, std::max(drawn.width(), kFingerSize), std::max(drawn.height(), kFingerSize));
    target.moveCenter(drawn.center());
    return target;
}

} // namespace station
