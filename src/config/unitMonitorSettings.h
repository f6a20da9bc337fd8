#pragma once

#include "config/unitWardlark.h"

#include <string>
#include <string_view>

namespace wardlark
{

// What a monitor's settings may hold, and the checks a monitor must pass before it is kept:
// the same rules for the desktop editor, the command line and the web API, so that no front end
// can store a monitor that another would refuse.

// The kind of value an option key holds.
enum class TOptionKind
{
    Text,    // any text
    Secret,  // a password: stored scrambled, never shown
    Integer, // a decimal integer within [Minimum, Maximum]
    Bool,    // "TRUE" or "FALSE"
    TriBool, // "TRUE", "FALSE" or empty (follow the global setting)
    Choice,  // one of the texts of Choices ("|"-separated; an empty entry allows removal)
};

// One option key a monitor editor writes.
struct TOptionSpec
{
    constexpr TOptionSpec(std::string_view key, TOptionKind kind, int minimum = 0, int maximum = 0,
                          std::string_view choices = {})
        : Key(key), Kind(kind), Minimum(minimum), Maximum(maximum), Choices(choices)
    {
    }

    std::string_view Key;
    TOptionKind Kind;
    int Minimum;
    int Maximum;
    std::string_view Choices; // Choice: "GET|POST|HEAD"
};

// The spec of `key` among the options of `type` (the type's own list), or nullptr when the
// editor of that type writes no such key. Keys match without regard to ASCII case.
const TOptionSpec* FindTypeOption(int type, std::string_view key);
// The spec of `key` among the general options, or nullptr when unknown.
const TOptionSpec* FindGeneralOption(std::string_view key);

// Checks `value` against `spec` and returns the value as it is to be stored (booleans and
// choices in their stored spelling, "TRUE"/"FALSE"; a secret unscrambled as given), or sets
// `error` to a message that names the key and returns "". An empty value is always allowed (it
// removes the key, so that a reader takes the default).
std::string NormalizeOptionValue(const TOptionSpec& spec, std::string_view value, std::string& error);

// Gives `monitor` the values a new monitor of its type starts with in the desktop editor: the
// type's options (CheckInet on, ports and counts at their defaults, switches off, "GET"), the
// alert and logging options (all four alerts on, one failure, repeat off every 600 s, logging
// not overridden) and the time-out (1000 ms for ping, 30000 ms for the others).
void ApplyNewMonitorDefaults(TWardlark& monitor);

// The monitor type named by `name`, case-insensitively: the protocol names of the main list
// ("ICMP", "HTTP", "FTP", "POP3", "IMAP", "SMTP", "Telnet", "SFTP", "Custom", "Console",
// "Agent") and the aliases "ping" and "tcp"; -1 when none matches.
int MonitorTypeOfName(std::string_view name);
// The lower-case name the command line and the API use for a type ("ping", "http", ...); ""
// for an unknown type.
std::string MonitorTypeName(int type);
// The option key that holds a monitor's target: "URL" for HTTP, "CommandLine" for console
// monitors, "Host" for the others; "" for an unknown type.
std::string_view MonitorTargetKey(int type);

// Limits of the general settings (interval in seconds, time-out in milliseconds).
inline constexpr int kMinIntervalSeconds = 1;
inline constexpr int kMaxIntervalSeconds = 1000000;
inline constexpr int kMinTimeoutMs = 10;
inline constexpr int kMaxTimeoutMs = 1000000;

// The first check a monitor fails, with the message the user sees and the field it concerns:
// "Type", "Name", "Interval", "Timeout", or an option key (`General` tells which list).
struct TMonitorCheckFailure
{
    std::string Message; // empty: every check passed
    std::string Field;
    bool General = false;

    bool Failed() const { return !Message.empty(); }
};

// The checks on a monitor about to be kept, in the editor's order: name, saved content file
// (its folder is created when missing), the type's required target and options; then the
// limits of the type, interval, time-out and of every integer option present, and the form of
// every boolean and choice option. With `typeOptions` false (an edit of monitors of mixed
// types) the options of the monitor's type are not checked.
TMonitorCheckFailure CheckMonitorSettings(const TWardlark& monitor, bool typeOptions = true);

} // namespace wardlark
