/*
 * Maintains the desktop's per-user autostart entry. AutostartEntryPath finds the entry, and
 * AddToAutostart writes it with an Exec line built by QuoteExec. AutostartRunsProgram compares
 * lines against that same quoting, so it matches only entries written this way.
 */
#include "project/unitAutostart.h"

#include "support/unitAtomicFile.h"
#include "support/unitSystem.h"
#include "support/unitTextRoutines.h"

#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace wardlark
{

namespace
{

// A path quoted for the Exec key: inside double quotes, '"', '`', '$' and '\' take a
// backslash; the desktop-entry string rules then double every backslash.
std::string QuoteExec(const std::string& path)
{
    std::string quoted = "\"";
    for (const char c : path)
    {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += "\\\\";
        // Line breaks are dropped so that the Exec value stays on its one line of the entry.
        if (c == '\n' || c == '\r')
            continue;
        quoted += c;
    }
    return quoted + "\"";
}

} // namespace

std::string AutostartEntryPath()
{
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string folder;
    // A relative $XDG_CONFIG_HOME is ignored. Example: home "/home/u" gives
    // "/home/u/.config/autostart/Wardlark.desktop".
    if (config != nullptr && config[0] == '/')
        folder = config;
    else
    {
        const std::string home = HomeFolder();
        if (home.empty())
            return "";
        folder = home + (home.back() == '/' ? "" : "/") + ".config";
    }
    if (folder.back() != '/')
        folder += '/';
    return folder + "autostart/Wardlark.desktop";
}

bool AddToAutostart(const std::string& programPath)
{
    const std::string path = AutostartEntryPath();
    if (path.empty() || !ForceDirectories(ExtractFilePath(path)))
        return false;
    const std::string entry = "[Desktop Entry]\nType=Application\nName=Wardlark\nComment=Watches servers and "
                              "network services\nExec=" +
                              QuoteExec(programPath) + "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
    try
    {
        // Any exception from writing the file turns into false.
        ReplaceFileContent(path, entry, kPrivateFileMode);
        return true;
    }
    catch (...)
    {
        return false;
    }
}

bool RemoveFromAutostart()
{
    const std::string path = AutostartEntryPath();
    // Also true when unlink failed but access no longer finds the file.
    return path.empty() || unlink(path.c_str()) == 0 || access(path.c_str(), F_OK) != 0;
}

bool IsInAutostart()
{
    const std::string path = AutostartEntryPath();
    return !path.empty() && access(path.c_str(), F_OK) == 0;
}

bool AutostartRunsProgram(const std::string& programPath)
{
    const std::string path = AutostartEntryPath();
    if (path.empty() || programPath.empty())
        return false;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    const std::string wanted = LowerCase("Exec=" + QuoteExec(programPath));
    // At most 100 lines are read, and a trailing CR is dropped so that an entry with CRLF line
    // ends still matches. A file that cannot be opened reads no lines and gives false.
    for (int lines = 0; lines < 100 && std::getline(in, line); ++lines)
    {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (LowerCase(line) == wanted)
            return true;
    }
    return false;
}

} // namespace wardlark
