#pragma once

// The program's packaged assets (template databases, brand images), loaded by key.

#include <QByteArray>
#include <QString>

namespace station {

class AssetBundle
{
public:
    virtual ~AssetBundle() = default;
    // The asset's bytes; fails with std::runtime_error when the bundle has no such asset.
    virtual QByteArray load(const QString &key) const = 0;
};

// Assets packed into the program as Qt resources, under ":/" followed by the key.
class ResourceAssetBundle : public AssetBundle
{
public:
    QByteArray load(const QString &key) const override;
};

const AssetBundle &defaultAssetBundle();

} // namespace station
