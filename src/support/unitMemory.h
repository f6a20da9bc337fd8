#pragma once

namespace wardlark
{

// Hands the memory the allocator keeps free back to the system (glibc's malloc_trim). Called
// after a large buffer was freed (a save or load of a long monitor list), so that a passing
// peak of several megabytes does not stay resident for the rest of the run. Costs a walk over
// the allocator's free lists; does nothing with another C library. Any thread.
void ReleaseFreeMemory();

// Sets the allocator up for a program of many worker threads that download pages of up to
// megabytes: a few arenas shared by the workers (glibc gives each of up to eight per core its
// own, each keeping its own free memory), and buffers up to 2 MiB reused from the arenas, whose
// free tops are kept up to 4 MiB, instead of being mapped fresh and returned after every check
// (a fresh megabyte costs more in page faults than the download itself). Called first thing in
// main(), before any thread starts. Does nothing with another C library.
void TuneAllocator();

} // namespace wardlark
