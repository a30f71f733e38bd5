/*
 * Reads packaged assets whole out of the program's Qt resources, by key, through one shared bundle
 * built on first use.
 */
#include "station/platform/AssetBundle.h"

#include <stdexcept>

#include <QFile>

namespace station {

QByteArray ResourceAssetBundle::load(const QString &key) const
{
    QFile file(QStringLiteral(":/") + key);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("Unable to load asset: \"" + key.toStdString() + "\".");
    return file.readAll();
}

const AssetBundle &defaultAssetBundle()
{
    static const ResourceAssetBundle bundle;
    return bundle;
}

} // namespace station
