#pragma once

// Hands memory the process has freed back to the system.

namespace station {

// After a burst of short-lived allocations (a flood of connections, say) the allocator keeps the
// pages it had for them; this returns those that hold nothing any more. Does nothing where the
// allocator offers no such call.
void releaseFreedMemory();

} // namespace station
