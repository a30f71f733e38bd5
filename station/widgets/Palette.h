#pragma once

// The colours the screens share, and their style-sheet forms.

#include <QColor>
#include <QString>

namespace station {

inline const QColor kAccent{0x1E, 0x86, 0xE8};
inline const QColor kPrimary{0x10, 0x57, 0xC8};
inline const QColor kTeal{0x1E, 0x9E, 0x8B};
inline const QColor kOrange{0xE8, 0x91, 0x3A};
inline const QColor kRed{0xD6, 0x45, 0x45};
inline const QColor kDarkRed{0xC6, 0x28, 0x28};
inline const QColor kText{0x1F, 0x29, 0x33};
inline const QColor kSecondary{0x6B, 0x72, 0x80};
inline const QColor kSeparator{0xE5, 0xE7, 0xEB};
inline const QColor kBackground{0xF6, 0xF7, 0xF9};

// The colour at the given opacity, as a style-sheet "rgba(...)" text.
QString rgba(const QColor &color, double opacity);
QString hex(const QColor &color);

} // namespace station
