/*
 * Gathers the two cloud settings and lets them out only once checked. load() collects the values
 * and notes where each may have come from, then hands all of it to validated(), which throws an
 * AppException at the first rule broken or returns the base URL in normal form with the key.
 * Nothing is cached, so each load() reads its sources again.
 */
#include "station/account/CloudSettings.h"

#include "station/core/Errors.h"
#include "station/core/Json.h"
#include "station/platform/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QUrl>

namespace station {

namespace {

bool isLowerHex32(const QString &key)
{
    if (key.size() != 32)
        return false;
    for (QChar c : key)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return false;
    return true;
}

// The local back office on this machine is the only peer spoken to in the clear.
bool isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace

CloudSettings CloudSettings::validated(const QString &baseUrl, const QString &apiKey, const QString &source)
{
    const QString where = source.isEmpty() ? QString() : QStringLiteral("（") + source + QStringLiteral("）");
    if (baseUrl.trimmed().isEmpty())
        throw AppException(("云端地址未配置" + where).toStdString());
    QUrl url(baseUrl.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // A query or fragment would end up in front of whatever is appended to the base URL.
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty()
        || url.hasQuery() || url.hasFragment() || !url.userInfo().isEmpty())
        throw AppException(("云端地址无效，需要带主机名的 http 或 https 地址" + where + "：" + baseUrl).toStdString());
    // The store download carries the merchant password and the cashiers' PINs.
    if (scheme == QLatin1String("http") && !isLoopbackHost(url.host()))
        throw AppException(
            ("云端地址必须使用 https 加密连接，http 只可用于本机地址" + where + "：" + baseUrl)
                .toStdString());
    if (apiKey.isEmpty())
        throw AppException(("云端 API 密钥未配置" + where).toStdString());
    if (!isLowerHex32(apiKey))
        throw AppException(("云端 API 密钥无效，需要 32 位小写十六进制数字" + where).toStdString());
    CloudSettings out;
    out.baseUrl = url.toString(QUrl::FullyEncoded);
    if (!out.baseUrl.endsWith(u'/'))
        out.baseUrl += u'/';
    out.apiKey = apiKey;
    return out;
}

CloudSettings CloudSettings::load()
{
    QString baseUrl = qEnvironmentVariable("VAVARE_CLOUD_BASE_URL");
    QString apiKey = qEnvironmentVariable("VAVARE_CLOUD_API_KEY");
    QStringList sources;
    if (!baseUrl.isEmpty() || !apiKey.isEmpty())
        sources << QStringLiteral("环境变量");
    // With both variables set the file is not even opened, so a damaged one cannot stop the
    // station then. With one missing, an unreadable or malformed file fails here.
    if (baseUrl.isEmpty() || apiKey.isEmpty()) {
        const QString path = QDir(AppPaths::configDir()).filePath(QString::fromLatin1(kCloudSettingsFileName));
        QFile file(path);
        if (file.exists()) {
            if (!file.open(QIODevice::ReadOnly))
                throw AppException(("无法读取云端设置文件 " + path).toStdString());
            std::optional<Json> json = tryParseJson(file.readAll().toStdString());
            if (!json || !json->is_object())
                throw AppException(("云端设置文件格式不正确：" + path).toStdString());
            if (baseUrl.isEmpty())
                baseUrl = jsonTextOr(*json, "baseUrl");
            if (apiKey.isEmpty())
                apiKey = jsonTextOr(*json, "apiKey");
            sources << path;
        }
    }
    // Neither source exists, so the error names the variables to set instead of a place.
    if (sources.isEmpty())
        sources << QStringLiteral("请设置 VAVARE_CLOUD_BASE_URL 与 VAVARE_CLOUD_API_KEY");
    return validated(baseUrl, apiKey, sources.join(QStringLiteral("、")));
}

} // namespace station
