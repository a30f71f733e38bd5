#pragma once

// The process's limit on open files, which caps how many connections the host can hold.

namespace station {

// Raises the soft limit towards the hard one (to 65536 at most); the soft limit afterwards, or -1
// where the system has no such limit.
long raiseOpenFileLimit();
// The soft limit, or -1 where the system has no such limit.
long openFileLimit();

} // namespace station
