/*
 * Adjusts and trims glibc's allocator; both functions do nothing elsewhere.
 */
#include "support/unitMemory.h"

#include <algorithm>
#include <thread>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace wardlark
{

void ReleaseFreeMemory()
{
#ifdef __GLIBC__
    // A pad of 0 keeps no extra free memory at the heap top.
    malloc_trim(0);
#endif
}

void TuneAllocator()
{
#ifdef __GLIBC__
    constexpr int kMmapThreshold = 2 * 1024 * 1024;
    constexpr int kTrimThreshold = 4 * 1024 * 1024;
    // hardware_concurrency may report 0; 4 cores give 8 arenas.
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    mallopt(M_ARENA_MAX, 2 * cores);
    mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
    mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
#endif
}

} // namespace wardlark
