#pragma once

#include <string>

namespace wardlark
{

// A small key/value store that stands in for the registry values the program keeps: one text
// file per hive, each line "key path\value name=value" with the option-list value escaping.
// The current user's file is $XDG_CONFIG_HOME (else ~/.config, with the home folder of
// HomeFolder(), never a shared folder) + "/corvex/registry"; the machine-wide one is the first
// folder of $XDG_CONFIG_DIRS (else /etc/xdg) + "/corvex/registry". The registry names the data
// folder, so a file that another user owns or may change is refused (unitTrustedFile.h): it
// reads as empty, is never written over, and the refusal goes to the application log and to
// standard error.
//
// Thread safety: every call reads or rewrites the file; concurrent writers are serialised by
// the file's lock.
enum class TRegistryHive
{
    CurrentUser,
    LocalMachine,
};

// The hive's file; empty when there is no home folder to put the current user's file in.
std::string RegistryFileName(TRegistryHive hive);
// The message that refuses the hive's file, or the empty text when it is missing or may be
// loaded. Reports nothing itself: for a caller that logs it once the log is ready.
std::string RegistryFileRefusal(TRegistryHive hive);
// The value, or the empty text when the file, the key or the value is missing or the file is
// refused.
std::string ReadRegistryString(TRegistryHive hive, const std::string& keyPath, const std::string& valueName);
// Stores the value (the empty text removes it); false when the file cannot be written or is
// refused.
bool WriteRegistryString(TRegistryHive hive, const std::string& keyPath, const std::string& valueName,
                         const std::string& value);

} // namespace wardlark
