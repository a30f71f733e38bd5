/*
 * Turns a request read by Qt HTTP Server into a plain ParsedRequest that no longer needs Qt's
 * object. Path and query are cut from the stored target on each call, still percent-encoded.
 */
#include "tools/backoffice/ParsedRequest.h"

#include <QHttpServerRequest>
#include <QMetaEnum>
#include <QUrl>

namespace station::backoffice {

ParsedRequest ParsedRequest::from(const QHttpServerRequest &request)
{
    ParsedRequest out;
    // The enum key Get becomes "GET"; a value without a key gives an empty method.
    const char *method = QMetaEnum::fromType<QHttpServerRequest::Method>().valueToKey(
        static_cast<int>(request.method()));
    out.method = QByteArray(method ? method : "").toUpper();
    out.target = request.url().toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority);
    for (const auto &[name, value] : request.headers()) {
        auto [it, inserted] = out.headers.emplace(name.toLower(), value.trimmed());
        if (!inserted)
            it->second += ", " + value.trimmed();
    }
    out.body = request.body();
    return out;
}

QByteArray ParsedRequest::path() const
{
    qsizetype q = target.indexOf('?');
    return q < 0 ? target : target.left(q);
}

QByteArray ParsedRequest::query() const
{
    qsizetype q = target.indexOf('?');
    return q < 0 ? QByteArray() : target.mid(q + 1);
}

QByteArray ParsedRequest::header(const QByteArray &lowerName) const
{
    // The match is exact, so the name must be in lower case; a missing header reads like an empty
    // one.
    auto it = headers.find(lowerName);
    return it == headers.end() ? QByteArray() : it->second;
}

} // namespace station::backoffice
