#pragma once

#include <string>
#include <vector>

namespace wardlark
{

class TMonitorThread;
class TOptionsList;
class TWardlark;

// Most attempts, and the pause after each failed one, when appending a line to a history log
// that other workers may be appending to at the same moment.
inline constexpr int kHistoryLogAttempts = 20;
inline constexpr int kHistoryLogDelayMs = 25;

// The check log as e-mails show it: every "kind|indent|time|message" line becomes indent-many
// spaces and the message; lines joined by CR LF; the whole trimmed of blanks.
std::string FormattedCheckLog(const std::vector<std::string>& lines);

// Writes the variables that log templates may use ("DateTime", "Date", "Time", "Year",
// "Month", "Day", "Hour", "Minute", "Second", "DayOfYear", "WeekOfYear", "MonitorName",
// "ResponseTime", "Status", "MonitorType", "Verdict") into `options`, taken from `monitor`
// and the current local time.
void WriteTemplateVariables(TOptionsList& options, const TWardlark& monitor);

// Appends one line for the finished check to the monitor's history log when logging is on
// (the global settings, or the monitor's own with "OverrideLogging"): the file name and the
// line come from templates filled with the general options and the variables above, which are
// written into the worker's current options. With "log only restores" a success is logged only
// when it ends an alerted failure. A relative file name is taken from the data folder; a
// missing folder is created. The line is lost without a message when the file stays
// unwritable for kHistoryLogAttempts. Never raises apart from std::bad_alloc.
//
// Worker thread, after the general options were loaded as the current options and before the
// alerts change AlertState.
void WriteHistoryLog(TMonitorThread& worker);

} // namespace wardlark
