#pragma once

// The station's print spooler: RAW jobs and the list of installed printers. The Linux build
// speaks to CUPS, the Windows build to winspool. Every call blocks on the spooler, so callers run
// it on a worker thread; nothing here touches state shared with another thread.

#include <stdexcept>

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace station {

// A job the spooler did not take; what() is the text staff are shown, with the spooler's code.
class SpoolerError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Hands bytes unchanged to printerName as one RAW job titled documentName. Throws SpoolerError
// with "找不到打印机「name」(code)", "打印机「name」无法开始打印(code)" or
// "打印机「name」写入失败(code)".
void spoolRawJob(const QString &printerName, const QString &documentName, const QByteArray &bytes);

// The printers installed on the station, in the spooler's order; empty when the spooler cannot
// be asked.
QStringList installedPrinterNames();

} // namespace station
