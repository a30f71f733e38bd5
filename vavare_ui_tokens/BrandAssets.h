#pragma once

// Where the packed brand images and the controls' icons are found.

#include <QString>

namespace station {

void ensureBrandAssets();
QString brandMarkPath();     // ":/assets/brand/vavare_mark.svg"
QString brandWordmarkPath(); // ":/assets/brand/vavare_kawo_wordmark.svg"
// A drop-down's arrow, as a style sheet names it: "url(:/assets/icons/chevron-down.svg)".
QString dropDownArrowUrl(bool enabled);

} // namespace station
