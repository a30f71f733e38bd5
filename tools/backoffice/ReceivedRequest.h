#pragma once

#include <cstdint>
#include <map>

#include <QByteArray>
#include <QString>

namespace station::backoffice {

// A request the back office received, as its tests look at it.
struct ReceivedRequest
{
    QByteArray path;
    QByteArray query;
    std::map<QByteArray, QByteArray> headers;
    QByteArray body;
    QString entity;
    std::int64_t limitStart = 0;
    bool hasFields = false;
    bool signatureValid = false;
};

} // namespace station::backoffice
