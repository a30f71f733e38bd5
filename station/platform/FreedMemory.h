#pragma once

// Hands memory the process has freed back to the system.

namespace station {

// After a burst of short-lived allocations (a flood of connections, say) the allocator keeps the
// pages it had for them; this returns those that hold nothing any more. Does nothing where the
// allocator offers no such call.
void releaseFreedMemory();

// Keeps what the process frees for its next use instead of handing it back to the system at once:
// a host lists every open order on request, tens of megabytes of lines and reply text on a full
// floor, freed again as soon as the reply is out, and memory given back is faulted in afresh by
// the next listing. Blocks below 32 MiB come from the heap rather than mappings of their own, and
// the free top of the heap goes back only past 128 MiB; releaseFreedMemory still returns it all.
// Does nothing where the allocator offers no such setting.
void keepFreedMemoryForReuse();

} // namespace station
