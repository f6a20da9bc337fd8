#pragma once

#include <string>

namespace wardlark
{

// The per-user autostart entry of the desktop: "autostart/Wardlark.desktop" in
// $XDG_CONFIG_HOME (when set and absolute) or in the home folder's ".config/". Its Exec line
// runs `programPath`, quoted.
std::string AutostartEntryPath();
// Writes the entry (folder 0700, file 0600, replaced atomically). False when it cannot be
// written or no home folder is known.
bool AddToAutostart(const std::string& programPath);
// Removes the entry; true when none is left.
bool RemoveFromAutostart();
bool IsInAutostart();
// True when the entry exists and its Exec line runs `programPath` (quoted as AddToAutostart
// writes it; compared without regard to case).
bool AutostartRunsProgram(const std::string& programPath);

} // namespace wardlark
