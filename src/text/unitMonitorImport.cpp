/*
 * Scans a foreign file for repeated matches of a parsing template with ParseContent and turns the
 * fields each match captures into one monitor. The monitor type is chosen by the first non-empty
 * target field: ping host, then HTTP URL, then FTP host. Each kept monitor gets a UIN unique
 * within this import, and a preview of one heading line plus setting lines is built alongside.
 * Matches that give no monitor, or whose building throws, only raise Skipped. Scanning stops at
 * kImportMonitorLimit monitors. A template with no literal text is refused before any scan.
 */
#include "text/unitMonitorImport.h"

#include "config/unitMonitorDisplay.h"
#include "config/unitMonitorOptions.h"
#include "config/unitOptionsList.h"
#include "support/unitTextRoutines.h"
#include "text/unitContentParser.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <unordered_set>

namespace wardlark
{

namespace
{

// The placeholder names as the template's fields name them.
constexpr std::string_view kName = "Name";
constexpr std::string_view kDescription = "Description";
constexpr std::string_view kTimeout = "Timeout";
constexpr std::string_view kInterval = "Interval";
constexpr std::string_view kPingHost = "Ping Host";
constexpr std::string_view kPingPacketSize = "Ping Packet Size";
constexpr std::string_view kPingAttempts = "Ping Attempts Count";
constexpr std::string_view kHttpUrl = "HTTP URL";
constexpr std::string_view kHttpMethod = "HTTP Method";
constexpr std::string_view kHttpPostData = "HTTP Post Data";
constexpr std::string_view kHttpUser = "HTTP Username";
constexpr std::string_view kHttpPassword = "HTTP Password";
constexpr std::string_view kFtpHost = "FTP Host";
constexpr std::string_view kFtpPort = "FTP Port";
constexpr std::string_view kFtpUser = "FTP Username";
constexpr std::string_view kFtpPassword = "FTP Password";

// Interval is read in seconds and stored in milliseconds; Timeout is read and stored in
// milliseconds.
constexpr int kDefaultIntervalSeconds = 600;
constexpr int kDefaultTimeoutMs = 30000;
// Replaces the timeout of a ping monitor only when it ended up equal to kDefaultTimeoutMs.
constexpr int kPingTimeoutMs = 1000;
// An FTP port of exactly 990 turns kUseSSL on.
constexpr int kFtpsPort = 990;

// The template with every "{{...}}" field removed: what is left is its literal text.
std::string WithoutFields(std::string_view text)
{
    std::string literal;
    size_t position = 0;
    while (position < text.size())
    {
        // Each field is dropped from "{{" through the next "}}". For example, "a{{Name}}b" leaves
        // "ab".
        const size_t open = text.find("{{", position);
        if (open == std::string_view::npos)
        {
            literal.append(text.substr(position));
            break;
        }
        literal.append(text.substr(position, open - position));
        const size_t close = text.find("}}", open + 2);
        if (close == std::string_view::npos)
            break; // an unclosed field runs to the end
        position = close + 2;
    }
    return literal;
}

// A value with blanks and control characters removed at both ends.
std::string Clean(std::string_view value)
{
    size_t first = 0;
    size_t last = value.size();
    // The unsigned cast keeps bytes of 128 and above, such as UTF-8 text, from being trimmed.
    while (first < last && static_cast<unsigned char>(value[first]) <= ' ')
        ++first;
    while (last > first && static_cast<unsigned char>(value[last - 1]) <= ' ')
        --last;
    return std::string(value.substr(first, last - first));
}

// The decimal value of `text`, or `fallback` when it is empty, not a whole number or outside
// lowest .. highest.
int NumberOr(const std::string& text, int fallback, int lowest, int highest)
{
    long long value = 0;
    const char* end = text.data() + text.size();
    // std::from_chars skips no blanks and rejects a leading "+". So "12" gives 12, while "12s",
    // "+5" or "" give the fallback; Clean runs first so surrounding blanks do no harm.
    const auto [next, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || next != end || value < lowest || value > highest)
        return fallback;
    return static_cast<int>(value);
}

// A UIN that no monitor of this import has yet.
std::string FreshUIN(std::unordered_set<std::string>& taken)
{
    // Draws new UINs until one is not yet in `taken`. `taken` holds only the UINs given out by
    // this import.
    for (;;)
    {
        std::string uin = NewMonitorUIN();
        if (taken.insert(uin).second)
            return uin;
    }
}

// The monitor of one match, or nullptr when the match names no target or its values make no
// usable monitor.
std::unique_ptr<TWardlark> BuildMonitor(const TOptionsList& values)
{
    const auto value = [&](std::string_view name) { return Clean(values.ReadString(name)); };
    const std::string pingHost = value(kPingHost);
    const std::string url = value(kHttpUrl);
    const std::string ftpHost = value(kFtpHost);
    // A match carrying both a ping host and an HTTP URL becomes a ping monitor; the URL is then
    // ignored.
    int type = 0;
    if (!pingHost.empty())
        type = mtPing;
    else if (!url.empty())
        type = mtHTTP;
    else if (!ftpHost.empty())
        type = mtFTP;
    else
        return nullptr;

    auto monitor = std::make_unique<TWardlark>();
    monitor->Type = type;
    monitor->Enabled = 1;
    monitor->DisplayName = value(kName);
    monitor->Description = value(kDescription);
    // The upper bound INT_MAX / 1000 keeps the multiplication within int. "90" gives 90000 ms; "0"
    // or "abc" give the default of 600 s, which is 600000 ms.
    monitor->Interval = NumberOr(value(kInterval), kDefaultIntervalSeconds, 1, INT_MAX / 1000) * 1000;
    monitor->Timeout = NumberOr(value(kTimeout), kDefaultTimeoutMs, 1, INT_MAX);

    // Every imported monitor gets these same alert settings.
    TOptionsList general;
    general.WriteBool(mo::kRepeatAlerts, false);
    general.WriteString(mo::kRepeatInterval, "600");
    general.WriteBool(mo::kShowPopup, true);
    general.WriteBool(mo::kPlaySound, true);
    general.WriteBool(mo::kSendEmail, true);
    general.WriteBool(mo::kLaunchApp, true);
    general.WriteString(mo::kConsequentFailures, "1");
    monitor->SetGeneralOptionList(general);

    TOptionsList options;
    switch (type)
    {
    case mtPing:
        // Also applies when a template explicitly gives "30000": the ping timeout then becomes
        // 1000 ms.
        if (monitor->Timeout == kDefaultTimeoutMs)
            monitor->Timeout = kPingTimeoutMs;
        options.WriteString(mo::kHost, pingHost);
        options.WriteInteger(mo::kPacketSize, NumberOr(value(kPingPacketSize), mo::kDefaultPacketSize, 0, INT_MAX));
        options.WriteInteger(mo::kAttemptsCount, NumberOr(value(kPingAttempts), mo::kDefaultAttemptsCount, 1, INT_MAX));
        break;
    case mtHTTP:
    {
        options.WriteString(mo::kURL, url);
        options.WriteString(mo::kPort, "80");
        options.WriteString(mo::kUser, value(kHttpUser));
        options.WritePassword(mo::kPass, value(kHttpPassword));
        std::string method = "GET";
        // Post data is read raw, without Clean, so its blanks and line breaks are kept.
        const std::string postData = values.ReadString(kHttpPostData);
        if (!postData.empty())
        {
            options.WriteString(mo::kPostDataText, postData);
            method = "POST";
        }
        // An asked "POST" or "HEAD" wins. Any other asked value keeps the derived method, so "GET"
        // with post data still gives POST, and "PUT" without post data gives GET.
        const std::string asked = UpperCase(value(kHttpMethod));
        if (asked == "POST" || asked == "HEAD")
            method = asked;
        options.WriteString(mo::kRequestType, method);
        options.WriteBool(mo::kUseSSL, LowerCase(url).find("https://") != std::string::npos);
        break;
    }
    case mtFTP:
    {
        const std::string portText = value(kFtpPort);
        // An empty port takes the FTP default. A given port outside 1..65535 or not a number, for
        // example "0" or "70000", drops the whole match, which counts as Skipped.
        const int port = portText.empty() ? mo::DefaultPort(mtFTP) : NumberOr(portText, -1, 1, 65535);
        if (port < 0)
            return nullptr;
        options.WriteString(mo::kHost, ftpHost);
        options.WriteInteger(mo::kPort, port);
        options.WriteBool(mo::kUseSSL, port == kFtpsPort);
        options.WriteString(mo::kUser, value(kFtpUser));
        options.WritePassword(mo::kPass, value(kFtpPassword));
        break;
    }
    default:
        break;
    }
    monitor->SetTypeOptionList(options);
    // Called after both option lists are set. Only after this call is an empty name given
    // DisplayHost in its place.
    DeriveDisplayFields(*monitor);
    if (monitor->DisplayName.empty())
        monitor->DisplayName = monitor->DisplayHost;
    return monitor;
}

void AddPreview(std::vector<TImportLine>& preview, size_t index, const TWardlark& monitor)
{
    const TOptionsList options = monitor.TypeOptionList();
    // Values come from a foreign file: control characters (an escape sequence meant for a
    // terminal, a line break inside a value) show as blanks, one preview line per setting.
    const auto line = [&](std::string text)
    {
        for (char& ch : text)
            if (static_cast<unsigned char>(ch) < 32 || ch == 127)
                ch = ' ';
        preview.push_back({std::move(text), kImportLineSetting});
    };
    // `index` is the monitor's 0-based place in Monitors, since the caller passes the size before
    // pushing.
    preview.push_back({"[" + std::to_string(index) + "]", kImportLineHeading});
    line("Name: " + monitor.DisplayName);
    line("Description: " + monitor.Description);
    // Shown in seconds again, reversing the ×1000 in BuildMonitor.
    line("Interval: " + std::to_string(monitor.Interval / 1000) + "s");
    line("Timeout: " + std::to_string(monitor.Timeout) + "ms");
    switch (monitor.Type)
    {
    case mtPing:
        line("Host: " + options.ReadString(mo::kHost));
        line("Packet Size: " + options.ReadString(mo::kPacketSize));
        line("Attempts Count: " + options.ReadString(mo::kAttemptsCount));
        break;
    case mtHTTP:
        line("URL: " + options.ReadString(mo::kURL));
        line("Method: " + options.ReadString(mo::kRequestType));
        line("Username: " + options.ReadString(mo::kUser));
        line("Password: " + MaskPassword(options.ReadPassword(mo::kPass)));
        break;
    case mtFTP:
        line("Host: " + options.ReadString(mo::kHost));
        line("Port: " + std::to_string(options.ReadInteger(mo::kPort, mo::DefaultPort(mtFTP))));
        line("Username: " + options.ReadString(mo::kUser));
        line("Password: " + MaskPassword(options.ReadPassword(mo::kPass)));
        break;
    default:
        break;
    }
    // An empty setting line ends each entry's block of preview lines.
    line("");
}

} // namespace

TImportResult ParseMonitorImport(std::string_view source, std::string_view parsingTemplate)
{
    TImportResult result;
    // Without literal text the template would give ParseContent nothing to find the entries by.
    if (WithoutFields(parsingTemplate).empty())
    {
        result.Message = "The template needs some literal text around its placeholders to find the entries by.";
        return result;
    }
    // The lowercase copy is made once and handed to every ParseContent call.
    const std::string lowered = LowerCase(source);
    std::unordered_set<std::string> taken;
    // Positions are 1-based ints. `end` is clamped to INT_MAX so a huge source cannot overflow the
    // int conversion.
    int position = 1;
    const int end = static_cast<int>(std::min<size_t>(source.size(), INT_MAX));
    while (position <= end)
    {
        TOptionsList values;
        const int next = ParseContent(source, lowered, parsingTemplate, nullptr, position, values);
        // A match always ends after its literal text; the guard keeps a parser that ever
        // returned an earlier position from looping.
        if (next <= position)
            break;
        position = next;
        std::unique_ptr<TWardlark> monitor;
        // Any exception while building drops just this match, counting it as Skipped; the scan
        // goes on.
        try
        {
            monitor = BuildMonitor(values);
        }
        catch (...)
        {
            monitor.reset();
        }
        if (!monitor)
        {
            ++result.Skipped;
            continue;
        }
        // The limit is checked only when a usable monitor turns up. A file with exactly
        // kImportMonitorLimit monitors followed by unusable matches is therefore not marked
        // Truncated.
        if (result.Monitors.size() == kImportMonitorLimit)
        {
            result.Truncated = true;
            result.Message = "Only the first " + std::to_string(kImportMonitorLimit) + " monitors are imported.";
            break;
        }
        monitor->Name = FreshUIN(taken);
        monitor->ID = MonitorIDOf(monitor->Name);
        // The preview is added before the push, so its index is this monitor's own position.
        AddPreview(result.Preview, result.Monitors.size(), *monitor);
        result.Monitors.push_back(std::move(monitor));
    }
    // An earlier message, such as the truncation notice, is never overwritten.
    if (result.Monitors.empty() && result.Message.empty())
        result.Message = "The template matches no entry of the file.";
    return result;
}

} // namespace wardlark
