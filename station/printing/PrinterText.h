#pragma once

// Text as kitchen printers take it: the two code pages, the printed width of a text (East Asian
// wide characters take two columns) and the wrapping of names to the paper.

#include "station/printing/KitchenPrintTarget.h"

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace station {

// Bytes 0x80 to 0xFF of code page 858 (code page 850 with the euro sign at D5), in byte order.
extern const std::u16string_view kCp858UpperHalf;

// Character to byte for the upper half of code page 858; built on first use.
const std::unordered_map<char16_t, std::uint8_t> &cp858Table();

// Every text written to a printer passes through these. A control character other than line
// feed would be taken by the printer as the start of a command (cut, reset, drawer kick) and is
// written as "?"; so is anything the code page lacks (GBK writes its own replacement).
QByteArray encodeCp858(const QString &text);
std::vector<std::uint8_t> encodePrinterTextGbk(const QString &text);
QByteArray encodePrinterText(PrintEncoding encoding, const QString &text);
// encodePrinterText appended to out.
void appendPrinterText(QByteArray &out, PrintEncoding encoding, const QString &text);

// Printed columns: 2 for an East Asian wide character, 1 for any other code point.
std::int64_t displayWidth(const QString &text);

// The text cut at its line breaks and then greedily into pieces of at most width columns (a
// single character wider than that stands alone). Never empty; width below 1 leaves it whole.
QStringList wrapByDisplayWidth(const QString &text, std::int64_t width);

} // namespace station
