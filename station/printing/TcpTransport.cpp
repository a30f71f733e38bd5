#include "station/printing/TcpTransport.h"

#include "station/hostlink/AsyncSlot.h"
#include "station/platform/BoundText.h"

#include <memory>

#include <QCoreApplication>
#include <QTcpSocket>

namespace station {

namespace {

struct DeleteLater
{
    // The socket's own signals may still be on the stack when the send ends.
    void operator()(QTcpSocket *socket) const { socket->deleteLater(); }
};
using SocketPtr = std::unique_ptr<QTcpSocket, DeleteLater>;

QCoro::Task<void> connectWithin(QTcpSocket &socket, const QString &host, quint16 port,
                                std::chrono::milliseconds bound, const QString &address)
{
    auto connected = AsyncSlot<bool>::create();
    QObject::connect(&socket, &QTcpSocket::connected, &socket,
                     [connected] { connected->complete(true); });
    QObject::connect(&socket, &QTcpSocket::errorOccurred, &socket, [connected, &socket, address] {
        connected->fail(std::make_exception_ptr(
            PrinterNotReachedError(QStringLiteral("连接打印机 %1 失败\uFF1A%2")
                                       .arg(address, socket.errorString())
                                       .toStdString())));
    });
    connected->failAfter(bound, [address] {
        // Qt's own wording for a socket time-out, as a blocking connect would report it, in the
        // language of Qt's texts (the station loads them in Chinese).
        return std::make_exception_ptr(PrinterNotReachedError(
            QStringLiteral("连接打印机 %1 失败\uFF1A%2")
                .arg(address,
                     QCoreApplication::translate("QAbstractSocket", "Socket operation timed out"))
                .toStdString()));
    });
    socket.connectToHost(host, port);
    co_await connected->wait();
}

QCoro::Task<void> flushWithin(QTcpSocket &socket, const QByteArray &bytes,
                              std::chrono::milliseconds bound, const QString &address)
{
    auto flushed = AsyncSlot<bool>::create();
    QObject::connect(&socket, &QTcpSocket::bytesWritten, &socket, [flushed, &socket] {
        if (socket.bytesToWrite() == 0)
            flushed->complete(true);
    });
    QObject::connect(&socket, &QTcpSocket::errorOccurred, &socket, [flushed, &socket, address] {
        flushed->fail(std::make_exception_ptr(
            PrinterSocketError(QStringLiteral("向打印机 %1 写入失败\uFF1A%2")
                                   .arg(address, socket.errorString())
                                   .toStdString())));
    });
    flushed->failAfter(bound, [address, bound] {
        return std::make_exception_ptr(
            PrinterTimeoutError(QStringLiteral("打印机 %1 未在 %2内收完数据")
                                    .arg(address, boundText(bound))
                                    .toStdString()));
    });
    if (socket.write(bytes) != bytes.size())
        throw PrinterSocketError(QStringLiteral("向打印机 %1 写入失败\uFF1A%2")
                                     .arg(address, socket.errorString())
                                     .toStdString());
    if (bytes.isEmpty())
        flushed->complete(true);
    co_await flushed->wait();
}

// A closed connection tells the printer the job is whole; one that does not close in time is
// dropped instead, so the send never outlasts its bound.
QCoro::Task<void> closeWithin(QTcpSocket &socket, std::chrono::milliseconds bound)
{
    socket.disconnectFromHost();
    if (socket.state() == QAbstractSocket::UnconnectedState)
        co_return;
    auto closed = AsyncSlot<bool>::create();
    QObject::connect(&socket, &QTcpSocket::disconnected, &socket,
                     [closed] { closed->complete(true); });
    closed->failAfter(bound, [] { return std::make_exception_ptr(PrinterTimeoutError("close")); });
    try {
        co_await closed->wait();
    } catch (const PrinterTimeoutError &) {
        // The caller aborts the connection; the bytes were already flushed.
    }
}

} // namespace

QCoro::Task<PrintDelivery> TcpTransport::send(QByteArray bytes)
{
    QCoro::Task<void> sent = sendToNetworkPrinter(std::move(bytes));
    co_await sent;
    co_return PrintDelivery{};
}

QCoro::Task<void> TcpTransport::sendToNetworkPrinter(QByteArray bytes) const
{
    const QString address = host + QLatin1Char(':') + QString::number(port);
    // A stored port outside the range would otherwise wrap into some other port.
    if (port < 1 || port > 65535)
        throw PrinterNotReachedError(
            QStringLiteral("连接打印机 %1 失败\uFF1A端口须在 1 到 65535 之间")
                .arg(address)
                .toStdString());

    SocketPtr socket(new QTcpSocket);
    std::exception_ptr failure;
    bool connected = false;
    try {
        co_await connectWithin(*socket, host, static_cast<quint16>(port), timeout, address);
        connected = true;
        co_await flushWithin(*socket, bytes, timeout, address);
    } catch (...) {
        failure = std::current_exception();
    }
    socket->disconnect();
    if (failure) {
        socket->abort();
        std::rethrow_exception(failure);
    }
    if (connected) {
        co_await closeWithin(*socket, timeout);
        socket->disconnect();
        socket->abort();
    }
}

} // namespace station
