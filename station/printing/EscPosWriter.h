#pragma once

// Builds one ESC/POS document for one printer: one call per printer command, chained, then
// escPosBytes() once at the end.

#include "station/printing/KitchenPrintTarget.h"

#include <cstdint>

#include <QByteArray>
#include <QString>

namespace station {

enum class EscPosAlign { left = 0, center = 1 };

QString escPosAlignText(EscPosAlign align); // "EscPosAlign.left"

struct EscPosSize
{
    bool doubleWidth = false;
    bool doubleHeight = false;
};

// Paper widths outside this range are refused: no printer has them, and a rule of that many
// dashes would be an allocation of the size asked.
inline constexpr std::int64_t kMinPaperColumns = 1;
inline constexpr std::int64_t kMaxPaperColumns = 255;

class EscPosWriter
{
public:
    // Initialises the printer and selects the code page. Fails with an ArgumentError for a
    // column count outside kMinPaperColumns..kMaxPaperColumns.
    EscPosWriter(std::int64_t columns, PrintEncoding encoding);

    PrintEncoding encoding() const { return m_encoding; }
    std::int64_t columns() const { return m_columns; }
    bool doubleWidth() const { return m_doubleWidth; }

    EscPosWriter &escPosAlign(EscPosAlign align);
    EscPosWriter &escPosBold(bool on);
    // GS ! for every printer; GBK printers also take FS ! for their double-byte characters.
    EscPosWriter &escPosSize(EscPosSize size = {});
    EscPosWriter &escPosUnderline(bool on);
    EscPosWriter &escPosFeed(std::int64_t count = 1);
    EscPosWriter &escPosText(const QString &text);
    EscPosWriter &escPosLine(const QString &text);
    // A rule across the line: half as many dashes while double width is on.
    EscPosWriter &escPosDashes();
    // left and right at the two edges of one line, at least one space apart.
    EscPosWriter &escPosRow(const QString &left, const QString &right);
    // Four line feeds, then feed to the cutter and cut partially.
    EscPosWriter &escPosCut();

    QByteArray escPosBytes() const { return m_bytes; }

private:
    void escPosInit();
    std::int64_t lineColumns() const { return m_doubleWidth ? m_columns / 2 : m_columns; }
    EscPosWriter &command(std::initializer_list<unsigned char> bytes);

    PrintEncoding m_encoding;
    std::int64_t m_columns;
    QByteArray m_bytes;
    bool m_doubleWidth = false;
};

} // namespace station
