#pragma once

#include "project/unitManagement.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace wardlark
{

// The management layer's requests and results as JSON, shared by the control socket (and the
// command line that speaks through it) and the web API.
//
// Parsing is strict: a field the request does not know is refused, so that a misspelt field
// never passes for a change that was made. Texts are UTF-8 in both directions; a stored text
// that is not valid UTF-8 is written with U+FFFD in place of the bad bytes.

using TJson = nlohmann::json;

// The deepest nesting of arrays and objects a request may have.
inline constexpr int kMaxJsonDepth = 32;

// Parses `text` as one JSON value: false with `error` set for malformed JSON or a nesting
// deeper than kMaxJsonDepth. Never throws.
bool ParseJsonRequest(std::string_view text, TJson& value, std::string& error);
// `value` as compact text; invalid UTF-8 in its strings is replaced, never thrown on.
std::string DumpJson(const TJson& value);

TJson MonitorToJson(const TMonitorInfo& info, bool details);
TJson FailureToJson(const TFailureInfo& failure);
TJson StatusToJson(const TStatusInfo& status);
TJson StatisticsToJson(const TMonitorStatistics& statistics);

// The fields of a change: "name", "description" (texts), "enabled" (boolean), "interval"
// (seconds), "timeout" (ms) (integers), "options" and "general" (objects of texts, booleans or
// integers), "settings" (an object as "options", resolved by name as the command line's
// key=value). The fields a monitor shows but cannot change ("uin", "type", "status", ...) are
// accepted when `readOnlyFields` and ignored, except that "uin" and "type" must then equal
// `uin` and `typeName`. False with `error` for anything else.
bool ChangeFromJson(const TJson& body, TMonitorChange& change, std::string& error, bool readOnlyFields = false,
                    const std::string& uin = "", const std::string& typeName = "");
// A new monitor: "type" (required), "target", "uin" and the fields of a change.
bool NewMonitorFromJson(const TJson& body, TNewMonitor& request, std::string& error);

// The control socket's protocol: a request {"op": ..., ...} carried out through `management`
// on the main thread, answered with {"status": "ok" | "invalid" | "not-found" | "conflict" |
// "failed" | "usage", "message": ..., ...}. Operations: "list", "show" (key), "add" (monitor),
// "set" (key, change), "remove", "enable", "disable", "check" (key), "failures" (limit),
// "status", "export" (answer "data": Base64 of the backup bytes), "restore" ("data": Base64,
// "overwrite"; the bytes go through a private file in `scratchFolder`). With `offline` (no
// monitoring runs) "check" is refused.
TJson ExecuteControlRequest(TManagement& management, const TJson& request, const std::string& scratchFolder,
                            bool offline);

// The status word of a result, as the control protocol answers it.
std::string_view StatusWord(TManageStatus status);

} // namespace wardlark
