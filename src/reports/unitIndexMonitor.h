#pragma once

#include "support/unitDateRoutines.h"

#include <cstdint>
#include <string>

namespace wardlark
{

class TWardlark;

// What the index page shows of one monitor: a small copy taken from the project's list (on the
// main thread) so that the page is built elsewhere without copying every option text and check
// log of every monitor.
struct TIndexMonitor
{
    std::string Name; // UIN
    std::string DisplayName;
    std::string DisplayHost;
    std::string GeneralOptions; // option text, read for the alert flags
    int32_t Type = 0;
    int32_t Enabled = 1;
    int32_t Status = 0;
    int32_t DisplayPort = -1;
    int32_t Interval = 0; // milliseconds
    int32_t Timeout = 0;  // milliseconds
    int32_t ResponseTime = -1;
    uint32_t LastCheckTick = 0;
};

// The index page's copy of `monitor`.
TIndexMonitor IndexMonitorOf(const TWardlark& monitor);

} // namespace wardlark
