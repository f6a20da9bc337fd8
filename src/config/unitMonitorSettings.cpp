/*
 * Defines, for each monitor type and for the general list, which option keys exist and what form
 * their values take, and checks a monitor against those rules. TypeSpecs builds each type's table
 * once: the internet-check flag, then the type's own keys, then the content keys where the type
 * has content pages. NormalizeOptionValue turns one value into its stored form or an error text.
 * CheckMonitorSettings runs the presence and bounds checks first and these form checks last,
 * returning the first problem along with the field it concerns.
 */
#include "config/unitMonitorSettings.h"

#include "config/unitMonitorOptions.h"
#include "support/unitSystem.h"
#include "support/unitTextRoutines.h"

#include <charconv>
#include <initializer_list>
#include <vector>

namespace wardlark
{

namespace
{

using K = TOptionKind;

// Specs puts this entry first in every table, so a lookup of "CheckInet" succeeds for any valid
// type.
constexpr TOptionSpec kCheckInetSpec{mo::kCheckInet, K::Bool};

// The options of the content pages (HTTP, FTP, Telnet, SFTP and console monitors).
constexpr TOptionSpec kContentSpecs[] = {
    {mo::kContentFilter, K::Text},   {mo::kSaveContent, K::Bool},     {mo::kContentFilename, K::Text},
    {mo::kParsingTemplate, K::Text}, {mo::kSuccessCriteria, K::Text},
};

// An Integer entry's two numbers are the inclusive bounds NormalizeOptionValue enforces. A Choice
// entry lists its alternatives separated by '|'; a trailing '|' marks that the value may be left
// empty, which is accepted for every kind anyway.
constexpr TOptionSpec kPingSpecs[] = {
    {mo::kHost, K::Text},
    {mo::kPacketSize, K::Integer, 1, 32768},
    {mo::kAttemptsCount, K::Integer, 1, 100},
};
constexpr TOptionSpec kHTTPSpecs[] = {
    {mo::kURL, K::Text},
    {mo::kPort, K::Integer, 1, 65535},
    {mo::kUser, K::Text},
    {mo::kPass, K::Secret},
    {mo::kUseSSL, K::Bool},
    {mo::kVerifyCertificate, K::TriBool},
    {mo::kRequestType, K::Choice, 0, 0, "GET|POST|HEAD"},
    {mo::kPostDataMode, K::Choice, 0, 0, "File|"},
    {mo::kPostDataText, K::Text},
    {mo::kPostDataFile, K::Text},
    {mo::kProxyMode, K::Choice, 0, 0, "Custom|"},
    {mo::kProxyHost, K::Text},
    {mo::kProxyPort, K::Integer, 1, 65535},
    {mo::kProxyUser, K::Text},
    {mo::kProxyPass, K::Secret},
    {mo::kAllowRedirects, K::Bool},
    {mo::kMaxRedirectsCount, K::Integer, 1, 10},
    {mo::kCheckFinalURL, K::Bool},
    {mo::kFinalRedirectedURL, K::Text},
};
constexpr TOptionSpec kFTPSpecs[] = {
    {mo::kHost, K::Text},
    {mo::kPort, K::Integer, 1, 65535},
    {mo::kUser, K::Text},
    {mo::kPass, K::Secret},
    {mo::kUseSSL, K::Bool},
    {mo::kPassiveMode, K::Bool},
    {mo::kAction, K::Choice, 0, 0, "Download|"},
    {mo::kServerFile, K::Text},
};
constexpr TOptionSpec kMailSpecs[] = {
    {mo::kHost, K::Text},   {mo::kPort, K::Integer, 1, 65535}, {mo::kUser, K::Text}, {mo::kPass, K::Secret},
    {mo::kUseSSL, K::Bool},
};
constexpr TOptionSpec kSMTPSpecs[] = {
    {mo::kHost, K::Text},   {mo::kPort, K::Integer, 1, 65535}, {mo::kUser, K::Text},      {mo::kPass, K::Secret},
    {mo::kUseSSL, K::Bool}, {mo::kSendMail, K::Bool},          {mo::kRecipient, K::Text}, {mo::kSender, K::Text},
};
constexpr TOptionSpec kTelnetSpecs[] = {
    {mo::kHost, K::Text},   {mo::kPort, K::Integer, 1, 65535}, {mo::kUser, K::Text},       {mo::kPass, K::Secret},
    {mo::kUseSSH, K::Bool}, {mo::kExecuteScript, K::Bool},     {mo::kScriptText, K::Text},
};
constexpr TOptionSpec kSFTPSpecs[] = {
    {mo::kHost, K::Text},   {mo::kPort, K::Integer, 1, 65535},           {mo::kUser, K::Text},
    {mo::kPass, K::Secret}, {mo::kAction, K::Choice, 0, 0, "Download|"}, {mo::kServerFile, K::Text},
};
constexpr TOptionSpec kCustomSpecs[] = {
    {mo::kHost, K::Text},
    {mo::kPort, K::Integer, 1, 65535},
    {mo::kUseSSL, K::Bool},
    {mo::kVerifyCertificate, K::TriBool},
};
constexpr TOptionSpec kConsoleSpecs[] = {
    {mo::kCommandLine, K::Text},
    {mo::kCurrentDir, K::Text},
};
constexpr TOptionSpec kAgentSpecs[] = {
    {mo::kHost, K::Text},
    {mo::kPort, K::Integer, 1, 65535},
    {mo::kExpression, K::Text},
};

// The general list: the alerts and logging pages and the keys of the override dialogs.
constexpr TOptionSpec kGeneralSpecs[] = {
    {mo::kShowPopup, K::Bool},
    {mo::kPlaySound, K::Bool},
    {mo::kSendEmail, K::Bool},
    {mo::kLaunchApp, K::Bool},
    {mo::kConsequentFailures, K::Integer, 1, 65535},
    {mo::kRepeatAlerts, K::Bool},
    {mo::kRepeatInterval, K::Integer, 1, 1000000},
    {mo::kOverrideLogging, K::Bool},
    {mo::kEnableLogging, K::Bool},
    {mo::kOverrideLogFilename, K::Bool},
    {mo::kLogFilename, K::Text},
    {mo::kOverrideFailureTml, K::Bool},
    {mo::kFailureTml, K::Text},
    {mo::kOverrideSuccessTml, K::Bool},
    {mo::kSuccessTml, K::Text},
    {mo::kLogOnlyRestores, K::Bool},
    {mo::kOverrideSound, K::Bool},
    {mo::kSound, K::Text},
    {mo::kOverrideSMTPServer, K::Bool},
    {mo::kSMTPHost, K::Text},
    {mo::kSMTPPort, K::Integer, 1, 65535},
    {mo::kSMTPUser, K::Text},
    {mo::kSMTPPass, K::Secret},
    {mo::kSMTPSSL, K::Bool},
    {mo::kShortMessage, K::Bool},
    {mo::kOverrideSender, K::Bool},
    {mo::kSender, K::Text},
    {mo::kOverrideRecipient, K::Bool},
    {mo::kRecipient, K::Text},
    {mo::kOverrideLaunch, K::Bool},
    {mo::kLaunchOnFailure, K::Bool},
    {mo::kLaunchOnFailureFilename, K::Text},
    {mo::kLaunchOnRestore, K::Bool},
    {mo::kLaunchOnRestoreFilename, K::Text},
};

// The returned pointers point into static arrays that live for the whole run, so they never
// dangle. The order is "CheckInet", then the type's own entries, then the content entries when
// `content` is set.
template <size_t N>
std::vector<const TOptionSpec*> Specs(const TOptionSpec (&specs)[N], bool content)
{
    std::vector<const TOptionSpec*> list{&kCheckInetSpec};
    for (const TOptionSpec& spec : specs)
        list.push_back(&spec);
    if (content)
        for (const TOptionSpec& spec : kContentSpecs)
            list.push_back(&spec);
    return list;
}

const std::vector<const TOptionSpec*>& TypeSpecs(int type)
{
    // A function-local static, built once on first use. An entry's position is the type number it
    // serves, which is why two neighbouring types share kMailSpecs and why the `true` flags match
    // the types HasContentPages names.
    static const std::vector<const TOptionSpec*> tables[kMonitorTypeCount] = {
        Specs(kPingSpecs, false),   Specs(kHTTPSpecs, true),    Specs(kFTPSpecs, true),    Specs(kMailSpecs, false),
        Specs(kMailSpecs, false),   Specs(kSMTPSpecs, false),   Specs(kTelnetSpecs, true), Specs(kSFTPSpecs, true),
        Specs(kCustomSpecs, false), Specs(kConsoleSpecs, true), Specs(kAgentSpecs, false),
    };
    static const std::vector<const TOptionSpec*> none;
    // A type out of range gets an empty list, so lookups on it find nothing instead of indexing
    // outside the table.
    return type >= 0 && type < kMonitorTypeCount ? tables[type] : none;
}

// Example: " +42 " gives 42, while "", "+", "12abc" and a number beyond long long all fail.
// from_chars must succeed, consume the whole trimmed text and see at least one character.
bool ParseInteger(std::string_view text, long long& value)
{
    const std::string trimmed = Trim(text);
    const char* begin = trimmed.data();
    const char* end = begin + trimmed.size();
    if (begin != end && *begin == '+')
        ++begin;
    const auto [stop, error] = std::from_chars(begin, end, value);
    return error == std::errc() && stop == end && begin != end;
}

// CheckMonitorSettings tests the content filename only for these types.
bool HasContentPages(int type)
{
    return type == mtHTTP || type == mtFTP || type == mtTelnet || type == mtSFTP || type == mtConsole;
}

bool HasHost(int type)
{
    return type != mtHTTP && type != mtConsole;
}

TMonitorCheckFailure Fail(std::string message, std::string_view field, bool general = false)
{
    return TMonitorCheckFailure{std::move(message), std::string(field), general};
}

// The form and limits of every option present in `options` that the specs know.
TMonitorCheckFailure CheckOptionForms(const TOptionsList& options, bool general, int type)
{
    for (int i = 0; i < options.Count(); ++i)
    {
        const std::string& line = options.Line(i);
        // A line without '=' yields the whole line as its key; the value is then fetched through
        // ReadString rather than cut from the line.
        const std::string key = line.substr(0, line.find('='));
        const TOptionSpec* spec = general ? FindGeneralOption(key) : FindTypeOption(type, key);
        // Keys that no spec knows pass untouched; Secret values are skipped, since
        // NormalizeOptionValue would accept any of them.
        if (spec == nullptr || spec->Kind == K::Secret)
            continue;
        std::string error;
        // Only the error is used and the normalized value is dropped, so checking never changes
        // the list; the first bad line in list order decides the result.
        NormalizeOptionValue(*spec, options.ReadString(key), error);
        if (!error.empty())
            return Fail(error, spec->Key, general);
    }
    return {};
}

} // namespace

const TOptionSpec* FindTypeOption(int type, std::string_view key)
{
    for (const TOptionSpec* spec : TypeSpecs(type))
        if (SameText(spec->Key, key))
            return spec;
    return nullptr;
}

const TOptionSpec* FindGeneralOption(std::string_view key)
{
    for (const TOptionSpec& spec : kGeneralSpecs)
        if (SameText(spec.Key, key))
            return &spec;
    return nullptr;
}

// An empty value is accepted for every kind and returns empty text, so a missing key never fails a
// form check. `error` is cleared on entry so the caller can test it on its own.
std::string NormalizeOptionValue(const TOptionSpec& spec, std::string_view value, std::string& error)
{
    error.clear();
    if (value.empty())
        return "";
    const std::string key(spec.Key);
    switch (spec.Kind)
    {
    case K::Text:
    case K::Secret:
        return std::string(value);
    case K::Integer:
    {
        long long number = 0;
        if (!ParseInteger(value, number))
        {
            error = "The option " + key + " must be a whole number.";
            return "";
        }
        // Both bounds are inclusive: for a port, 1 and 65535 pass, while 0 and 65536 get the range
        // message.
        if (number < spec.Minimum || number > spec.Maximum)
        {
            error = "The option " + key + " must be between " + std::to_string(spec.Minimum) + " and " +
                    std::to_string(spec.Maximum) + ".";
            return "";
        }
        // The stored form is plain decimal, so " +0080 " becomes "80".
        return std::to_string(number);
    }
    case K::Bool:
    case K::TriBool:
    {
        // TriBool accepts the same words; its third state is the empty value handled above.
        // Example: " Yes " gives "TRUE", "off" gives "FALSE", and "maybe" fails.
        const std::string lower = LowerCase(Trim(value));
        if (lower == "true" || lower == "1" || lower == "yes" || lower == "on")
            return "TRUE";
        if (lower == "false" || lower == "0" || lower == "no" || lower == "off")
            return "FALSE";
        error = "The option " + key + " must be true or false.";
        return "";
    }
    case K::Choice:
    {
        std::string_view rest = spec.Choices;
        while (true)
        {
            const size_t bar = rest.find('|');
            const std::string_view choice = rest.substr(0, bar);
            // Empty alternatives never match, and the match comes back in the spec's own spelling,
            // so "post" against "GET|POST|HEAD" gives "POST".
            if (!choice.empty() && SameText(choice, Trim(value)))
                return std::string(choice);
            if (bar == std::string_view::npos)
                break;
            rest.remove_prefix(bar + 1);
        }
        // The message lists the alternatives separated by commas, without the trailing empty one:
        // "GET|POST|HEAD" reads "GET,POST,HEAD" and "File|" reads "File".
        std::string allowed(spec.Choices);
        if (!allowed.empty() && allowed.back() == '|')
            allowed.pop_back();
        for (char& c : allowed)
            if (c == '|')
                c = ',';
        error = "The option " + key + " must be one of: " + allowed + ".";
        return "";
    }
    }
    return "";
}

// Replaces the type list with a fresh one: every Bool is false except "CheckInet", ports and
// counts get their defaults, the request type is "GET", and Text and TriBool keys stay unset. The
// general list keeps its existing keys and has the alerts and logging defaults written over them.
void ApplyNewMonitorDefaults(TWardlark& monitor)
{
    TOptionsList options;
    for (const TOptionSpec* spec : TypeSpecs(monitor.Type))
    {
        // The kind is tested before the key. Example: an HTTP monitor gets CheckInet TRUE, UseSSL
        // and AllowRedirects FALSE, Port from mo::DefaultPort, ProxyPort 3128, MaxRedirectsCount 1
        // and RequestType GET.
        if (spec->Kind == K::Bool)
            options.WriteBool(spec->Key, spec->Key == mo::kCheckInet);
        else if (spec->Key == mo::kPort)
            options.WriteInteger(spec->Key, mo::DefaultPort(monitor.Type));
        else if (spec->Key == mo::kPacketSize)
            options.WriteInteger(spec->Key, mo::kDefaultPacketSize);
        else if (spec->Key == mo::kAttemptsCount)
            options.WriteInteger(spec->Key, mo::kDefaultAttemptsCount);
        else if (spec->Key == mo::kProxyPort)
            options.WriteInteger(spec->Key, mo::kDefaultProxyPort);
        else if (spec->Key == mo::kMaxRedirectsCount)
            options.WriteInteger(spec->Key, mo::kDefaultMaxRedirectsCount);
        else if (spec->Key == mo::kRequestType)
            options.WriteString(spec->Key, "GET");
    }
    monitor.SetTypeOptionList(options);
    TOptionsList general = monitor.GeneralOptionList();
    for (const TOptionSpec& spec : kGeneralSpecs)
    {
        // The editor's alerts and logging pages end here; the override dialogs' keys follow.
        if (spec.Key == mo::kOverrideSound)
            break;
        // The loop stops at OverrideSound, so the order of kGeneralSpecs decides what is written.
        // The four alert switches become TRUE; RepeatAlerts, the logging overrides, EnableLogging
        // and LogOnlyRestores become FALSE.
        if (spec.Kind == K::Bool)
            general.WriteBool(spec.Key, spec.Key == mo::kShowPopup || spec.Key == mo::kPlaySound ||
                                            spec.Key == mo::kSendEmail || spec.Key == mo::kLaunchApp);
        else if (spec.Key == mo::kConsequentFailures)
            general.WriteInteger(spec.Key, mo::kDefaultConsequentFailures);
        else if (spec.Key == mo::kRepeatInterval)
            general.WriteInteger(spec.Key, mo::kDefaultRepeatInterval);
    }
    monitor.SetGeneralOptionList(general);
    // Timeout is in milliseconds, as CheckMonitorSettings compares it with kMinTimeoutMs and
    // kMaxTimeoutMs: one second for ping and thirty seconds for every other type.
    monitor.Timeout = monitor.Type == mtPing ? 1000 : 30000;
}

// Case and surrounding spaces are ignored. The aliases "ping" and "tcp" are tested first, then
// each type's protocol and its MonitorTypeName; -1 means no type matched.
int MonitorTypeOfName(std::string_view name)
{
    const std::string text = Trim(name);
    if (SameText(text, "ping"))
        return mtPing;
    if (SameText(text, "tcp"))
        return mtCustom;
    for (int type = 0; type < kMonitorTypeCount; ++type)
        if (SameText(text, MonitorTypeProtocol(type)) || SameText(text, MonitorTypeName(type)))
            return type;
    return -1;
}

std::string MonitorTypeName(int type)
{
    if (type == mtPing)
        return "ping";
    if (type < 0 || type >= kMonitorTypeCount)
        return "";
    return LowerCase(MonitorTypeProtocol(type));
}

// Follows the same split as HasHost: "URL" for HTTP, "CommandLine" for console, "Host" for the
// rest, and empty text for an unknown type.
std::string_view MonitorTargetKey(int type)
{
    if (type == mtHTTP)
        return mo::kURL;
    if (type == mtConsole)
        return mo::kCommandLine;
    if (type < 0 || type >= kMonitorTypeCount)
        return "";
    return mo::kHost;
}

// The checks run in this order: type range, name, the required type fields (only with
// `typeOptions`), interval and time-out bounds, the form of each type option (again only with
// `typeOptions`), and last the general options. The first failure is returned, so a missing host
// is reported before a malformed port.
TMonitorCheckFailure CheckMonitorSettings(const TWardlark& monitor, bool typeOptions)
{
    const int type = monitor.Type;
    if (type < 0 || type >= kMonitorTypeCount)
        return Fail("Unknown monitor type " + std::to_string(type) + ".", "Type");
    if (Trim(monitor.DisplayName).empty())
        return Fail("Please specify the monitor name.", "Name");
    const TOptionsList options = monitor.TypeOptionList();
    const auto blank = [&options](std::string_view key) { return Trim(options.ReadString(key)).empty(); };
    if (typeOptions)
    {
        if (HasContentPages(type) && options.ReadBool(mo::kSaveContent))
        {
            const std::string path = Trim(options.ReadString(mo::kContentFilename));
            if (Trim(ExtractFileName(path)).empty())
                return Fail("Please specify a valid filename.", mo::kContentFilename);
            // A folder relative to wherever the program happens to run is no folder the user
            // can find again: only absolute paths count as having one. A missing folder is
            // created here.
            const std::string folder = ExtractFilePath(path);
            // Example: "/data/out.txt" passes, and its folder is created if needed. "out.txt" has
            // no folder and "logs/out.txt" a relative one, so both fail, as does a folder
            // ForceDirectories cannot create.
            if (folder.empty() || folder.front() != '/' || (!DirectoryExists(folder) && !ForceDirectories(folder)))
                return Fail("Please specify a valid folder and filename.", mo::kContentFilename);
        }
        if (HasHost(type) && blank(mo::kHost))
            return Fail("Please specify the host.", mo::kHost);
        if (type == mtHTTP && blank(mo::kURL))
            return Fail("Please specify an URL.", mo::kURL);
        if (type == mtHTTP && options.ReadBool(mo::kCheckFinalURL) && blank(mo::kFinalRedirectedURL))
            return Fail("Please specify a final redirect URL.", mo::kFinalRedirectedURL);
        if ((type == mtFTP || type == mtSFTP) && SameText(options.ReadString(mo::kAction), "Download") &&
            blank(mo::kServerFile))
            return Fail("Please specify a name of the file to download.", mo::kServerFile);
        // The recipient and sender are required only when the SMTP check sends mail.
        if (type == mtSMTP && options.ReadBool(mo::kSendMail))
        {
            if (blank(mo::kRecipient))
                return Fail("Please specify the recipient e-mail address.", mo::kRecipient);
            if (blank(mo::kSender))
                return Fail("Please specify the sender e-mail address.", mo::kSender);
        }
        if (type == mtConsole && blank(mo::kCommandLine))
            return Fail("Please specify a command line.", mo::kCommandLine);
        if (type == mtAgent && blank(mo::kExpression))
            return Fail("Please specify the success criterias.", mo::kExpression);
    }
    // The limits the editor's number fields keep; a front end without those fields must keep
    // them too.
    if (monitor.Interval < kMinIntervalSeconds * 1000 || monitor.Interval / 1000 > kMaxIntervalSeconds)
        return Fail("The interval must be between " + std::to_string(kMinIntervalSeconds) + " and " +
                        std::to_string(kMaxIntervalSeconds) + " seconds.",
                    "Interval");
    if (monitor.Timeout < kMinTimeoutMs || monitor.Timeout > kMaxTimeoutMs)
        return Fail("The time-out must be between " + std::to_string(kMinTimeoutMs) + " and " +
                        std::to_string(kMaxTimeoutMs) + " ms.",
                    "Timeout");
    if (typeOptions)
        if (TMonitorCheckFailure failure = CheckOptionForms(options, false, type); failure.Failed())
            return failure;
    // The general list is checked on every call, so a bad general value fails even when
    // `typeOptions` is false; with no problem anywhere the result is CheckOptionForms' empty
    // failure.
    return CheckOptionForms(monitor.GeneralOptionList(), true, type);
}

} // namespace wardlark
