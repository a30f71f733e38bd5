#pragma once

// Where the tickets of one printer name go: the Windows spooler or a TCP printer, in which code
// page, on paper of how many characters per line.

#include "station/core/Json.h"

#include <array>
#include <cstdint>
#include <optional>

#include <QString>

namespace station {

enum class KitchenTransportKind { windows = 0, network = 1 };

// The order in which the settings dialog offers them.
inline constexpr std::array<KitchenTransportKind, 2> kKitchenTransportKinds{
    KitchenTransportKind::windows, KitchenTransportKind::network};

QString transportKindName(KitchenTransportKind kind); // "windows"
QString transportKindKey(KitchenTransportKind kind);  // stored form: "windows", "network"
// "网口 IP"; for the spooler what this platform calls its printers ("Windows 打印机", "打印队列").
QString transportKindLabel(KitchenTransportKind kind);
QString transportKindText(KitchenTransportKind kind); // "KitchenTransportKind.windows"
// network for exactly "network", windows for anything else.
KitchenTransportKind transportKindFromKey(const std::optional<QString> &key);

enum class PrintEncoding { gbk = 0, cp858 = 1 };

inline constexpr std::array<PrintEncoding, 2> kPrintEncodings{PrintEncoding::gbk,
                                                              PrintEncoding::cp858};

QString printEncodingName(PrintEncoding encoding);  // "gbk"
QString printEncodingKey(PrintEncoding encoding);   // stored form: "gbk", "cp858"
QString printEncodingLabel(PrintEncoding encoding); // "GBK（中文）", "CP858（西文）"
QString printEncodingText(PrintEncoding encoding);  // "PrintEncoding.gbk"
// The encoding whose key equals the text exactly; gbk when none does.
PrintEncoding printEncodingByKey(const std::optional<QString> &key);

inline constexpr std::int64_t kDefaultPrinterPort = 9100;
inline constexpr std::int64_t kPaperColumns80mm = 48;
inline constexpr std::int64_t kPaperColumns58mm = 32;

struct KitchenPrintTarget
{
    KitchenTransportKind kind = KitchenTransportKind::windows;
    // None or empty: the Windows printer bears the printer name itself.
    std::optional<QString> windowsName;
    QString host;
    std::int64_t port = kDefaultPrinterPort;
    PrintEncoding encoding = PrintEncoding::gbk;
    std::int64_t paperColumns = kPaperColumns80mm;

    bool operator==(const KitchenPrintTarget &) const = default;
};

// Windows spooler under the printer's own name, GBK, 80 mm paper.
extern const KitchenPrintTarget defaultKitchenPrintTarget;

// The stored target object: kind, windowsName, host, port, encoding, paperColumns, in this order.
Json kitchenTargetToJson(const KitchenPrintTarget &target);
// Reads a decoded target object. A "kind", "windowsName" or "encoding" that is neither a string
// nor null makes the target unreadable (FormatFailure); host, port and paperColumns fall back to
// their defaults instead.
KitchenPrintTarget kitchenTargetFromJson(const Json &object);

// Plain decimal digits with an optional leading minus, within 64 bits; nothing else parses.
std::optional<std::int64_t> parseWholeNumber(const QString &text);

} // namespace station
