/*
 * Picks the way to a printer and words it for staff. transportForTarget and printTargetText both
 * treat a network target as TCP and anything else as the spooler, and share spoolerPrinterName, so
 * the text shown names the same queue the job goes to.
 */
#include "station/printing/PrintTransport.h"

#include "station/printing/SpoolerTransport.h"
#include "station/printing/TcpTransport.h"

namespace station {

namespace {

QString spoolerPrinterName(const KitchenPrintTarget &target, const QString &printerName)
{
    // A missing or empty windowsName falls back to the planned printer name.
    return target.windowsName && !target.windowsName->isEmpty() ? *target.windowsName : printerName;
}

} // namespace

std::unique_ptr<PrintTransport> transportForTarget(const KitchenPrintTarget &target,
                                                   const QString &printerName,
                                                   const PrintTransportOptions &options)
{
    if (target.kind == KitchenTransportKind::network)
        return std::make_unique<TcpTransport>(target.host, target.port, options.networkTimeout);
    // The document title carries the back office's name even when the queue is called something
    // else.
    return std::make_unique<SpoolerTransport>(
        spoolerPrinterName(target, printerName),
        QString::fromUtf16(kSpoolerDocumentPrefix) + printerName, options.spoolerTimeout);
}

QString printTargetText(const KitchenPrintTarget &target, const QString &printerName)
{
    if (target.kind == KitchenTransportKind::network)
        return QStringLiteral("网口\uFF1A%1:%2").arg(target.host).arg(target.port);
    return spoolerPrinterPrefix() + QStringLiteral("\uFF1A") +
           spoolerPrinterName(target, printerName);
}

std::optional<QString> deliveryWarning(const PrintDelivery &delivery, const QString &printerName)
{
    if (!delivery.queuePaused)
        return std::nullopt;
    return QStringLiteral("打印机「") + printerName + QStringLiteral("」已暂停");
}

} // namespace station
