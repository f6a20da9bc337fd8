#pragma once

namespace wardlark
{

class TMonitorThread;

// The checks that need no application protocol: ping (type 0), custom TCP (type 8) and
// console application (type 9). Each loads its type's options into the worker's current
// options, reports through SetOutcome and turns its own errors into outcomes.

void RunPingCheck(TMonitorThread& worker);
// Connects (and with "UseSSL" runs the TLS handshake) within the monitor's Timeout in all; when
// that runs out the reason is "Socket error 10001: Operation timed out". A Timeout of 0 or less
// sets no limit of its own (the system's connect limit and Abort still end the wait).
void RunCustomCheck(TMonitorThread& worker);
void RunConsoleCheck(TMonitorThread& worker);

} // namespace wardlark
