/*
 * Converts between the management layer's structures and JSON, and carries out the control
 * socket's operations. Incoming text passes ParseJsonRequest, which scans bracket depth before the
 * parser runs. ChangeFromJson and NewMonitorFromJson then fill a TMonitorChange or TNewMonitor
 * field by field and stop at the first bad or unknown field. Outgoing data goes through the
 * *ToJson builders and Answer, which writes StatusWord into "status". ExecuteControlRequest
 * dispatches on "op": the operations that need no monitor come first, then a missing "key" is
 * refused before the keyed operations run.
 */
#include "project/unitManagementJson.h"

#include "support/unitStreams.h"
#include "support/unitSystem.h"
#include "support/unitTextRoutines.h"

#include <cstdlib>
#include <fcntl.h>
#include <set>
#include <unistd.h>

namespace wardlark
{

namespace
{

// The deepest nesting of `text`, counting brackets outside strings; stops early past `limit`.
int NestingDepth(std::string_view text, int limit)
{
    // depth counts brackets opened minus brackets closed and deepest keeps its highest value, so
    // "[{},[1]]" returns 2.
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        if (inString)
        {
            // A backslash skips the character after it, so an escaped quote inside a string does
            // not end the string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        // Brackets inside strings are not counted, so the text value "[[[[" adds no depth.
        if (c == '"')
            inString = true;
        else if (c == '[' || c == '{')
        {
            deepest = std::max(deepest, ++depth);
            // Returning at the first level past the limit spares the scan of the rest of a large
            // body; with limit 32 the 33rd nested opening returns 33, and the caller only compares
            // the result with the limit.
            if (deepest > limit)
                return deepest;
        }
        else if (c == ']' || c == '}')
            --depth;
    }
    return deepest;
}

// Assignment overwrites, so an option name that appears twice keeps its last value.
TJson Pairs(const TOptionPairs& pairs)
{
    TJson object = TJson::object();
    for (const auto& [key, value] : pairs)
        object[key] = value;
    return object;
}

// On a type mismatch the target is left unchanged and the message names the field.
bool TextField(const TJson& value, const char* name, std::optional<std::string>& target, std::string& error)
{
    if (!value.is_string())
    {
        error = std::string("The field \"") + name + "\" must be a string.";
        return false;
    }
    target = value.get<std::string>();
    return true;
}

// Only JSON integers pass: 60.0 or "60" are refused.
bool IntegerField(const TJson& value, const char* name, std::optional<int64_t>& target, std::string& error)
{
    if (!value.is_number_integer())
    {
        error = std::string("The field \"") + name + "\" must be a whole number.";
        return false;
    }
    // Unsigned values beyond int64 come back negative or clipped; both fail the limits later.
    target = value.is_number_unsigned() && value.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)
                 ? INT64_MAX
                 : value.get<int64_t>();
    return true;
}

// Booleans become "TRUE" or "FALSE", integers their decimal text and null an empty value, so
// {"port": 80, "tls": true} appends ("port", "80") and ("tls", "TRUE"). Pairs appended before a
// refused item stay in target.
bool OptionObject(const TJson& value, const char* name, TOptionPairs& target, std::string& error)
{
    if (!value.is_object())
    {
        error = std::string("The field \"") + name + "\" must be an object.";
        return false;
    }
    for (const auto& [key, item] : value.items())
    {
        if (item.is_string())
            target.emplace_back(key, item.get<std::string>());
        else if (item.is_boolean())
            target.emplace_back(key, item.get<bool>() ? "TRUE" : "FALSE");
        else if (item.is_number_integer())
            target.emplace_back(key, item.dump());
        else if (item.is_null())
            target.emplace_back(key, "");
        else
        {
            // Floating-point numbers, arrays and nested objects end up here.
            error = "The option \"" + key + "\" must be a string, a boolean or a whole number.";
            return false;
        }
    }
    return true;
}

TJson Answer(const TManageResult& result)
{
    // The message is left out when empty, so a plain success answers {"status": "ok"}.
    TJson answer = {{"status", StatusWord(result.Status)}};
    if (!result.Message.empty())
        answer["message"] = result.Message;
    return answer;
}

TJson Usage(const std::string& message)
{
    // "usage" is not a TManageStatus, so it is written directly rather than through StatusWord.
    return {{"status", "usage"}, {"message", message}};
}

std::string KeyOf(const TJson& request)
{
    const auto key = request.find("key");
    // A missing or non-string "key" gives an empty string, which ExecuteControlRequest treats as
    // no key.
    return key != request.end() && key->is_string() ? key->get<std::string>() : std::string();
}

} // namespace

bool ParseJsonRequest(std::string_view text, TJson& value, std::string& error)
{
    // The depth scan runs first, so a body nested too deeply is refused before the parser sees it.
    if (NestingDepth(text, kMaxJsonDepth) > kMaxJsonDepth)
    {
        error = "The JSON is nested too deeply.";
        return false;
    }
    // No callback and allow_exceptions false make malformed input come back as a discarded value
    // instead of an exception, which keeps the promise never to throw.
    value = TJson::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded())
    {
        error = "The body is not valid JSON.";
        return false;
    }
    return true;
}

std::string DumpJson(const TJson& value)
{
    // Indent -1 gives compact text, ensure_ascii false leaves UTF-8 as it is, and the replace
    // handler writes U+FFFD for invalid bytes instead of throwing.
    return value.dump(-1, ' ', false, TJson::error_handler_t::replace);
}

std::string_view StatusWord(TManageStatus status)
{
    switch (status)
    {
    case TManageStatus::Ok:
        return "ok";
    case TManageStatus::Invalid:
        return "invalid";
    case TManageStatus::NotFound:
        return "not-found";
    case TManageStatus::Conflict:
        return "conflict";
    case TManageStatus::Failed:
        return "failed";
    }
    // Reached only for a value outside the listed enumerators.
    return "failed";
}

// The keys written here match ChangeFromJson: with readOnlyFields set and matching uin and type, a
// detailed object passes back as a change, because every key other than name, description,
// enabled, interval, timeout, options and general is in kReadOnly or checked as uin or type.
TJson MonitorToJson(const TMonitorInfo& info, bool details)
{
    TJson monitor = {
        {"uin", info.UIN},
        {"name", info.Name},
        {"description", info.Description},
        {"type", info.TypeName},
        {"enabled", info.Enabled},
        {"checking", info.InProgress},
        {"status", info.Status},
        {"status_text", info.StatusText},
        {"reason", info.Reason},
        {"host", info.Host},
        {"port", info.Port},
        {"address", info.Address},
        {"interval", info.IntervalSeconds},
        {"timeout", info.TimeoutMs},
        {"response_time", info.ResponseTime},
    };
    // The list operation uses the summary alone; show, add and set answers ask for details.
    if (details)
    {
        monitor["options"] = Pairs(info.Options);
        monitor["general"] = Pairs(info.GeneralOptions);
        monitor["secrets_set"] = info.SecretsSet;
        monitor["last_check_log"] = info.LastCheckLog;
    }
    return monitor;
}

TJson FailureToJson(const TFailureInfo& failure)
{
    return {{"time", failure.Time}, {"status", failure.Status}, {"status_text", failure.StatusText},
            {"uin", failure.UIN},   {"name", failure.Name},     {"reason", failure.Reason}};
}

TJson StatusToJson(const TStatusInfo& status)
{
    return {{"version", status.Version}, {"monitors", status.Monitors},
            {"enabled", status.Enabled}, {"checking", status.InProgress},
            {"failing", status.Failing}, {"failures", status.Failures},
            {"workers", status.Workers}, {"web_server_port", status.WebServerPort}};
}

TJson StatisticsToJson(const TMonitorStatistics& statistics)
{
    // The statistics items become one object keyed by item name through Pairs.
    return {{"uin", statistics.UIN}, {"name", statistics.Name}, {"items", Pairs(statistics.Items)}};
}

bool ChangeFromJson(const TJson& body, TMonitorChange& change, std::string& error, bool readOnlyFields,
                    const std::string& uin, const std::string& typeName)
{
    // The first failing field returns false. Fields read before it stay set in change, so callers
    // must drop the change when the result is false.
    if (!body.is_object())
    {
        error = "The body must be a JSON object.";
        return false;
    }
    // Built once; these are the fields a detailed monitor object shows but a change cannot set.
    static const std::set<std::string> kReadOnly = {"checking",    "status",        "status_text", "reason",
                                                    "host",        "port",          "address",     "response_time",
                                                    "secrets_set", "last_check_log"};
    for (const auto& [key, value] : body.items())
    {
        bool ok = true;
        if (key == "name")
            ok = TextField(value, "name", change.Name, error);
        else if (key == "description")
            ok = TextField(value, "description", change.Description, error);
        else if (key == "enabled")
        {
            // Only a JSON boolean is taken, so 1 or "true" are refused.
            if (!value.is_boolean())
            {
                error = "The field \"enabled\" must be true or false.";
                return false;
            }
            change.Enabled = value.get<bool>();
        }
        else if (key == "interval")
            ok = IntegerField(value, "interval", change.IntervalSeconds, error);
        else if (key == "timeout")
            ok = IntegerField(value, "timeout", change.TimeoutMs, error);
        else if (key == "options")
            ok = OptionObject(value, "options", change.Options, error);
        else if (key == "general")
            ok = OptionObject(value, "general", change.GeneralOptions, error);
        else if (key == "settings")
            ok = OptionObject(value, "settings", change.Settings, error);
        else if (readOnlyFields && (key == "uin" || key == "type"))
        {
            // The value is compared through SameText with the monitor's own UIN or type name. An
            // equal value is ignored, and any other value, or a value that is not a string, is
            // refused.
            const std::string& expected = key == "uin" ? uin : typeName;
            if (!value.is_string() || !SameText(value.get<std::string>(), expected))
            {
                error = "The field \"" + key + "\" of a monitor cannot change.";
                return false;
            }
        }
        else if (!(readOnlyFields && kReadOnly.count(key) != 0))
        {
            error = "Unknown field \"" + key + "\".";
            return false;
        }
        // ok carries the helper's result; the helper has already written error.
        if (!ok)
            return false;
    }
    return true;
}

bool NewMonitorFromJson(const TJson& body, TNewMonitor& request, std::string& error)
{
    if (!body.is_object())
    {
        error = "A monitor must be a JSON object.";
        return false;
    }
    // A copy is made so that "type", "target" and "uin" can be erased before ChangeFromJson sees
    // the rest, which would otherwise refuse them as unknown fields.
    TJson change = body;
    for (const char* field : {"type", "target", "uin"})
    {
        const auto found = body.find(field);
        if (found == body.end())
            continue;
        if (!found->is_string())
        {
            error = std::string("The field \"") + field + "\" must be a string.";
            return false;
        }
        (std::string(field) == "type"     ? request.Type
         : std::string(field) == "target" ? request.Target
                                          : request.UIN) = found->get<std::string>();
        // Only a field that was present and a string reaches this erase.
        change.erase(field);
    }
    // An empty string for "type" counts as missing.
    if (request.Type.empty())
    {
        error = "The field \"type\" is required.";
        return false;
    }
    // readOnlyFields keeps its default of false here, so a new monitor carrying "status" or
    // "checking" is refused.
    return ChangeFromJson(change, request.Settings, error);
}

TJson ExecuteControlRequest(TManagement& management, const TJson& request, const std::string& scratchFolder,
                            bool offline)
{
    // The request is read through operator[] on a const object only after contains has checked
    // "op", because that lookup needs the key to exist.
    if (!request.is_object() || !request.contains("op") || !request["op"].is_string())
        return Usage("A request names its operation in \"op\".");
    const std::string op = request["op"].get<std::string>();
    const std::string key = KeyOf(request);
    if (op == "list")
    {
        TJson monitors = TJson::array();
        for (const TMonitorInfo& info : management.ListMonitors())
            monitors.push_back(MonitorToJson(info, false));
        return {{"status", "ok"}, {"monitors", std::move(monitors)}};
    }
    if (op == "status")
    {
        TJson answer = {{"status", "ok"}, {"program", StatusToJson(management.Status())}};
        // "running" is added inside "program" as the inverse of offline.
        answer["program"]["running"] = !offline;
        return answer;
    }
    if (op == "failures")
    {
        // A default of 100 is used. Only a non-negative integer replaces it, so a negative or
        // fractional "limit" silently keeps 100, while 0 is passed on as 0.
        size_t limit = 100;
        if (request.contains("limit") && request["limit"].is_number_unsigned())
            limit = request["limit"].get<size_t>();
        TJson failures = TJson::array();
        for (const TFailureInfo& failure : management.Failures(limit))
            failures.push_back(FailureToJson(failure));
        return {{"status", "ok"}, {"failures", std::move(failures)}};
    }
    if (op == "export")
    {
        std::string bytes;
        const TManageResult result = management.ExportMonitors(bytes);
        TJson answer = Answer(result);
        // "data" is present only on success; a failed export answers with its status and message
        // alone.
        if (result.Ok())
            answer["data"] = Base64Encode(bytes);
        return answer;
    }
    if (op == "restore")
    {
        if (!request.contains("data") || !request["data"].is_string())
            return Usage("A restore carries the backup file in \"data\".");
        const std::string bytes = Base64Decode(request["data"].get<std::string>());
        // scratchFolder is joined without a separator, so it must end with one. mkostemp replaces
        // the six X's, creates the file exclusively, and with O_CLOEXEC the descriptor is not
        // inherited by child processes.
        std::string path = scratchFolder + "restore-XXXXXX";
        const int fd = mkostemp(path.data(), O_CLOEXEC);
        if (fd < 0)
            return Answer({TManageStatus::Failed, "Cannot create a scratch file in " + scratchFolder});
        // written is true only when one write call stores every byte; an empty backup counts as
        // written.
        const bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
        close(fd);
        TRestoreOutcome outcome;
        // result starts as the write failure and is replaced only when the bytes reached the file.
        TManageResult result{TManageStatus::Failed, "Cannot write a scratch file in " + scratchFolder};
        if (written)
            result = management.RestoreMonitors(path,
                                                request.contains("overwrite") && request["overwrite"].is_boolean() &&
                                                    request["overwrite"].get<bool>(),
                                                outcome);
        // The scratch file is removed whether the restore ran, failed or was skipped.
        unlink(path.c_str());
        TJson answer = Answer(result);
        // The counts are added to every restore answer, including failures.
        answer["added"] = outcome.Added;
        answer["overwritten"] = outcome.Overwritten;
        answer["skipped"] = outcome.Skipped;
        return answer;
    }
    if (op == "import")
    {
        // The monitors of an import, parsed by the command, in the monitor list's own format.
        if (!request.contains("data") || !request["data"].is_string())
            return Usage("An import carries its monitors in \"data\".");
        TWardlarkList list;
        try
        {
            TMemoryStream stream;
            stream.LoadFromString(Base64Decode(request["data"].get<std::string>()));
            stream.Seek(0, 0);
            list.LoadFromStream(stream);
        }
        catch (const std::exception& error)
        {
            // Any exception from decoding or loading becomes an Invalid answer that includes the
            // exception's text.
            return Answer(
                {TManageStatus::Invalid, std::string("The imported monitors cannot be read: ") + error.what()});
        }
        // Each monitor of the list is assigned into a new object, and those objects go to
        // AddMonitorRecords.
        std::vector<std::unique_ptr<TWardlark>> monitors;
        for (int i = 0; i < list.Count(); ++i)
        {
            monitors.push_back(std::make_unique<TWardlark>());
            monitors.back()->Assign(*list.Monitor(i));
        }
        int added = 0;
        // added is filled through the pointer, and the count is reported even when the result is
        // not ok.
        TJson answer = Answer(management.AddMonitorRecords(monitors, &added));
        answer["added"] = added;
        return answer;
    }
    if (op == "add")
    {
        TNewMonitor monitor;
        std::string error;
        // When "monitor" is missing, error stays empty and the generic message is used; otherwise
        // the parser's own message is returned.
        if (!request.contains("monitor") || !NewMonitorFromJson(request["monitor"], monitor, error))
            return Answer(
                {TManageStatus::Invalid, error.empty() ? "An add carries the monitor in \"monitor\"." : error});
        TMonitorInfo added;
        const TManageResult result = management.AddMonitor(monitor, &added);
        TJson answer = Answer(result);
        if (result.Ok())
            answer["monitor"] = MonitorToJson(added, true);
        return answer;
    }
    // Every operation below needs a key, so an unknown op without a "key" gets this message rather
    // than "Unknown operation".
    if (key.empty())
        return Usage("The operation \"" + op + "\" needs a monitor's UIN or name in \"key\".");
    if (op == "show")
    {
        TMonitorInfo info;
        const TManageResult result = management.ShowMonitor(key, info);
        TJson answer = Answer(result);
        if (result.Ok())
            answer["monitor"] = MonitorToJson(info, true);
        return answer;
    }
    if (op == "set")
    {
        TMonitorChange change;
        std::string error;
        if (!request.contains("change") || !ChangeFromJson(request["change"], change, error))
            return Answer({TManageStatus::Invalid, error.empty() ? "A set carries the change in \"change\"." : error});
        TMonitorInfo after;
        const TManageResult result = management.EditMonitor(key, change, &after);
        TJson answer = Answer(result);
        if (result.Ok())
            answer["monitor"] = MonitorToJson(after, true);
        return answer;
    }
    if (op == "remove")
        return Answer(management.RemoveMonitor(key));
    if (op == "enable" || op == "disable")
        return Answer(management.SetEnabled(key, op == "enable"));
    if (op == "check")
    {
        // The refusal comes before the management layer is asked, so an offline check never
        // reaches CheckNow.
        if (offline)
            return Answer({TManageStatus::Conflict,
                           "No instance runs on this data folder; checks run only while the program monitors."});
        return Answer(management.CheckNow(key));
    }
    return Usage("Unknown operation \"" + op + "\".");
}

} // namespace wardlark
