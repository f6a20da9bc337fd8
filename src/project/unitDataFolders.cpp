#include "project/unitDataFolders.h"

#include "project/unitRegistry.h"
#include "support/unitProcesses.h"
#include "support/unitStreams.h"
#include "support/unitSystem.h"

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace wardlark
{

namespace
{

constexpr const char* kVendorFolder = "corvex/Wardlark/";
constexpr const char* kRegistryKey = "Software\\corvex\\Wardlark";
constexpr int kHandOverAttempts = 10;
constexpr int kHandOverDelayMs = 100;

// The first line of a hand-over file, or empty when it is missing or unreadable.
std::string ReadHandOver(const std::string& path)
{
    if (!FileExists(path))
        return {};
    try
    {
        TMemoryStream content;
        content.LoadFromFile(path, kHandOverAttempts, kHandOverDelayMs);
        std::string text = content.AsString();
        const size_t end = text.find_first_of("\r\n");
        return end == std::string::npos ? text : text.substr(0, end);
    }
    catch (...)
    {
        return {};
    }
}

} // namespace

bool PrepareDataFolder(const std::string& folder, std::string& note)
{
    note.clear();
    if (!ForceDirectories(folder, kPrivateFolderMode))
        return false;
    struct stat info
    {
    };
    if (stat(folder.c_str(), &info) != 0 || (info.st_mode & S_IRWXO) == 0 || info.st_uid != geteuid())
        return true;
    if (chmod(folder.c_str(), kPrivateFolderMode) == 0)
    {
        char text[64];
        std::snprintf(text, sizeof text, "from %04o to %04o", static_cast<unsigned>(info.st_mode & 07777),
                      static_cast<unsigned>(kPrivateFolderMode));
        note = "The data folder " + folder + " was open to other users; its permissions changed " + text;
    }
    return true;
}

std::string UserApplicationDataFolder()
{
    const std::string overridden = ReadRegistryString(TRegistryHive::CurrentUser, kRegistryKey, "AppData");
    if (!overridden.empty())
        return WithTrailingDelimiter(overridden);
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg != nullptr && xdg[0] == '/')
        return WithTrailingDelimiter(xdg);
    const std::string home = HomeFolder();
    return home.empty() ? std::string() : WithTrailingDelimiter(home) + ".local/share/";
}

TDataFolders FormDataFolders(const std::vector<std::string>& arguments, const std::function<bool()>& isServiceRunning)
{
    TDataFolders folders;
    folders.program = ProgramFolder();
    folders.userName = CurrentUserName();
    std::string userData = UserApplicationDataFolder();

    const std::string stem = folders.program + ExtractFileName(ProgramPath());
    const std::string handOverUser = ReadHandOver(stem + ".usr");
    const std::string handOverFolder = ReadHandOver(stem + ".dir");
    if (!handOverUser.empty() && handOverUser != folders.userName && isServiceRunning && isServiceRunning())
    {
        if (!arguments.empty() && arguments[0] == "/service")
        {
            folders.userName = handOverUser;
            userData = handOverFolder.empty() ? std::string() : WithTrailingDelimiter(handOverFolder);
        }
        else if (CountProgramProcesses(ExtractFileName(ProgramPath())) <= 1)
            folders.endAtOnce = true;
    }
    // Without a folder the data folder stays empty: a relative one would land wherever the
    // program happens to be started.
    folders.data = userData.empty() || userData[0] != '/' ? std::string() : userData + kVendorFolder;

    const std::string common = ReadRegistryString(TRegistryHive::LocalMachine, kRegistryKey, "Common AppData");
    const std::string installed = folders.program + "../share/" + kVendorFolder;
    if (!common.empty())
        folders.shared = WithTrailingDelimiter(common) + kVendorFolder;
    else if (DirectoryExists(installed))
        folders.shared = installed;
    else
        folders.shared = WARDLARK_SOURCE_RESOURCES;
    return folders;
}

} // namespace wardlark
