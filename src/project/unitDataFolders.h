#pragma once

#include <functional>
#include <string>
#include <vector>

namespace wardlark
{

// Where the program keeps its files. Every folder ends with "/".
struct TDataFolders
{
    std::string program;    // folder of the running executable
    std::string data;       // per-user data: user application-data folder + "corvex/Wardlark/";
                            // empty when there is no such folder (no home folder)
    std::string shared;     // report templates and images: common application-data folder +
                            // "corvex/Wardlark/", else the installed share folder
                            // ("../share/corvex/Wardlark/" from the program's folder) when it
                            // exists, else the repository's resource folder (a build tree)
    std::string userName;   // the user the data belongs to (the installing user in service mode)
    bool endAtOnce = false; // another user's service owns this program: the program must end
};

// The user application-data folder (with "/"): the registry value "AppData" under
// "Software\corvex\Wardlark" of the current user when present and not empty, else
// $XDG_DATA_HOME when set and absolute, else the home folder (HomeFolder()) + ".local/share/";
// empty when there is no home folder.
std::string UserApplicationDataFolder();

// Creates the data folder with its missing parents, private to the user. A data folder that
// exists and lets other users (beyond the group) in, as earlier versions made it, is closed to
// 0700; one shared with the group only is left as the user set it. Returns false when the
// folder cannot be created; `note` receives a line for the application log when the
// permissions were changed, and is emptied otherwise.
bool PrepareDataFolder(const std::string& folder, std::string& note);

// Forms the folders. The service hand-over files beside the executable ("Wardlark.usr":
// the installing user's name, "Wardlark.dir": that user's application-data folder) apply
// when the service runs (`isServiceRunning`, asked only when a ".usr" text is there):
//   - the ".usr" text is not empty and differs from the current user: with "/service" as the
//     first argument the program works for that user, in the ".dir" folder; otherwise it must
//     end (endAtOnce) unless another instance of it runs;
//   - the ".usr" text is the current user: with "/service" the ".dir" folder is used (the
//     service does not have the user's environment).
// A ".dir" text that is empty, relative, or names no folder of this process's user leaves the
// user's own application-data folder in place. Creates nothing.
TDataFolders FormDataFolders(const std::vector<std::string>& arguments, const std::function<bool()>& isServiceRunning);

} // namespace wardlark
