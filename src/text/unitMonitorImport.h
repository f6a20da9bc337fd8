#pragma once

#include "config/unitWardlark.h"

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace wardlark
{

// Monitor import: turns any text that lists servers (an exported host list, a saved web page,
// a CSV file) into Ping, HTTP and FTP monitors with a parsing template written by the user.
//
// The template is matched with the content parser (unitContentParser.h) against the
// lower-cased source, again and again from just after the previous match, and the values of
// the placeholders below (the field names of the template) become the monitors' settings.
// The template is used as typed: its literal text must be written in lower case to match.
// A template whose text is nothing but placeholders has nothing to anchor on and yields
// nothing.
//
// Everything here is pure: no Qt, no project, no files, no clock but the date in the new
// identifiers. Safe to call from any thread. Adding the result to a project is
// AddImportedMonitors (project/unitMonitorCommands.h).

// The placeholders of an import template by group, as the template menu offers them.
inline constexpr std::array<std::pair<const char*, std::array<const char*, 5>>, 4> kImportPlaceholderGroups = {{
    {"General", {"{{Name}}", "{{Description}}", "{{Timeout}}", "{{Interval}}", nullptr}},
    {"Ping", {"{{Ping Host}}", "{{Ping Packet Size}}", "{{Ping Attempts Count}}", nullptr, nullptr}},
    {"HTTP", {"{{HTTP URL}}", "{{HTTP Method}}", "{{HTTP Post Data}}", "{{HTTP Username}}", "{{HTTP Password}}"}},
    {"FTP", {"{{FTP Host}}", "{{FTP Port}}", "{{FTP Username}}", "{{FTP Password}}", nullptr}},
}};

// At most this many monitors come out of one import; a source that holds more matches is cut
// there (TImportResult::Truncated). Identifiers are drawn from about a million values a day,
// so this also keeps the search for a free one short.
inline constexpr size_t kImportMonitorLimit = 500000;

// Kinds of preview lines, the colours of the monitor editor's test log: 0 a setting of a
// monitor (and the empty line after it), 3 the "[index]" line that starts a monitor.
inline constexpr int kImportLineSetting = 0;
inline constexpr int kImportLineHeading = 3;

struct TImportLine
{
    std::string Text;
    int Kind = kImportLineSetting;
};

struct TImportResult
{
    // The new monitors in source order: enabled, each with its own new identifier (no two
    // alike within the result), run-time state at a new monitor's values.
    std::vector<std::unique_ptr<TWardlark>> Monitors;
    // For every monitor: "[i]" (kind 3, i from 0), "Name: ", "Description: ", "Interval: Ns",
    // "Timeout: Nms", the lines of its type (Ping "Host", "Packet Size", "Attempts Count";
    // HTTP "URL", "Method", "Username", "Password"; FTP "Host", "Port", "Username",
    // "Password"; a password that is set shows as kPasswordLogMask, so that neither the
    // screen nor a terminal that prints the preview shows it), an empty line. Control
    // characters in values show as blanks.
    std::vector<TImportLine> Preview;
    // Matches that named no Ping host, HTTP URL or FTP host, or whose values made no usable
    // monitor (an FTP port outside 1 .. 65535): skipped, the parsing went on.
    int Skipped = 0;
    // The source held more than kImportMonitorLimit monitors; the rest was not parsed.
    bool Truncated = false;
    // Why the result is empty or cut, for the user; "" when there is nothing to say.
    std::string Message;
};

// Parses `source` with `parsingTemplate`:
//   - matching starts at the beginning of the source and goes on after the end of every match
//     until the template no longer matches (the content parser's step limit bounds each
//     attempt, so a template that never matches ends at once with an empty result);
//   - the type is Ping when "Ping Host" has a value, else HTTP when "HTTP URL" has one, else
//     FTP when "FTP Host" has one;
//   - values are trimmed of blanks and control characters at both ends (a CSV line's CR);
//   - "Name" (the host when empty), "Description", "Interval" seconds (600 when missing, not a
//     number or not positive), "Timeout" milliseconds (30000 likewise; a Ping time-out of
//     30000 becomes 1000); the general options of a new imported monitor ("RepeatAlerts"
//     off, "RepeatInterval" 600, "ShowPopup", "PlaySound", "SendEmail", "LaunchApp" on,
//     "ConsequentFailures" 1);
//   - Ping: "Host", "PacketSize" (32), "AttemptsCount" (1);
//   - HTTP: "URL", "Port" 80, "User", "Pass" (scrambled), "RequestType" GET, POST with a post
//     data text ("PostDataText"), or the "HTTP Method" when it is POST or HEAD in any case;
//     "UseSSL" on when the URL holds "https://" in any case (the port option stays 80);
//   - FTP: "Host", "Port" (21), "UseSSL" on exactly for port 990, "User", "Pass" (scrambled);
//   - the display host, port and address follow the options as the monitor editor sets them
//     (an HTTP monitor's host is the URL's host, lower-cased, without "www.").
TImportResult ParseMonitorImport(std::string_view source, std::string_view parsingTemplate);

} // namespace wardlark
