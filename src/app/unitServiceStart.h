#pragma once

#include <string>
#include <vector>

namespace wardlark
{

// "--service" is the spelling of "/service" that fits a Unix command line: it is replaced by
// "/service" wherever it stands.
void NormaliseServiceSwitch(std::vector<std::string>& arguments);

// True when the program was started by the service: "/service" is its first argument.
bool IsServiceStart(const std::vector<std::string>& arguments);

// "--install-service" and "--remove-service": switch the service on or off (SetRunAsService),
// print what happened or why not, and return the exit status (0 done, 1 not). -1 when the
// arguments ask for neither.
int RunServiceCommand(const std::vector<std::string>& arguments);

} // namespace wardlark
