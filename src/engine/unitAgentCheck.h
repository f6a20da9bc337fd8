#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wardlark
{

class TMonitorThread;
class TMultiOptions;

// Most reply bytes the agent check keeps; agents answer with a few kilobytes.
inline constexpr int32_t kAgentReplyLimit = 4 * 1024 * 1024;

// The agent check (type 10): asks the agent program on the monitored computer, over an HTTP
// POST to "http://<host>:<port>/info", for exactly the data the monitor's expression mentions,
// and evaluates the expression over the reply. Loads the type's options into the worker's
// current options and reports through SetOutcome; never raises. Worker thread.
void RunAgentCheck(TMonitorThread& worker);

// The request and reply forms, apart from the transport.

// Fills `bag` (which already holds the "General" section) with one section per variable that
// `expression` uses with arguments, listing the first argument of every such use. Returns the
// evaluator's error code (0 when the expression parsed); `errorText` and `errorPosition` then
// describe the error.
int BuildAgentRequest(const std::string& expression, TMultiOptions& bag, std::string& errorText, int& errorPosition);

// The value of the use `name[arguments]` in the agent's reply `bag`: object sections (a
// section whose name begins with `name` and whose "Name" equals the first argument), plain
// sections named `name`, and the Kb/Mb/Gb divisors. `logLine` receives the debug line the check
// writes for the lookup, or stays empty when none is written.
std::string ResolveAgentVariable(TMultiOptions& bag, const std::string& name, const std::vector<std::string>& arguments,
                                 std::string& logLine);

} // namespace wardlark
