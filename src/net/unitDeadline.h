#pragma once

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>

namespace wardlark
{

// Milliseconds of the steady clock, for time-outs that count down across several waits.
inline uint64_t NowMs()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

inline constexpr uint64_t kNoDeadline = UINT64_MAX;

// The moment `timeoutMs` from now; a negative time-out means no deadline.
inline uint64_t DeadlineAfter(int timeoutMs)
{
    return timeoutMs < 0 ? kNoDeadline : NowMs() + static_cast<uint64_t>(timeoutMs);
}

// -1 for no deadline, else the milliseconds left (0 once passed): what a wait with a time-out
// of milliseconds takes.
inline int RemainingMs(uint64_t deadline)
{
    if (deadline == kNoDeadline)
    {
        return -1;
    }
    const uint64_t now = NowMs();
    return deadline > now ? static_cast<int>(std::min<uint64_t>(deadline - now, INT_MAX)) : 0;
}

} // namespace wardlark
