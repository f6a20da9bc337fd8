/*
 * Maps each monitor type to the function that runs its check, using a table built at compile time
 * and indexed by type. CheckOfType gives null for a type out of range or without an entry.
 * RunCheckOfType runs the check on the worker and reports whether one ran.
 */
#include "engine/unitCheckTypes.h"

#include "config/unitWardlark.h"
#include "engine/unitAgentCheck.h"
#include "engine/unitHTTPCheck.h"
#include "engine/unitHostChecks.h"
#include "engine/unitMailChecks.h"
#include "engine/unitMonitorThread.h"
#include "engine/unitTerminalChecks.h"

#include <array>

namespace wardlark
{
namespace
{

// Indexed by monitor type.
constexpr std::array<TCheckFunction, kMonitorTypeCount> kChecks = []
{
    // Value-initialised, so any type not assigned below stays nullptr.
    std::array<TCheckFunction, kMonitorTypeCount> checks{};
    checks[mtPing] = RunPingCheck;
    checks[mtHTTP] = RunHTTPCheck;
    checks[mtCustom] = RunCustomCheck;
    checks[mtConsole] = RunConsoleCheck;
    checks[mtAgent] = RunAgentCheck;
    checks[mtFTP] = RunFTPCheck;
    checks[mtPOP3] = RunPOP3Check;
    checks[mtIMAP] = RunIMAPCheck;
    checks[mtSMTP] = RunSMTPCheck;
    checks[mtTelnet] = RunTelnetCheck;
    checks[mtSFTP] = RunSFTPCheck;
    return checks;
}();

} // namespace

TCheckFunction CheckOfType(int type)
{
    if (type < 0 || type >= kMonitorTypeCount)
        return nullptr;
    return kChecks[static_cast<size_t>(type)];
}

bool RunCheckOfType(TMonitorThread& worker)
{
    const TCheckFunction check = CheckOfType(worker.Monitor().Type);
    // An unknown type runs nothing and returns false.
    if (check == nullptr)
        return false;
    check(worker);
    return true;
}

} // namespace wardlark
