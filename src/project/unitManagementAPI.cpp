/*
 * Serves the JSON management API under /api/v1/: status, failures, statistics, the monitor list
 * and single monitors with their enable, disable and check actions. Handle answers 403 until a
 * remote-viewing user and password are both set, then splits the path into segments, parses any
 * JSON body and picks a route by segment count, method and name. Each operation runs on the main
 * thread through the dispatcher, with a TManagement built for that one call, and TManageStatus
 * values become HTTP statuses. Statistics files are read back on the connection's thread once the
 * monitor names have been fetched.
 */
#include "project/unitManagementAPI.h"

#include "config/unitGlobalSettings.h"
#include "project/unitManagement.h"
#include "project/unitManagementJson.h"
#include "project/unitProject.h"
#include "reports/unitStatistics.h"
#include "server/unitHTTPRequest.h"
#include "support/unitDateRoutines.h"

#include <cstdio>
#include <functional>
#include <vector>

namespace wardlark
{

namespace
{

// Every route must start with this prefix; only the text after it is split into segments.
constexpr const char* kPrefix = "/api/v1/";
// The failure count returned when the query gives no limit.
constexpr size_t kDefaultFailures = 100;

// Sets the status and JSON content type and replaces whatever body was written before, so the last
// reply written is the one sent.
void Reply(THTTPBackendInfo& info, int status, const TJson& body)
{
    info.StatusCode = status;
    info.ResponseContentType = "application/json; charset=utf-8";
    info.ResponseBody().Clear();
    const std::string text = DumpJson(body);
    info.ResponseBody().WriteBuffer(text.data(), static_cast<int32_t>(text.size()));
}

// Every failure is answered with a JSON object holding only an "error" text.
void Error(THTTPBackendInfo& info, int status, const std::string& message)
{
    Reply(info, status, TJson{{"error", message}});
}

// The return after the switch covers a value outside the listed statuses.
int HttpStatusOf(TManageStatus status)
{
    switch (status)
    {
    case TManageStatus::Ok:
        return 200;
    case TManageStatus::Invalid:
        return 400;
    case TManageStatus::NotFound:
        return 404;
    case TManageStatus::Conflict:
        return 409;
    case TManageStatus::Failed:
        return 500;
    }
    return 500;
}

// A path segment with its %XX escapes decoded; false for a malformed escape or a NUL byte.
bool DecodeSegment(std::string_view segment, std::string& decoded)
{
    decoded.clear();
    for (size_t i = 0; i < segment.size(); ++i)
    {
        if (segment[i] != '%')
        {
            decoded += segment[i];
            continue;
        }
        // An escape needs two hex digits after the '%': "%4" at the end of a segment fails because
        // i + 2 reaches the size.
        if (i + 2 >= segment.size() || !std::isxdigit(static_cast<unsigned char>(segment[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(segment[i + 2])))
            return false;
        // Decoding happens after Split, so "a%2Fb" becomes the key "a/b" and a monitor whose name
        // holds a slash can still be addressed.
        const char byte = static_cast<char>(std::stoi(std::string(segment.substr(i + 1, 2)), nullptr, 16));
        // A NUL byte is refused so the key cannot carry an embedded terminator.
        if (byte == '\0')
            return false;
        decoded += byte;
        // Skips the two hex digits just consumed.
        i += 2;
    }
    return true;
}

// Empty segments between slashes are kept, a trailing slash adds none: "monitors//x" gives three
// parts with an empty middle one, "monitors/" gives only "monitors", and an empty path gives no
// parts.
std::vector<std::string_view> Split(std::string_view path)
{
    std::vector<std::string_view> parts;
    while (!path.empty())
    {
        const size_t slash = path.find('/');
        parts.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos)
            break;
        path.remove_prefix(slash + 1);
    }
    return parts;
}

// A local date "YYYY-MM-DD", optionally with "THH:MM" or "THH:MM:SS" (a blank for the "T"), as
// local Unix seconds. False for anything else.
bool ParseLocalTime(const std::string& text, uint32_t& seconds)
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    char separator = 'T';
    int used = 0;
    // %n stores how many characters the date took, so the rest of the text can be checked for a
    // time.
    const int fields = std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &year, &month, &day, &used);
    if (fields != 3)
        return false;
    if (static_cast<size_t>(used) != text.size())
    {
        int more = 0;
        // The first %n records the length when seconds are absent and the second overwrites it
        // when they are present; "T08:30" gives three fields and a length of 6. %n does not count
        // in the return value.
        const int timeFields =
            std::sscanf(text.c_str() + used, "%c%2d:%2d%n:%2d%n", &separator, &hour, &minute, &more, &second, &more);
        if (timeFields < 3 || (separator != 'T' && separator != ' ') || static_cast<size_t>(used + more) != text.size())
            return false;
    }
    // The negative checks matter because %2d accepts a sign, as in "-1".
    if (year < 1970 || year > 2099 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
        second > 59 || hour < 0 || minute < 0 || second < 0)
        return false;
    const TDateTime time = EncodeDateTime(year, month, day, hour, minute, second);
    // A day past the month's end would roll over into the next month.
    if (DecodeDateTime(time).day != day)
        return false;
    seconds = LocalUnixSeconds(time);
    return true;
}

} // namespace

// Keeps references only; every access to the project or the options goes through caller_ to the
// main thread.
TManagementAPI::TManagementAPI(IMainThreadDispatcher& dispatcher, TProject& project, TOptionsList& globalOptions)
    : caller_(dispatcher), project_(project), globalOptions_(globalOptions)
{
}

// "/api/v1/x" and "/api?x" match, while "/apix" does not.
bool TManagementAPI::IsApiPath(const std::string& url)
{
    return url == "/api" || url.starts_with("/api/") || url.starts_with("/api?");
}

// Used for requests refused before Handle runs: an API path gets a JSON error matching the status,
// any other path an empty string.
std::string TManagementAPI::RefusalBody(int statusCode, const std::string& url)
{
    if (!IsApiPath(url))
        return "";
    const char* message = statusCode == 413   ? "The request body is too large."
                          : statusCode == 501 ? "Transfer encodings are not supported; send a Content-Length."
                                              : "The request is malformed.";
    return DumpJson(TJson{{"error", message}});
}

// The API stays off while either the web server user or its password is empty.
bool TManagementAPI::Configured(const TOptionsList& globalOptions)
{
    return !globalOptions.ReadString(gs::kWebServerUser).empty() &&
           !globalOptions.ReadString(gs::kWebServerPassword).empty();
}

void TManagementAPI::Handle(THTTPBackendInfo& info)
{
    bool configured = false;
    // A false result from Call means the program is shutting down, answered with 503.
    if (!caller_.Call([&] { configured = Configured(globalOptions_); }))
        return Error(info, 503, "The program is shutting down.");
    if (!configured)
        return Error(info, 403, "The API is off: set a user and a password for remote viewing to turn it on.");
    // The query string is dropped before routing; parameters are read from info.Query.
    const std::string path = info.URL.substr(0, info.URL.find('?'));
    if (!path.starts_with(kPrefix))
        return Error(info, 404, "No such route.");
    // For "/api/v1/monitors/web%201/check" the parts are "monitors", "web%201" and "check".
    const std::vector<std::string_view> parts = Split(std::string_view(path).substr(std::string_view(kPrefix).size()));
    const std::string& method = info.Method;
    // A 405 carries an Allow header naming the methods the route accepts.
    const auto methodNotAllowed = [&info](const char* allow)
    {
        info.ResponseHeaders.push_back(std::string("Allow: ") + allow);
        Error(info, 405, std::string("Allowed methods: ") + allow + ".");
    };
    // The size is checked before any parsing, whatever the method.
    if (info.RequestBody().Size() > kApiMaxBody)
        return Error(info, 413, "The request body is too large.");
    TJson body;
    // Only POST, PUT and PATCH bodies are parsed; otherwise, and for an empty body, `body` stays
    // default-constructed.
    const bool hasBody = method == "POST" || method == "PUT" || method == "PATCH";
    if (hasBody && info.RequestBody().Size() > 0)
    {
        std::string error;
        if (!ParseJsonRequest(info.RequestBody().AsString(), body, error))
            return Error(info, 400, error);
    }
    // Runs `operation` on the main thread with the management layer; false (503 sent) when the
    // program is shutting down.
    const auto onMain = [&](const std::function<void(TManagement&)>& operation)
    {
        if (caller_.Call(
                [&]
                {
                    // A fresh management object per call, holding nothing but the project.
                    TManagement management(project_);
                    operation(management);
                }))
            return true;
        Error(info, 503, "The program is shutting down.");
        return false;
    };
    // okStatus lets the add routes answer 201 instead of 200.
    const auto answer = [&info](const TManageResult& result, const TJson& success, int okStatus = 200)
    {
        if (result.Ok())
            Reply(info, okStatus, success);
        else
            Error(info, HttpStatusOf(result.Status), result.Message);
    };

    if (parts.size() == 1 && parts[0] == "status")
    {
        if (method != "GET")
            return methodNotAllowed("GET");
        TStatusInfo status;
        if (onMain([&](TManagement& management) { status = management.Status(); }))
            Reply(info, 200, StatusToJson(status));
        return;
    }
    if (parts.size() == 1 && parts[0] == "failures")
    {
        if (method != "GET")
            return methodNotAllowed("GET");
        size_t limit = kDefaultFailures;
        if (const std::string text = info.Query.ReadString("limit"); !text.empty())
        {
            // At most nine digits and no sign, so stoul cannot overflow or throw.
            if (text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
                return Error(info, 400, "The parameter limit must be a whole number.");
            limit = std::stoul(text);
        }
        std::vector<TFailureInfo> failures;
        if (onMain([&](TManagement& management) { failures = management.Failures(limit); }))
        {
            TJson list = TJson::array();
            for (const TFailureInfo& failure : failures)
                list.push_back(FailureToJson(failure));
            Reply(info, 200, TJson{{"failures", std::move(list)}});
        }
        return;
    }
    if (parts.size() == 1 && parts[0] == "statistics")
    {
        if (method != "GET")
            return methodNotAllowed("GET");
        // Without parameters the period is the 86400 seconds up to now.
        uint32_t to = LocalUnixNow();
        uint32_t from = to - 86400;
        const std::string fromText = info.Query.ReadString("from");
        const std::string toText = info.Query.ReadString("to");
        if ((!fromText.empty() && !ParseLocalTime(fromText, from)) || (!toText.empty() && !ParseLocalTime(toText, to)))
            return Error(info, 400, "The parameters from and to are local dates: YYYY-MM-DD or YYYY-MM-DDTHH:MM:SS.");
        // A period whose end equals its start is refused as well.
        if (from >= to)
            return Error(info, 400, "The period must end after it starts.");
        const std::string key = info.Query.ReadString("monitor");
        std::vector<std::pair<std::string, std::string>> monitors;
        // Stays Ok when no monitor is named, since only ShowMonitor sets it.
        TManageResult found;
        if (!onMain(
                [&](TManagement& management)
                {
                    if (key.empty())
                    {
                        monitors = management.MonitorNames();
                        return;
                    }
                    TMonitorInfo monitor;
                    found = management.ShowMonitor(key, monitor);
                    if (found.Ok())
                        monitors.emplace_back(monitor.UIN, monitor.Name);
                }))
            return;
        if (!found.Ok())
            return Error(info, HttpStatusOf(found.Status), found.Message);
        // The files are read here, on the connection's thread, while the program goes on.
        TJson list = TJson::array();
        for (const TMonitorStatistics& statistics :
             StatisticsSummary(project_.DataFolder() + "stats/", monitors, from, to))
            list.push_back(StatisticsToJson(statistics));
        Reply(info, 200,
              TJson{{"from", FormatDateTime("yyyy-mm-dd hh:nn:ss", kUnixEpochDay + from / kSecondsPerDay)},
                    {"to", FormatDateTime("yyyy-mm-dd hh:nn:ss", kUnixEpochDay + to / kSecondsPerDay)},
                    {"monitors", std::move(list)}});
        return;
    }
    // Every route left begins with "monitors" and has one to three segments.
    if (parts.empty() || parts[0] != "monitors" || parts.size() > 3)
        return Error(info, 404, "No such route.");
    if (parts.size() == 1)
    {
        if (method == "GET")
        {
            std::vector<TMonitorInfo> monitors;
            if (!onMain([&](TManagement& management) { monitors = management.ListMonitors(); }))
                return;
            TJson list = TJson::array();
            for (const TMonitorInfo& monitor : monitors)
                list.push_back(MonitorToJson(monitor, false));
            return Reply(info, 200, TJson{{"monitors", std::move(list)}});
        }
        if (method != "POST")
            return methodNotAllowed("GET, POST");
        if (!body.is_object() && !body.is_array())
            return Error(info, 400, "The body must be a monitor (a JSON object) or a list of them (an array).");
        std::vector<TNewMonitor> requests;
        // A single object is wrapped into a one-item array so one loop parses both forms; for an
        // array the error names the item by its position counted from 1.
        for (const TJson& item : body.is_array() ? body : TJson::array({body}))
        {
            TNewMonitor request;
            std::string error;
            if (!NewMonitorFromJson(item, request, error))
                return Error(info, 400,
                             body.is_array() ? "Monitor " + std::to_string(requests.size() + 1) + ": " + error : error);
            requests.push_back(std::move(request));
        }
        if (requests.empty())
            return Error(info, 400, "The list of monitors is empty.");
        // One slot so AddMonitor can write into front(); an array add clears it and lets
        // AddMonitors fill it.
        std::vector<TMonitorInfo> added(1);
        TManageResult result;
        if (!onMain(
                [&](TManagement& management)
                {
                    if (body.is_array())
                    {
                        added.clear();
                        result = management.AddMonitors(requests, &added);
                    }
                    else
                        result = management.AddMonitor(requests.front(), &added.front());
                }))
            return;
        // A single add answers with the new monitor and a Location header built from its UIN; an
        // array add answers with the list under "monitors".
        if (result.Ok() && body.is_object())
        {
            info.ResponseHeaders.push_back("Location: " + std::string(kPrefix) + "monitors/" + added.front().UIN);
            return answer(result, MonitorToJson(added.front(), true), 201);
        }
        TJson list = TJson::array();
        for (const TMonitorInfo& monitor : added)
            list.push_back(MonitorToJson(monitor, true));
        return answer(result, TJson{{"monitors", std::move(list)}}, 201);
    }
    std::string key;
    // A malformed escape or an empty key, as in "monitors//enable", counts as an unknown monitor.
    if (!DecodeSegment(parts[1], key) || key.empty())
        return Error(info, 404, "No such monitor.");
    if (parts.size() == 3)
    {
        const std::string_view action = parts[2];
        if (action != "enable" && action != "disable" && action != "check")
            return Error(info, 404, "No such route.");
        if (method != "POST")
            return methodNotAllowed("POST");
        TManageResult result;
        TMonitorInfo monitor;
        if (!onMain(
                [&](TManagement& management)
                {
                    // After success the monitor is read again so the reply shows its new state;
                    // that second lookup's result is not checked.
                    result =
                        action == "check" ? management.CheckNow(key) : management.SetEnabled(key, action == "enable");
                    if (result.Ok())
                        management.ShowMonitor(key, monitor);
                }))
            return;
        return answer(result, MonitorToJson(monitor, false));
    }
    if (method == "GET")
    {
        TMonitorInfo monitor;
        TManageResult result;
        if (onMain([&](TManagement& management) { result = management.ShowMonitor(key, monitor); }))
            answer(result, MonitorToJson(monitor, true));
        return;
    }
    if (method == "DELETE")
    {
        TManageResult result;
        if (onMain([&](TManagement& management) { result = management.RemoveMonitor(key); }))
            answer(result, TJson{{"removed", key}});
        return;
    }
    if (method != "PUT" && method != "PATCH")
        return methodNotAllowed("GET, PUT, PATCH, DELETE");
    TManageResult result;
    TMonitorInfo after;
    std::string error;
    bool parsed = false;
    if (!onMain(
            [&](TManagement& management)
            {
                // The read-only fields of a PUT are compared with the monitor as it is now.
                TMonitorInfo current;
                // The key is resolved once here, and EditMonitor gets the UIN found, along with
                // the type name ChangeFromJson needs to check the body.
                result = management.ShowMonitor(key, current);
                if (!result.Ok())
                    return;
                TMonitorChange change;
                // PUT replaces the type's options, PATCH changes only the keys given.
                change.ReplaceOptions = method == "PUT";
                parsed = ChangeFromJson(body, change, error, true, current.UIN, current.TypeName);
                if (parsed)
                    result = management.EditMonitor(current.UIN, change, &after);
            }))
        return;
    // An Ok result with a failed parse means the monitor was found but the body was wrong; a
    // failed lookup keeps its own status.
    if (result.Ok() && !parsed)
        return Error(info, 400, error);
    answer(result, MonitorToJson(after, true));
}

} // namespace wardlark
