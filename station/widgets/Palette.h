#pragma once

// The colours the screens share, and their style-sheet forms.

#include "station/core/StoreData.h"

#include <QColor>
#include <QString>

#include <cstddef>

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
inline const QColor kSurface{0xFF, 0xFF, 0xFF};
inline const QColor kDeepRed{0xB4, 0x23, 0x18};
inline const QColor kGold{0xD9, 0xA4, 0x00};
inline const QColor kPurple{0x7C, 0x5C, 0xC4};
// The ground of a card under the pointer.
inline const QColor kHoverGround{0xF0, 0xF6, 0xFF};
// What is drawn on a coloured ground (a table's tile, a selected chip).
inline const QColor kOnColour{0xFF, 0xFF, 0xFF};
// The faint shadow under a raised chip.
inline const QColor kFaintShadow{0, 0, 0, 12};
// The shade under the pointer on a window's caption buttons.
inline const QColor kCaptionHover{0, 0, 0, 20};
// No colour at all: a ground that is not drawn.
inline const QColor kClear{0, 0, 0, 0};

// The colour at the given alpha (0..255).
QColor withAlphaChannel(const QColor &color, int alpha);

// The colours that tell the dishes of a table apart, and the one of a dish's accent index.
inline constexpr std::size_t kDishAccentCount = 5;
QColor dishAccentColor(std::size_t index);
// The colour of a table's state on the floor and in its legend.
QColor tableStatusColor(TableStatus status);

// The colour at the given opacity, as a style-sheet "rgba(...)" text.
QString rgba(const QColor &color, double opacity);
QString hex(const QColor &color);

} // namespace station
