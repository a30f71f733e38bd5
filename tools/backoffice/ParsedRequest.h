#pragma once

// One HTTP request as the local back office and the tests' HTTP peers read it.

#include <map>

#include <QByteArray>

class QHttpServerRequest;

namespace station::backoffice {

struct ParsedRequest
{
    QByteArray method;
    QByteArray target; // path and query as sent
    // Names in lower case, values trimmed, in arrival order for repeated names joined by ", ".
    std::map<QByteArray, QByteArray> headers;
    QByteArray body;

    // The request Qt HTTP Server read.
    static ParsedRequest from(const QHttpServerRequest &request);

    QByteArray path() const;
    QByteArray query() const;
    QByteArray header(const QByteArray &lowerName) const;
};

} // namespace station::backoffice
