#pragma once

#include <QString>

namespace station {

// What the cashier is told of how a row came out: the words, and whether the row ends with it.
struct JournalOutcome
{
    QString text;
    bool endsRow = true;
};

} // namespace station
