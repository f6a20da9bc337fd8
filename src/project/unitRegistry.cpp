/*
 * Keeps string values in a per-user or machine-wide registry file under the XDG configuration
 * folders. RegistryFileName chooses the path, and ReadHive loads the file into an options list
 * keyed "keyPath\valueName". Reads look one key up in that list. Writes re-read the whole file,
 * change one value and write it all back, so a refused or unreadable file makes the write fail
 * rather than be replaced.
 */
#include "project/unitRegistry.h"

#include "config/unitOptionsList.h"
#include "support/unitErrors.h"
#include "support/unitStreams.h"
#include "support/unitSystem.h"
#include "support/unitTrustedFile.h"

#include <cstdlib>

namespace wardlark
{

namespace
{

// Keeps the first entry of a colon-separated list, so "/a:/b" gives "/a"; a null list gives "".
std::string FirstFolder(const char* list)
{
    std::string text = list != nullptr ? list : "";
    const size_t colon = text.find(':');
    return colon == std::string::npos ? text : text.substr(0, colon);
}

// Reads the hive's file into `values` (left empty when the file is missing). False when the
// file is refused or cannot be read: it must then not be written over either.
bool ReadHive(TRegistryHive hive, TOptionsList& values, std::string* refusal = nullptr)
{
    values.Clear();
    const std::string path = RegistryFileName(hive);
    if (path.empty() || !FileExists(path))
        return true;
    try
    {
        TMemoryStream content;
        LoadTrustedFile(content, path, 10, 10);
        values.SetText(content.AsString());
        return true;
    }
    catch (const EUntrustedFileError& error)
    {
        if (refusal != nullptr)
            *refusal = error.what();
        else
            ReportUntrustedFile(error.what());
    }
    catch (...)
    {
    }
    values.Clear();
    return false;
}

} // namespace

std::string RegistryFileName(TRegistryHive hive)
{
    if (hive == TRegistryHive::LocalMachine)
    {
        std::string folder = FirstFolder(std::getenv("XDG_CONFIG_DIRS"));
        // A missing or relative first entry falls back to "/etc/xdg".
        if (folder.empty() || folder[0] != '/')
            folder = "/etc/xdg";
        return WithTrailingDelimiter(folder) + "corvex/registry";
    }
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/')
        return WithTrailingDelimiter(config) + "corvex/registry";
    const std::string home = HomeFolder();
    // Without a home folder the path is empty, so reads find nothing and writes fail.
    return home.empty() ? std::string() : WithTrailingDelimiter(home) + ".config/corvex/registry";
}

std::string RegistryFileRefusal(TRegistryHive hive)
{
    TOptionsList values;
    std::string refusal;
    // Empty when the file is missing, was read, or failed for a reason other than a refusal.
    ReadHive(hive, values, &refusal);
    return refusal;
}

std::string ReadRegistryString(TRegistryHive hive, const std::string& keyPath, const std::string& valueName)
{
    TOptionsList values;
    ReadHive(hive, values);
    return values.ReadString(keyPath + "\\" + valueName);
}

bool WriteRegistryString(TRegistryHive hive, const std::string& keyPath, const std::string& valueName,
                         const std::string& value)
{
    TOptionsList values;
    const std::string path = RegistryFileName(hive);
    // Reading first keeps every other value in the file.
    if (path.empty() || !ReadHive(hive, values))
        return false;
    values.WriteString(keyPath + "\\" + valueName, value);
    try
    {
        if (!ForceDirectories(ExtractFilePath(path)))
            return false;
        TMemoryStream content;
        content.LoadFromString(values.Text());
        content.SaveToFile(path, 1, 0);
        return true;
    }
    catch (...)
    {
        return false;
    }
}

} // namespace wardlark
