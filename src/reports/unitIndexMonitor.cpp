/*
 * Builds the index page's TIndexMonitor from a TWardlark by copying each of the struct's twelve
 * members one by one. The result owns its own strings, so it stays valid after the monitor changes
 * or is freed, and no other member of the monitor is copied.
 */
#include "reports/unitIndexMonitor.h"

#include "config/unitWardlark.h"

namespace wardlark
{

TIndexMonitor IndexMonitorOf(const TWardlark& monitor)
{
    TIndexMonitor copy;
    copy.Name = monitor.Name;
    copy.DisplayName = monitor.DisplayName;
    copy.DisplayHost = monitor.DisplayHost;
    copy.GeneralOptions = monitor.GeneralOptions;
    copy.Type = monitor.Type;
    copy.Enabled = monitor.Enabled;
    copy.Status = monitor.Status;
    copy.DisplayPort = monitor.DisplayPort;
    copy.Interval = monitor.Interval;
    copy.Timeout = monitor.Timeout;
    copy.ResponseTime = monitor.ResponseTime;
    copy.LastCheckTick = monitor.LastCheckTick;
    return copy;
}

} // namespace wardlark
