/*
 * Keeps the process-wide settings list and moves it to and from a checksummed record file whose
 * body is the list's text. Loading always starts from an empty list and ends by filling in fixed
 * defaults, so a failed read still leaves a usable list; saving reports success as a boolean
 * instead of throwing. The numeric readers fall back to their defaults for values out of range.
 */
#include "config/unitGlobalSettings.h"

#include "config/unitDataStreaming.h"
#include "support/unitErrors.h"
#include "support/unitKeypoint.h"
#include "support/unitTrustedFile.h"

#include <algorithm>
#include <utility>

namespace wardlark
{

namespace
{

constexpr const char* kSettingsFileName = "config.dat";
constexpr int kAttempts = 20;
constexpr int kDelayMs = 50;
// Tags passed to AddKeypoint so that a failed load and a failed save can be told apart.
constexpr uint32_t kKeypointLoadSettings = 0x3C5A0E71;
constexpr uint32_t kKeypointSaveSettings = 0x3C5A0E72;
constexpr int32_t kCodeReadError = -106;
constexpr int32_t kCodeWriteError = -107;

// Keys written with their defaults at load when missing or empty.
const std::pair<std::string_view, std::string_view> kLoadDefaults[] = {
    {gs::kSkin, "Neutral (internal)"}, {gs::kIconsSet, "Realistic"}, {gs::kShowHints, "TRUE"},
    {gs::kCloseToTray, "TRUE"},        {gs::kDisableSkins, "TRUE"},  {gs::kShowFiltersPanel, "TRUE"},
    {gs::kCheckForUpdates, "TRUE"},
};

} // namespace

TOptionsList& GlobalOptions()
{
    // A function-local static, built on the first call and shared by every later caller.
    static TOptionsList options;
    return options;
}

void LoadSettingsFile(TOptionsList& options, const std::string& path)
{
    // Cleared first, so when the file cannot be read the list ends up holding only the defaults
    // written below.
    options.Clear();
    try
    {
        options.SetText(ReadRecordFile(path, true, kAttempts, kDelayMs)->AsString());
    }
    catch (const EUntrustedFileError& error)
    {
        ReportUntrustedFile(error.what());
        AddKeypoint(kKeypointLoadSettings, kCodeReadError);
    }
    catch (...)
    {
        AddKeypoint(kKeypointLoadSettings, kCodeReadError);
    }
    for (const auto& [key, value] : kLoadDefaults)
        if (options.ReadString(key).empty())
            options.WriteString(key, value);
}

void LoadGlobalSettings(const std::string& dataFolder)
{
    LoadSettingsFile(GlobalOptions(), dataFolder + kSettingsFileName);
}

bool SaveSettingsFile(const TOptionsList& options, const std::string& path)
{
    try
    {
        TMemoryStream data;
        data.LoadFromString(options.Text());
        SaveRecordFile(data, path, true, kAttempts, kDelayMs);
        return true;
    }
    catch (...)
    {
        AddKeypoint(kKeypointSaveSettings, kCodeWriteError);
        return false;
    }
}

bool SaveGlobalSettings(const std::string& dataFolder)
{
    return SaveSettingsFile(GlobalOptions(), dataFolder + kSettingsFileName);
}

int ICFIntervalSeconds(const TOptionsList& options)
{
    const int seconds = options.ReadInteger(gs::kICFInterval, gs::kDefaultICFInterval);
    // Example: a stored 0 or -5 gives 60; a stored 90 stays 90.
    return seconds < 1 ? gs::kDefaultICFInterval : seconds;
}

int MaxWorkers(const TOptionsList& options)
{
    const int workers = options.ReadInteger(gs::kMaxWorkers, gs::kDefaultMaxWorkers);
    // Example: 0 gives 512, 10000 gives 4096, and 200 stays 200.
    return workers < 1 ? gs::kDefaultMaxWorkers : std::min(workers, gs::kMaxMaxWorkers);
}

int WebServerPort(const TOptionsList& options)
{
    // No range is applied here: any stored number comes back as it is.
    return options.ReadInteger(gs::kWebServerPort, gs::kDefaultWebServerPort);
}

} // namespace wardlark
