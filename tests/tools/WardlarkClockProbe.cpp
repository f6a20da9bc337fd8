// Prints, as one JSON object, what every clock the program reads answers at this moment: the C
// library's wall clocks, the C++ library's system_clock, the monotonic and boot-time clocks, and
// the program's own routines (Now, LocalUnixNow, TickCount). Run under the clock shift
// (WardlarkClockShift), it shows which of them moved with the shifted wall clock and which kept
// to the machine's time, so a test knows the shift reaches every wall-clock read of the program
// and none of its interval clocks.
//
//   {"realtime": s, "realtime_coarse": s, "gettimeofday": s, "time": s, "system_clock": s,
//    "monotonic": s, "boottime": s, "now_days": d, "local_unix": s, "tick_ms": ms}
#include "reports/unitStatistics.h"
#include "support/unitDateRoutines.h"
#include "support/unitSystem.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <sys/time.h>

namespace
{

double Seconds(clockid_t clock)
{
    timespec value{};
    clock_gettime(clock, &value);
    return static_cast<double>(value.tv_sec) + static_cast<double>(value.tv_nsec) / 1e9;
}

} // namespace

int main()
{
    using namespace wardlark;
    timeval day{};
    gettimeofday(&day, nullptr);
    const double systemClock =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::printf("{\"realtime\": %.3f, \"realtime_coarse\": %.3f, \"gettimeofday\": %.3f, \"time\": %lld, "
                "\"system_clock\": %.3f, \"monotonic\": %.3f, \"boottime\": %.3f, \"now_days\": %.9f, "
                "\"local_unix\": %u, \"tick_ms\": %u}\n",
                Seconds(CLOCK_REALTIME), Seconds(CLOCK_REALTIME_COARSE),
                static_cast<double>(day.tv_sec) + static_cast<double>(day.tv_usec) / 1e6,
                static_cast<long long>(std::time(nullptr)), systemClock, Seconds(CLOCK_MONOTONIC),
                Seconds(CLOCK_BOOTTIME), Now(), LocalUnixNow(), TickCount());
    return 0;
}
