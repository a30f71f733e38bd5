#pragma once

#include "station/front/HostActionJournal.h"
#include "station/front/JournalOutcome.h"

#include <functional>
#include <optional>

#include <QString>

#include <QCoro/QCoroTask>

namespace station {

// What one kind of journalled action needs of the resolution.
struct JournalRoad
{
    QString kind;
    // The row's outcome is recorded here already: the row was only left over.
    std::function<bool(const JournalEntry &)> isDone;
    // Sends the row's action again under its request id.
    std::function<QCoro::Task<void>(const JournalEntry &)> send;
    // Records here what the host confirmed; ends the row when it succeeds. Gives what the
    // cashier is told of it, none when a road of the cashier told it already.
    std::function<QCoro::Task<std::optional<JournalOutcome>>(const JournalEntry &)> finish;
    // What the cashier is told of a row dropped because the host did not carry it out, with the
    // host's reason where it gave one in words.
    std::function<QString(const JournalEntry &, const std::optional<QString> &reason)> notDoneText;
    // A refused row past the host's log horizon stays (money was taken for it) instead of going.
    bool keepRefusedPastHorizon = false;
};

} // namespace station
