/*
 * Gives the resource paths of the brand images and the drop-down arrow, making sure the packed
 * resources are registered before a path is returned.
 */
#include "vavare_ui_tokens/BrandAssets.h"

// Static libraries drop resources nobody refers to; this keeps them linked.
static int initBrandResources()
{
    // The macro declares a function in the enclosing namespace, so this call must stay outside
    // station.
    Q_INIT_RESOURCE(station_brand_rcc);
    return 0;
}

namespace station {

void ensureBrandAssets()
{
    static const int once = initBrandResources();
    (void)once;
}

QString brandMarkPath()
{
    ensureBrandAssets();
    return QStringLiteral(":/assets/brand/vavare_mark.svg");
}

QString brandWordmarkPath()
{
    ensureBrandAssets();
    return QStringLiteral(":/assets/brand/vavare_kawo_wordmark.svg");
}

QString dropDownArrowUrl(bool enabled)
{
    ensureBrandAssets();
    return enabled ? QStringLiteral("url(:/assets/icons/chevron-down.svg)")
                   : QStringLiteral("url(:/assets/icons/chevron-down-disabled.svg)");
}

} // namespace station
