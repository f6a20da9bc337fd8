#include "project/unitDataFolders.h"

#include "project/unitRegistry.h"
#include "project/unitServiceControl.h"
#include "support/unitStreams.h"
#include "support/unitSystem.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

// Whether the ".dir" text names a folder this process may work in: an absolute path of an
// existing folder that belongs to this process's user. Anything else (empty, relative, missing,
// someone else's) leaves the user's own folder in place, so that files are never made in a
// folder of another owner.
bool UsableHandOverFolder(const std::string& folder)
{
    if (folder.empty() || folder[0] != '/')
        return false;
    for (const char c : folder)
        if (static_cast<unsigned char>(c) < 32)
            return false;
    struct stat info
    {
    };
    return stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid();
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
    const bool serviceStart = !arguments.empty() && arguments[0] == "/service";
    const auto serviceRunning = [&] { return isServiceRunning && isServiceRunning(); };
    if (!handOverUser.empty() && handOverUser != folders.userName && serviceRunning())
    {
        if (serviceStart)
        {
            folders.userName = handOverUser;
            if (UsableHandOverFolder(handOverFolder))
                userData = WithTrailingDelimiter(handOverFolder);
        }
        else if (CountProgramProcesses() <= 1)
            folders.endAtOnce = true;
    }
    else if (serviceStart && handOverUser == folders.userName && UsableHandOverFolder(handOverFolder) &&
             serviceRunning())
    {
        // The service runs the program as the installing user, but without the environment
        // that may have moved their folder (XDG_DATA_HOME): the folder written at installation
        // is theirs.
        userData = WithTrailingDelimiter(handOverFolder);
    }
    // Without a folder the data folder stays empty: a relative one would land wherever the
    // program happens to be started.
    folders.data = userData.empty() || userData[0] != '/' ? std::string() : userData + kVendorFolder;

    const std::string common = ReadRegistryString(TRegistryHive::LocalMachine, kRegistryKey, "Common AppData");
    // Installed programs find the shared folder from their own: <prefix>/bin/ beside
    // <prefix>/share/, wherever the prefix (or a DESTDIR) put them.
    const std::string installed =
        std::filesystem::path(folders.program + "../share/" + kVendorFolder).lexically_normal().string();
    if (!common.empty())
        folders.shared = WithTrailingDelimiter(common) + kVendorFolder;
    else if (DirectoryExists(installed))
        folders.shared = installed;
    else
        folders.shared = WARDLARK_SOURCE_RESOURCES;
    return folders;
}

} // namespace wardlark
