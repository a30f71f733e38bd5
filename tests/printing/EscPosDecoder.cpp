/*
 * Walks a printer byte stream once from front to back, splitting it into commands and rebuilding
 * the text lines they would print. Print modes persist from line to line until a command changes
 * them or ESC @ resets them, and each line takes a copy of them when it starts. The walk ends at
 * the first fault, since the bytes after it could no longer be split reliably. The hex helpers let
 * expected streams be written and shown as text.
 */
#include "EscPosDecoder.h"

#include "station/codec/GbkCodec.h"
#include "station/printing/PrinterText.h"

#include <map>

namespace station::test {

namespace {

// Codes below 0x80 are taken as they are; the rest index the upper half table from 0x80, so 0xD5
// reads entry 85.
QChar cp858Char(unsigned char b)
{
    if (b < 0x80)
        return QChar(b);
    return QChar(kCp858UpperHalf[b - 0x80]);
}

} // namespace

DecodedStream decodeEscPos(const QByteArray &bytes, PrintEncoding encoding)
{
    DecodedStream out;
    PrintedLine line;
    unsigned char gsSize = 0;
    unsigned char fsSize = 0;
    bool underline = false;
    bool bold = false;
    bool centered = false;
    bool lineStarted = false;
    const auto n = bytes.size();
    auto at = [&](qsizetype i) { return static_cast<unsigned char>(bytes.at(i)); };
    auto fail = [&](qsizetype i, const QString &why) {
        out.fault = QStringLiteral("offset %1: %2").arg(i).arg(why);
    };
    // Size, bold and centering are fixed by the first text of a line, or by its line feed when it
    // is empty. A change later in the same line shows only from the next one. The size byte 0x11
    // sets both double width and double height.
    auto startLine = [&] {
        if (!lineStarted) {
            line.doubleWidth = (gsSize & 0x10) != 0;
            line.doubleHeight = (gsSize & 0x01) != 0;
            line.bold = bold;
            line.centered = centered;
            lineStarted = true;
        }
    };
    auto addText = [&](const QString &text) {
        startLine();
        line.text += text;
        // Underlining is tracked per character and not per line, so a line may be underlined in
        // part.
        if (underline)
            line.underlined += text;
    };

    qsizetype i = 0;
    while (i < n && out.fault.isEmpty()) {
        const unsigned char b = at(i);
        // Checks that the whole command lies within the stream before recording it. With 12 bytes,
        // a command of 3 starting at offset 10 would end at 13 and is a fault.
        auto take = [&](qsizetype length) -> bool {
            if (i + length > n) {
                fail(i, QStringLiteral("command cut short"));
                return false;
            }
            out.commands.push_back({bytes.mid(i, length), i});
            return true;
        };
        if (b == 0x0A) {
            take(1);
            // An empty line has had no text to start it, so the line feed does, and it still gets
            // the current modes.
            startLine();
            line.width = displayWidth(line.text);
            out.lines.push_back(line);
            line = PrintedLine{};
            lineStarted = false;
            i += 1;
        } else if (b == 0x1B || b == 0x1C || b == 0x1D) {
            if (i + 1 >= n) {
                fail(i, QStringLiteral("command cut short"));
                break;
            }
            const unsigned char c = at(i + 1);
            const unsigned key = (unsigned(b) << 8) | c;
            // Total lengths, with the two bytes of the key included: 2 means no parameter, 3 one
            // and 4 two. A command missing here can't be skipped, because its length is unknown.
            static const std::map<unsigned, qsizetype> lengths{
                {0x1B40, 2}, {0x1B74, 3}, {0x1B61, 3}, {0x1B45, 3}, {0x1B2D, 3}, {0x1C26, 2},
                {0x1C2E, 2}, {0x1C21, 3}, {0x1C2D, 3}, {0x1D21, 3}, {0x1D56, 4}};
            auto it = lengths.find(key);
            if (it == lengths.end()) {
                fail(i, QStringLiteral("unknown command %1").arg(key, 4, 16, QLatin1Char('0')));
                break;
            }
            if (!take(it->second))
                break;
            // Reading the parameter relies on take having checked the length; commands without one
            // get 0.
            const unsigned char p = it->second > 2 ? at(i + 2) : 0;
            switch (key) {
            case 0x1D21:
                gsSize = p;
                if (encoding == PrintEncoding::gbk) {
                    // FS ! marks double width with 4 and double height with 8, so GS ! 0x11 needs
                    // the twin value 12.
                    const unsigned char twin =
                        static_cast<unsigned char>(((p & 0x10) ? 4 : 0) + ((p & 0x01) ? 8 : 0));
                    // The bound is tested first so that the reads stay inside the stream. The twin
                    // is only looked at here; the next pass records it as a command of its own.
                    if (i + 5 >= n || at(i + 3) != 0x1C || at(i + 4) != 0x21 || at(i + 5) != twin)
                        fail(i, QStringLiteral("GS ! without its FS ! twin"));
                }
                break;
            case 0x1C21:
                fsSize = p;
                break;
            case 0x1B2D:
                underline = p != 0;
                if (encoding == PrintEncoding::gbk &&
                    (i + 5 >= n || at(i + 3) != 0x1C || at(i + 4) != 0x2D || at(i + 5) != p))
                    fail(i, QStringLiteral("ESC - without its FS - twin"));
                break;
            case 0x1B45:
                bold = p != 0;
                break;
            case 0x1B61:
                centered = p == 1;
                break;
            case 0x1B40:
                gsSize = fsSize = 0;
                underline = bold = centered = false;
                break;
            default:
                break;
            }
            i += it->second;
        } else if (b < 0x20) {
            fail(i, QStringLiteral("stray control byte %1").arg(b, 2, 16, QLatin1Char('0')));
        } else if (encoding == PrintEncoding::gbk && b >= 0x81) {
            if (i + 1 >= n) {
                fail(i, QStringLiteral("GBK lead byte at the end"));
                break;
            }
            // The second byte is taken with the first whatever its value, so it can't be mistaken
            // for a command. A pair the codec rejects becomes a fault.
            const std::uint8_t pair[2] = {b, at(i + 1)};
            try {
                std::u16string text = codec::gbkDecode(std::span<const std::uint8_t>(pair, 2));
                addText(QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())));
            } catch (const std::exception &e) {
                fail(i, QString::fromUtf8(e.what()));
            }
            i += 2;
        } else {
            addText(encoding == PrintEncoding::cp858 ? QString(cp858Char(b)) : QString(QChar(b)));
            i += 1;
        }
    }
    (void)fsSize;
    // Such text was never added to the lines, so it must not pass unnoticed. An earlier fault is
    // kept.
    if (out.fault.isEmpty() && lineStarted)
        out.fault = QStringLiteral("text after the last line feed");
    // Compared on the raw bytes, so it is set even when decoding stopped at a fault.
    out.cutAtEnd = bytes.endsWith(fromHex("0A 0A 0A 0A 1D 56 42 00"));
    return out;
}

// Expects a terminated string; dropping line breaks too lets a long stream be written over several
// lines.
QByteArray fromHex(const char *hex)
{
    QByteArray clean;
    for (const char *p = hex; *p; ++p) {
        if (*p != ' ' && *p != '|' && *p != '\n')
            clean.append(*p);
    }
    return QByteArray::fromHex(clean);
}

std::string toHex(const QByteArray &bytes)
{
    return bytes.toHex(' ').toUpper().toStdString();
}

} // namespace station::test
