#pragma once

#include <cstddef>

namespace wardlark
{

class TMonitorThread;

// The terminal and secure file checks: Telnet or SSH (type 6) and SFTP (type 7). Each loads its
// type's options into the worker's current options, reports through SetOutcome and turns its
// own errors into outcomes.
//
// Both are bounded by the monitor's Timeout as a whole: the Telnet/SSH check's whole session
// (as its prompt waits are), and the SFTP check's connection, login and download together, so
// that no server can hold a check longer. A raised abort ends either at once.

// The terminal check: logs in (Telnet with option negotiation, or SSH with a shell on an
// "xterm" terminal), answers the login prompts, runs the script and validates the session log
// (kept up to kTerminalLogLimit bytes).
void RunTelnetCheck(TMonitorThread& worker);
// The SFTP check: logs in and, with "Action" "Download", downloads "ServerFile" (up to
// kCheckBodyLimit bytes), saves it when asked and validates it.
void RunSFTPCheck(TMonitorThread& worker);

// The bytes of a terminal session log kept for saving and validation.
inline constexpr std::size_t kTerminalLogLimit = 4 * 1024 * 1024;

} // namespace wardlark
