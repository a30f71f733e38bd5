#pragma once

// Reads an ESC/POS stream back into its commands and printed lines, for checking layouts.
// It knows exactly the commands the kitchen printers are sent; any other control byte is a fault.

#include "station/printing/KitchenPrintTarget.h"

#include <cstdint>
#include <string>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace station::test {

struct EscPosCommand
{
    QByteArray bytes; // the whole command, line feeds included
    qsizetype offset = 0;
};

struct PrintedLine
{
    QString text;
    QString underlined;     // the characters printed while ESC - was on
    std::int64_t width = 0; // display columns of text
    bool doubleWidth = false;
    bool doubleHeight = false;
    bool bold = false;
    bool centered = false;
};

struct DecodedStream
{
    std::vector<EscPosCommand> commands;
    std::vector<PrintedLine> lines; // one per line feed, in order
    QString fault;                  // empty when the stream read cleanly
    bool cutAtEnd = false;          // four line feeds and GS V 66 0 are its last bytes
};

DecodedStream decodeEscPos(const QByteArray &bytes, PrintEncoding encoding);

// "1B 40 1C 26" from bytes and back; blanks and "|" in the text are ignored.
QByteArray fromHex(const char *hex);
std::string toHex(const QByteArray &bytes);

} // namespace station::test
