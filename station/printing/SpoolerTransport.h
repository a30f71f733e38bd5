#pragma once

// A kitchen printer reached through the station's print spooler, as one RAW job per send. The
// spooler calls run on a worker thread; the UI thread only awaits them.

#include "station/printing/PrintTransport.h"

#include <QStringList>

#include <QCoro/QCoroTask>

namespace station {

class SpoolerTransport : public PrintTransport
{
public:
    SpoolerTransport(QString windowsPrinterName, QString documentName)
        : windowsPrinterName(std::move(windowsPrinterName)), documentName(std::move(documentName))
    {
    }

    QCoro::Task<void> send(QByteArray bytes) override { return sendViaSpooler(std::move(bytes)); }
    QCoro::Task<void> sendViaSpooler(QByteArray bytes) const;

    QString windowsPrinterName;
    QString documentName;
};

// The RAW job itself; blocks, so it runs on a worker. Fails with a PrintTransportError.
void printRawToWindowsPrinter(const QString &windowsPrinterName, const QString &documentName,
                              const QByteArray &bytes);

// The installed printers in the spooler's order; empty when the spooler refuses the listing.
QStringList listWindowsPrinters();
// listWindowsPrinters on a worker thread.
QCoro::Task<QStringList> listWindowsPrintersInBackground();

} // namespace station
