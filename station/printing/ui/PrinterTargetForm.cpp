/*
 * Turns a kitchen printer target into editable form fields and builds a new target from them on
 * save. fromTarget fills the fields, windowsNameOptions and windowsOptionLabel supply the choices
 * for the Windows name, and savePrinterTarget checks the host and port text last. An outcome
 * without a target means that nothing is to be stored.
 */
#include "station/printing/ui/PrinterTargetForm.h"

namespace station {

std::optional<std::int64_t> readPrinterPort(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return kDefaultPrinterPort;
    const std::optional<std::int64_t> port = parseWholeNumber(trimmed);
    if (!port || *port < kMinPrinterPort || *port > kMaxPrinterPort)
        return std::nullopt;
    return port;
}

PrinterTargetForm PrinterTargetForm::fromTarget(const QString &printerName,
                                                const KitchenPrintTarget &target)
{
    PrinterTargetForm form;
    form.printerName = printerName;
    form.target = target;
    form.kind = target.kind;
    form.windowsName = target.windowsName.value_or(QString());
    form.encoding = target.encoding;
    form.paperColumns = target.paperColumns;
    form.hostText = target.host;
    form.portText = QString::number(target.port);
    return form;
}

QStringList PrinterTargetForm::windowsNameOptions() const
{
    QStringList options{QString()};
    options.append(windowsPrinters);
    if (!windowsName.isEmpty())
        options.append(windowsName);
    // Keeps the first of equal entries, so a current name that is also installed stays at its
    // place in the installed list.
    options.removeDuplicates();
    return options;
}

QString PrinterTargetForm::windowsOptionLabel(const QString &option) const
{
    if (option.isEmpty())
        return QStringLiteral("与后台名称同名（") + printerName + QStringLiteral("）");
    return option;
}

PrinterTargetForm::SaveOutcome PrinterTargetForm::savePrinterTarget() const
{
    const QString host = hostText.trimmed();
    // A network target without a host ends with neither a target nor a message; a Windows target
    // may leave the host blank.
    if (kind == KitchenTransportKind::network && host.isEmpty())
        return {};
    // Blank text has become the default port here, so only text such as "70000" gives none.
    std::optional<std::int64_t> port = readPrinterPort(portText);
    if (!port) {
        if (kind == KitchenTransportKind::network)
            return {std::nullopt, kPrinterPortRefusal};
        // A Windows target does not use its port: a bad one is not worth refusing the save over,
        // and the port it had stays.
        port = target.port;
    }
    KitchenPrintTarget saved;
    saved.kind = kind;
    saved.windowsName = windowsName;
    saved.host = host;
    saved.port = *port;
    saved.encoding = encoding;
    saved.paperColumns = paperColumns;
    return {saved, QString()};
}

} // namespace station
