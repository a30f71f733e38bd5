#pragma once

// Lets GoogleTest show QString values as text in its failure messages.

#include <QString>

#include <ostream>

inline void PrintTo(const QString &value, std::ostream *os)
{
    *os << '"' << value.toStdString() << '"';
}
