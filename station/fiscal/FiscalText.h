#pragma once

// Text rules shared by the fiscal settings and the registration document: trimming and the
// characters an XML 1.0 document can carry.

#include <optional>

#include <QString>

namespace station {

// Removes every white-space character (Unicode White_Space) and the byte-order mark U+FEFF at
// both ends.
QString trimFiscalText(const QString &text);

// The index of the first character an XML 1.0 document cannot hold at all (C0 controls other
// than tab, line feed and carriage return, U+FFFE, U+FFFF, an unpaired surrogate), or none.
std::optional<qsizetype> firstNonXmlCharacter(const QString &text);

} // namespace station
