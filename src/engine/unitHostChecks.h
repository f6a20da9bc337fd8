#pragma once

namespace wardlark
{

class TMonitorThread;

// The checks that need no application protocol: ping (type 0), custom TCP (type 8) and
// console application (type 9). Each loads its type's options into the worker's current
// options, reports through SetOutcome and turns its own errors into outcomes.

void RunPingCheck(TMonitorThread& worker);
void RunCustomCheck(TMonitorThread& worker);
void RunConsoleCheck(TMonitorThread& worker);

} // namespace wardlark
