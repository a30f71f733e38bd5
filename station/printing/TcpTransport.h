#pragma once

// A network kitchen printer: one TCP connection per send, bounded in its connect and in its
// flush, always closed before the send completes. Nothing is read from the printer.

#include "station/core/Errors.h"
#include "station/printing/PrintTransport.h"

#include <chrono>
#include <cstdint>

#include <QCoro/QCoroTask>

namespace station {

// The socket failed while the bytes were being written.
class PrinterSocketError : public StationError
{
public:
    using StationError::StationError;
};

// The printer did not take the bytes within the bound.
class PrinterTimeoutError : public StationError
{
public:
    using StationError::StationError;
};

class TcpTransport : public PrintTransport
{
public:
    TcpTransport(QString host, std::int64_t port,
                 std::chrono::milliseconds timeout = std::chrono::seconds(5))
        : host(std::move(host)), port(port), timeout(timeout)
    {
    }

    QCoro::Task<PrintDelivery> send(QByteArray bytes) override;
    // A failed or out-of-range connect fails with PrinterNotReachedError; a failed write with
    // PrinterSocketError and a flush that does not end in time with PrinterTimeoutError.
    QCoro::Task<void> sendToNetworkPrinter(QByteArray bytes) const;

    QString host;
    std::int64_t port;
    std::chrono::milliseconds timeout;
};

} // namespace station
