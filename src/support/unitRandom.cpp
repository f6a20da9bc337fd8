/*
 * Produces 64 random bits from the kernel, falling back to a clock, counter and process-id mix
 * when getrandom cannot deliver. RandomBelow reduces these bits to a bound without bias, by
 * rejection.
 */
#include "support/unitRandom.h"

#include <atomic>
#include <ctime>
#include <sys/random.h>
#include <unistd.h>

namespace wardlark
{

uint64_t RandomBits()
{
    uint64_t bits = 0;
    // GRND_NONBLOCK makes the call fail instead of waiting while the kernel pool is not ready; a
    // short read also falls back.
    if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof bits))
        return bits;
    // Shared by all threads, so two fallback calls within the same nanosecond still differ.
    static std::atomic<uint64_t> counter{0};
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return (static_cast<uint64_t>(now.tv_nsec) << 20) ^ static_cast<uint64_t>(now.tv_sec) ^
           (++counter * 0x9E3779B97F4A7C15ull) ^ (static_cast<uint64_t>(getpid()) << 40);
}

uint64_t RandomBelow(uint64_t bound)
{
    if (bound == 0)
        return 0;
    // Rejects the top partial range, so that every number is equally likely.
    const uint64_t limit = UINT64_MAX - UINT64_MAX % bound;
    uint64_t bits = RandomBits();
    while (bits >= limit)
        bits = RandomBits();
    return bits % bound;
}

} // namespace wardlark
