#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

namespace wardlark
{

// The command line's subcommands over the management layer ("Wardlark monitors", "Wardlark add
// http URL --name Shop", ...). A command is parsed into one control request; the application
// sends it to the running instance through the control socket, or, with none running, carries
// it out on the files under the instance lock; the answer is printed for a person (or as JSON
// with --json) and its status becomes the exit code.

// Exit codes of a command.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;       // a file could not be read or written
inline constexpr int kExitUsage = 2;        // the command line is wrong
inline constexpr int kExitNotFound = 3;     // no monitor has that UIN or name
inline constexpr int kExitRefused = 4;      // the program refused the request (checks, conflicts, another user)
inline constexpr int kExitNoConnection = 5; // an instance runs but its control socket does not answer

// True when `word` (the first argument) names a subcommand.
bool IsCommandLineCommand(const std::string& word);

// What the application needs to carry a command out.
struct TCommandContext
{
    std::string DataFolder;
    // Claims the instance lock; false when an instance holds it.
    std::function<bool()> ClaimInstance;
    // Carries a request out on the files (the lock is held): loads the settings and the monitor
    // list into a project without monitoring, runs the request and answers.
    std::function<nlohmann::json(const nlohmann::json& request)> RunOffline;
};

// Runs the command `arguments` (the subcommand first); returns the exit code.
int RunCommandLine(const std::vector<std::string>& arguments, const TCommandContext& context);

} // namespace wardlark
