#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace wardlark
{

// Number of running processes whose executable name, lower-cased, equals `name` (compared
// lower-cased too), this process included. Read from /proc; 0 when it cannot be read.
int CountProgramProcesses(const std::string& name);

// Splits `text` into arguments at blanks; a double-quoted part may hold blanks and loses its
// quotes ("a \"b c\" d" gives a, b c, d).
std::vector<std::string> SplitArguments(std::string_view text);

// Starts `arguments` (the first an executable's path) detached: a grandchild in a session of
// its own, so that init reaps it and it never becomes a zombie of this process; in `folder`
// (or "/" when that cannot be entered; the current folder when empty); standard input, output
// and error on /dev/null; no descriptor inherited; signal mask and dispositions as new.
// Returns 0 once the program was executed, else the errno of the failure. Safe to call from
// any thread.
int SpawnDetached(const std::vector<std::string>& arguments, const std::string& folder = "");

// Opens `program` the way the desktop would: an executable file (a path, or a name found on
// PATH) runs directly with `parameters` as its arguments (split by SplitArguments); anything
// else (a document, a folder, a URL) goes to "xdg-open". The program runs detached in its own
// session with standard input, output and error on /dev/null, and is never waited for. Returns
// true once it was started; false with the reason in `error` when it could not be (no such
// program, no permission, no xdg-open). Safe to call from any thread.
bool ShellOpen(const std::string& program, const std::string& parameters, std::string& error);

} // namespace wardlark
