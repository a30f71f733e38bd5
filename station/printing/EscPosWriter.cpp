/*
 * Collects printer commands and text in one growing byte array. The constructor checks the paper
 * width and writes the opening commands; the printing calls after it append to the array and
 * return the writer. Text goes through appendPrinterText with the writer's encoding, and
 * escPosSize records the double-width state by which dashes and rows measure the line.
 */
#include "station/printing/EscPosWriter.h"

#include "station/core/Errors.h"
#include "station/printing/PrinterText.h"

namespace station {

QString escPosAlignText(EscPosAlign align)
{
    return align == EscPosAlign::center ? QStringLiteral("EscPosAlign.center")
                                        : QStringLiteral("EscPosAlign.left");
}

EscPosWriter::EscPosWriter(std::int64_t columns, PrintEncoding encoding)
    : m_encoding(encoding), m_columns(columns)
{
    if (columns < kMinPaperColumns || columns > kMaxPaperColumns)
        throw ArgumentError("打印纸宽度无效：每行 " + std::to_string(columns) + " 个字符（应为 " +
                            std::to_string(kMinPaperColumns) + " 到 " +
                            std::to_string(kMaxPaperColumns) + "）");
    m_bytes.reserve(512);
    escPosInit();
}

EscPosWriter &EscPosWriter::command(std::initializer_list<unsigned char> bytes)
{
    // The length is passed along, so zero bytes such as the last one in escPosCut are kept.
    m_bytes.append(reinterpret_cast<const char *>(bytes.begin()),
                   static_cast<qsizetype>(bytes.size()));
    return *this;
}

void EscPosWriter::escPosInit()
{
    m_doubleWidth = false;
    command({0x1B, 0x40});
    if (m_encoding == PrintEncoding::gbk)
        command({0x1C, 0x26});
    else
        command({0x1C, 0x2E, 0x1B, 0x74, 0x13});
}

EscPosWriter &EscPosWriter::escPosAlign(EscPosAlign align)
{
    return command({0x1B, 0x61, static_cast<unsigned char>(align)});
}

EscPosWriter &EscPosWriter::escPosBold(bool on)
{
    return command({0x1B, 0x45, static_cast<unsigned char>(on ? 1 : 0)});
}

EscPosWriter &EscPosWriter::escPosSize(EscPosSize size)
{
    // Remembered because lineColumns() halves the width by it; double height leaves the column
    // count alone.
    m_doubleWidth = size.doubleWidth;
    command(
        {0x1D, 0x21,
         static_cast<unsigned char>((size.doubleWidth ? 16 : 0) + (size.doubleHeight ? 1 : 0))});
    // With both flags on, the command above carries 16 + 1 = 17 and this one 4 + 8 = 12.
    if (m_encoding == PrintEncoding::gbk)
        command(
            {0x1C, 0x21,
             static_cast<unsigned char>((size.doubleWidth ? 4 : 0) + (size.doubleHeight ? 8 : 0))});
    return *this;
}

EscPosWriter &EscPosWriter::escPosUnderline(bool on)
{
    const auto n = static_cast<unsigned char>(on ? 2 : 0);
    command({0x1B, 0x2D, n});
    if (m_encoding == PrintEncoding::gbk)
        command({0x1C, 0x2D, n});
    return *this;
}

EscPosWriter &EscPosWriter::escPosFeed(std::int64_t count)
{
    // Zero or a negative count adds nothing.
    if (count > 0)
        m_bytes.append(static_cast<qsizetype>(count), '\n');
    return *this;
}

EscPosWriter &EscPosWriter::escPosText(const QString &text)
{
    appendPrinterText(m_bytes, m_encoding, text);
    return *this;
}

EscPosWriter &EscPosWriter::escPosLine(const QString &text)
{
    escPosText(text);
    m_bytes.append('\n');
    return *this;
}

EscPosWriter &EscPosWriter::escPosDashes()
{
    // Dashes are ASCII, the same bytes in every encoding.
    m_bytes.append(static_cast<qsizetype>(lineColumns()), '-');
    m_bytes.append('\n');
    return *this;
}

EscPosWriter &EscPosWriter::escPosRow(const QString &left, const QString &right)
{
    // Measured in columns of the current size: 48 columns at double width give 24, so sides 4 and
    // 6 wide leave a gap of 14. A gap below one becomes a single space, and the line then runs
    // past the paper width instead of losing text.
    const std::int64_t gap = lineColumns() - displayWidth(left) - displayWidth(right);
    return escPosLine(left + QString(static_cast<qsizetype>(gap >= 1 ? gap : 1), QLatin1Char(' ')) +
                      right);
}

EscPosWriter &EscPosWriter::escPosCut()
{
    escPosFeed(4);
    return command({0x1D, 0x56, 0x42, 0x00});
}

} // namespace station
