#pragma once

namespace wardlark
{

class TMonitorThread;

// The one place that maps a monitor type to the check that runs it. A check loads its type's
// options into the worker's current options, reports through the worker's SetOutcome and turns
// its own errors into outcomes.

// The check of `type`, or nullptr when this build has none for it.
using TCheckFunction = void (*)(TMonitorThread& worker);
TCheckFunction CheckOfType(int type);

// Runs the check of the worker's monitor type; false, having run nothing, when this build has
// none for it (the cycle then reports "Unknown monitor type.").
bool RunCheckOfType(TMonitorThread& worker);

} // namespace wardlark
