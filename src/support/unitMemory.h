#pragma once

namespace wardlark
{

// Hands the memory the allocator keeps free back to the system (glibc's malloc_trim). Called
// after a large buffer was freed (a save or load of a long monitor list), so that a passing
// peak of several megabytes does not stay resident for the rest of the run. Costs a walk over
// the allocator's free lists; does nothing with another C library. Any thread.
void ReleaseFreeMemory();

} // namespace wardlark
