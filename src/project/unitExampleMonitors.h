#pragma once

#include <memory>
#include <string>
#include <vector>

#include "config/unitWardlark.h"

namespace wardlark
{

// The monitors a first run adds so that it has something to watch: checks of this computer
// that pass on a healthy machine.
//
//   "This computer (ping 127.0.0.1)"   ping of the loopback address
//   "Remote viewing page"              HTTP check of `viewingURL` (left out when it is empty)
//   "Free disk space on /"             console check of `df`, parsed into "free" (MiB available
//                                      on the root file system), with the success criterion
//                                      free >= 1024
//
// Each is enabled and checked every minute; its display fields are filled as the editor fills
// them.
std::vector<std::unique_ptr<TWardlark>> MakeExampleMonitors(const std::string& viewingURL);

// True when `dataFolder` has never held a monitor list: neither "wardlarks.dat" nor its ".bkp"
// companion exists.
bool NeverHadMonitorList(const std::string& dataFolder);

} // namespace wardlark
