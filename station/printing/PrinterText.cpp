/*
 * Turns text into the bytes a kitchen printer takes and breaks it into rows that fit the paper.
 * Both encodings end in an append function that writes into the caller's buffer; the functions
 * that return a new buffer only reserve space and delegate. Code page 858 is looked up one code
 * point at a time, while GBK is handed to a codec in runs. Measuring and wrapping count columns
 * per code point, not bytes, so they give the same result for either encoding.
 */
#include "station/printing/PrinterText.h"

#include "station/codec/GbkCodec.h"

namespace station {

// A character's index plus 0x80 is its byte, so é at index 2 is 0x82. Adding or dropping one
// character would shift every byte after it.
const std::u16string_view kCp858UpperHalf =
    u"ÇüéâäàåçêëèïîìÄÅ"            // 80
    u"ÉæÆôöòûùÿÖÜø£Ø×ƒ"            // 90
    u"áíóúñÑªº¿®¬½¼¡«»"            // A0
    u"░▒▓│┤ÁÂÀ©╣║╗╝¢¥┐"            // B0
    u"└┴┬├─┼ãÃ╚╔╩╦╠═╬¤"            // C0
    u"ðÐÊËÈ€ÍÎÏ┘┌█▄¦Ì▀"            // D0: € at D5 where code page 850 has the dotless i
    u"ÓßÔÒõÕµþÞÚÛÙýÝ¯´"            // E0
    u"\u00AD±‗¾¶§÷¸°¨·¹³²■\u00A0"; // F0: soft hyphen first, no-break space last

const std::unordered_map<char16_t, std::uint8_t> &cp858Table()
{
    // A function-local static is initialized once, even when first calls overlap on several
    // threads, and is only read afterwards.
    static const std::unordered_map<char16_t, std::uint8_t> table = [] {
        std::unordered_map<char16_t, std::uint8_t> t;
        for (std::size_t j = 0; j < kCp858UpperHalf.size(); ++j)
            t.emplace(kCp858UpperHalf[j], static_cast<std::uint8_t>(0x80 + j));
        return t;
    }();
    return table;
}

namespace {

// Walks a text by code point: a high surrogate followed by a low one is one code point, any
// other unit (a lone surrogate included) one by itself. Calls f(codePoint, firstUnit, units).
template <class F> void forEachCodePoint(const QString &text, F &&f)
{
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n;) {
        char16_t u = text.at(i).unicode();
        if (QChar::isHighSurrogate(u) && i + 1 < n &&
            QChar::isLowSurrogate(text.at(i + 1).unicode())) {
            f(QChar::surrogateToUcs4(u, text.at(i + 1).unicode()), i, qsizetype(2));
            i += 2;
        } else {
            f(char32_t(u), i, qsizetype(1));
            i += 1;
        }
    }
}

// Carriage return counts as a command byte too; line feed is the only control character below 0x20
// that gets through.
bool isCommandByte(char32_t c)
{
    return c < 0x20 && c != 0x0A;
}

// Half-width katakana (from U+FF61) fall between the last two ranges and so count as one column.
bool isWide(char32_t c)
{
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
           (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
           (c >= 0xFFE0 && c <= 0xFFE6);
}

// QByteArray stores char and needs the cast, whereas the vector takes the bytes as they are.
template <class Out> void appendBytes(Out &out, const std::vector<std::uint8_t> &bytes)
{
    if constexpr (std::is_same_v<Out, QByteArray>)
        out.append(reinterpret_cast<const char *>(bytes.data()),
                   static_cast<qsizetype>(bytes.size()));
    else
        out.insert(out.end(), bytes.begin(), bytes.end());
}

// Splits the text into ASCII runs, surrogates and other runs. ASCII never reaches the codec,
// because command bytes must be replaced here. "A中" appends 0x41 directly, then the codec's bytes
// for 中.
template <class Out> void appendGbk(Out &out, const QString &text)
{
    const auto *units = reinterpret_cast<const char16_t *>(text.utf16());
    const qsizetype n = text.size();
    const codec::GbkCodec *codec = nullptr;
    auto encode = [&](qsizetype from, qsizetype count) {
        // Fetched on the first character outside ASCII, so a plain ASCII text never asks for the
        // codec.
        if (!codec)
            codec = &codec::gbkCodec();
        appendBytes(out, codec->encoder().convert(
                             std::u16string_view(units + from, static_cast<std::size_t>(count))));
    };
    for (qsizetype i = 0; i < n;) {
        const char16_t u = units[i];
        if (u < 0x80) {
            // A run of ASCII is written in one step.
            qsizetype end = i + 1;
            while (end < n && units[end] < 0x80)
                ++end;
            const auto old = static_cast<std::size_t>(out.size());
            out.resize(out.size() + (end - i));
            // Taken after the resize, which may move the buffer; an earlier pointer could dangle.
            auto *p = reinterpret_cast<char *>(out.data()) + old;
            // Advances the outer index itself, so the outer loop goes on right after the run.
            for (; i < end; ++i)
                *p++ = isCommandByte(units[i]) ? '?' : static_cast<char>(units[i]);
        } else if (QChar::isSurrogate(u)) {
            // A pair, or a lone half, goes to the encoder alone, so that a lone half cannot take
            // the character after it along.
            const qsizetype count =
                QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(units[i + 1]) ? 2
                                                                                              : 1;
            encode(i, count);
            i += count;
        } else {
            // Characters of the Basic Multilingual Plane encode alike alone or in a row, so a run
            // of them goes to the encoder in one call.
            qsizetype end = i + 1;
            while (end < n && units[end] >= 0x80 && !QChar::isSurrogate(units[end]))
                ++end;
            encode(i, end - i);
            i = end;
        }
    }
}

} // namespace

std::vector<std::uint8_t> encodePrinterTextGbk(const QString &text)
{
    std::vector<std::uint8_t> bytes;
    // GBK takes at most two bytes per character, so this normally avoids reallocation; it is a
    // capacity, not a limit.
    bytes.reserve(static_cast<std::size_t>(text.size()) * 2);
    appendGbk(bytes, text);
    return bytes;
}

void appendPrinterText(QByteArray &out, PrintEncoding encoding, const QString &text)
{
    if (encoding == PrintEncoding::cp858) {
        const auto &table = cp858Table();
        forEachCodePoint(text, [&](char32_t c, qsizetype, qsizetype) {
            if (c < 0x80) {
                out.append(isCommandByte(c) ? '?' : static_cast<char>(c));
            } else if (c > 0xFFFF) {
                // Must come before the cast to char16_t below, which would cut U+120AC down to
                // U+20AC and print a euro sign. A surrogate pair yields a single "?".
                out.append('?');
            } else {
                auto it = table.find(static_cast<char16_t>(c));
                out.append(it == table.end() ? '?' : static_cast<char>(it->second));
            }
        });
    } else {
        appendGbk(out, text);
    }
}

QByteArray encodeCp858(const QString &text)
{
    QByteArray bytes;
    // Each code point becomes exactly one byte, so the count of UTF-16 units is an upper bound.
    bytes.reserve(text.size());
    appendPrinterText(bytes, PrintEncoding::cp858, text);
    return bytes;
}

QByteArray encodePrinterText(PrintEncoding encoding, const QString &text)
{
    QByteArray bytes;
    bytes.reserve(text.size() * (encoding == PrintEncoding::gbk ? 2 : 1));
    appendPrinterText(bytes, encoding, text);
    return bytes;
}

std::int64_t displayWidth(const QString &text)
{
    std::int64_t width = 0;
    forEachCodePoint(text, [&](char32_t c, qsizetype, qsizetype) { width += isWide(c) ? 2 : 1; });
    return width;
}

QStringList wrapByDisplayWidth(const QString &text, std::int64_t width)
{
    if (width < 1)
        return {text};
    // Most texts are one row: no line break and no wider than the row.
    if (!text.isEmpty() && !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r')) &&
        displayWidth(text) <= width)
        return {text};
    // First step: cut at the line breaks, leaving the break characters out.
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        QChar c = text.at(i);
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
            lines.append(text.mid(start, i - start));
            // A carriage return with its line feed is one break; without the skip, "a\r\nb" would
            // gain an empty row in the middle.
            if (c == QLatin1Char('\r') && i + 1 < text.size() &&
                text.at(i + 1) == QLatin1Char('\n'))
                ++i;
            start = i + 1;
        }
    }
    // A text that ends in a break adds no empty last row: "a\n" gives just "a".
    if (start < text.size())
        lines.append(text.mid(start));

    QStringList pieces;
    for (const QString &line : lines) {
        QString piece;
        std::int64_t pieceWidth = 0;
        forEachCodePoint(line, [&](char32_t c, qsizetype at, qsizetype units) {
            const std::int64_t w = isWide(c) ? 2 : 1;
            // With width 3, "中文A" becomes "中" and "文A": 2 + 2 exceeds 3, then 2 + 1 fits. The
            // check for an empty piece keeps a character wider than the row from leaving an empty
            // piece before it.
            if (pieceWidth + w > width && !piece.isEmpty()) {
                pieces.append(piece);
                piece.clear();
                pieceWidth = 0;
            }
            // Copies the original units, so a surrogate pair is never split between two pieces.
            piece.append(line.constData() + at, units);
            pieceWidth += w;
        });
        // Also runs for an empty line, which keeps blank rows inside the text.
        pieces.append(piece);
    }
    // Reached with no pieces only for an empty text; callers still get one row.
    if (pieces.isEmpty())
        pieces.append(QString());
    return pieces;
}

} // namespace station
