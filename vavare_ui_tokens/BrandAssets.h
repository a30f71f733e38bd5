#pragma once

// Where the packed brand images are found.

#include <QString>

namespace station {

void ensureBrandAssets();
QString brandMarkPath();     // ":/assets/brand/vavare_mark.svg"
QString brandWordmarkPath(); // ":/assets/brand/vavare_kawo_wordmark.svg"

} // namespace station
