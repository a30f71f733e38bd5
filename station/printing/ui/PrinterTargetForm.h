#pragma once

// What the printer target dialog edits, and the target its save makes of it; the dialog itself
// only lays this out and forwards input.

#include "station/printing/KitchenPrintTarget.h"

#include <cstdint>
#include <optional>

#include <QString>
#include <QStringList>

namespace station {

inline constexpr std::int64_t kMinPrinterPort = 1;
inline constexpr std::int64_t kMaxPrinterPort = 65535;

// The port as typed: the default port when blank, else a whole number from 1 to 65535; none for
// anything else, so that a port outside the range is refused instead of wrapping.
std::optional<std::int64_t> readPrinterPort(const QString &text);

struct PrinterTargetForm
{
    // The form as the target sets it; the Windows printer list is still to come.
    static PrinterTargetForm fromTarget(const QString &printerName,
                                        const KitchenPrintTarget &target);

    QString printerName;
    KitchenPrintTarget target; // what the dialog was opened with
    KitchenTransportKind kind = KitchenTransportKind::windows;
    // Empty: the Windows printer that bears the printer name itself.
    QString windowsName;
    PrintEncoding encoding = PrintEncoding::gbk;
    std::int64_t paperColumns = kPaperColumns80mm;
    QString hostText;
    QString portText;
    QStringList windowsPrinters;

    // The same-name choice first, then the installed printers, then the current name when it
    // is not installed; each once.
    QStringList windowsNameOptions() const;
    QString windowsOptionLabel(const QString &option) const;

    struct SaveOutcome
    {
        std::optional<KitchenPrintTarget> target; // none: the dialog stays open
        QString refusal;                          // what to tell the person; may be empty
    };
    SaveOutcome savePrinterTarget() const;
};

inline const QString kPrinterPortRefusal = QStringLiteral("端口须为 1 到 65535 之间的整数");

} // namespace station
