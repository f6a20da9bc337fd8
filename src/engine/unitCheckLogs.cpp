/*
 * Turns check results into text. FormattedCheckLog renders the worker's structured log lines for
 * e-mails, and WriteHistoryLog appends one templated line per finished check to a history file.
 * WriteHistoryLog takes its settings from ChooseSettings. It writes time and monitor variables
 * into the worker's current options, substitutes them into the file-name and line templates, and
 * appends through AppendLine. AppendLine retries while other workers hold the file.
 */
#include "engine/unitCheckLogs.h"

#include "config/unitGlobalSettings.h"
#include "config/unitMonitorOptions.h"
#include "config/unitOptionsList.h"
#include "config/unitWardlark.h"
#include "engine/unitMonitorThread.h"
#include "support/unitDateRoutines.h"
#include "support/unitErrors.h"
#include "support/unitFileStream.h"
#include "support/unitSystem.h"
#include "support/unitTextRoutines.h"
#include "text/unitSubstitutions.h"

#include <cstdio>
#include <cstdlib>

namespace wardlark
{
namespace
{

std::string TwoDigits(int value)
{
    char buffer[16];
    // Pads to two digits: 7 becomes "07".
    std::snprintf(buffer, sizeof buffer, "%02d", value);
    return buffer;
}

// The history log settings in force for the worker's monitor.
struct THistorySettings
{
    bool enabled = false;
    std::string fileTemplate;
    std::string successTemplate;
    std::string failureTemplate;
    bool onlyRestores = false;
};

// Without "OverrideLogging" all monitor log options are ignored, including its file and template
// overrides. With it, enabling and only-restores come from the monitor, and each template or file
// name only when its own override flag is set.
THistorySettings ChooseSettings(const TOptionsList& general, const TOptionsList& global)
{
    THistorySettings settings;
    settings.fileTemplate = global.ReadString(gs::kLogFilename);
    settings.successTemplate = global.ReadString(gs::kSuccessLogTemplate);
    settings.failureTemplate = global.ReadString(gs::kFailureLogTemplate);
    if (!general.ReadBool(mo::kOverrideLogging))
    {
        settings.enabled = global.ReadBool(gs::kEnableLogging);
        settings.onlyRestores = global.ReadBool(gs::kLogOnlyRestores);
        return settings;
    }
    settings.enabled = general.ReadBool(mo::kEnableLogging);
    settings.onlyRestores = general.ReadBool(mo::kLogOnlyRestores);
    if (general.ReadBool(mo::kOverrideLogFilename))
        settings.fileTemplate = general.ReadString(mo::kLogFilename);
    if (general.ReadBool(mo::kOverrideSuccessTml))
        settings.successTemplate = general.ReadString(mo::kSuccessTml);
    if (general.ReadBool(mo::kOverrideFailureTml))
        settings.failureTemplate = general.ReadString(mo::kFailureTml);
    return settings;
}

void AppendLine(const std::string& path, const std::string& line)
{
    const std::string folder = ExtractFilePath(path);
    // Creates a missing folder, nested ones included, before the first attempt.
    if (!folder.empty() && !DirectoryExists(folder))
        ForceDirectories(folder);
    const std::string bytes = line + "\r\n";
    // Up to 20 attempts 25 ms apart, about half a second. Only EWardlarkError is retried; after
    // the last attempt the line is dropped without a message.
    for (int attempt = 0; attempt < kHistoryLogAttempts; ++attempt)
    {
        try
        {
            TFileStream file(path, TFileMode::Append);
            file.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
            return;
        }
        catch (const EWardlarkError&)
        {
            SleepMs(kHistoryLogDelayMs);
        }
    }
}

} // namespace

std::string FormattedCheckLog(const std::vector<std::string>& lines)
{
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i)
    {
        if (i > 0)
            text += "\r\n";
        // "kind|indent|time|message"; the message may hold "|" itself.
        const std::string& line = lines[i];
        const int indent = std::atoi(Field(line, 1, '|').c_str());
        if (indent > 0)
            text.append(static_cast<size_t>(indent), ' ');
        size_t start = 0;
        for (int separator = 0; separator < 3 && start != std::string::npos; ++separator)
        {
            start = line.find('|', start);
            if (start != std::string::npos)
                ++start;
        }
        // A line with fewer than three separators adds only its indent.
        if (start != std::string::npos)
            text.append(line, start, std::string::npos);
    }
    return Trim(text);
}

void WriteTemplateVariables(TOptionsList& options, const TWardlark& monitor)
{
    // Time is read once, so all the variables describe the same instant.
    const TDateTime now = Now();
    const TDateParts parts = DecodeDateTime(now);
    options.WriteString("DateTime", FormatDateTime("yyyy-mm-dd hh:nn:ss", now));
    options.WriteString("Date", FormatDateTime("yyyy-mm-dd", now));
    options.WriteString("Time", FormatDateTime("hh:nn:ss", now));
    options.WriteString("Year", std::to_string(parts.year));
    options.WriteString("Month", TwoDigits(parts.month));
    options.WriteString("Day", TwoDigits(parts.day));
    options.WriteString("Hour", TwoDigits(parts.hour));
    options.WriteString("Minute", TwoDigits(parts.minute));
    options.WriteString("Second", TwoDigits(parts.second));
    options.WriteString("DayOfYear", std::to_string(DayOfYear(now)));
    options.WriteString("WeekOfYear", std::to_string(WeekOfYear(now)));
    options.WriteString("MonitorName", monitor.DisplayName);
    options.WriteString("ResponseTime", std::to_string(monitor.ResponseTime));
    options.WriteString("Status", MonitorStatusText(monitor.Status));
    options.WriteString("MonitorType", MonitorTypeLogName(monitor.Type));
    options.WriteString("Verdict", monitor.Reason);
}

void WriteHistoryLog(TMonitorThread& worker)
{
    worker.FetchGlobalOptions();
    // The template variables are written into these options, so they stay in the worker's current
    // options after the call.
    TOptionsList& options = worker.CurrentOptions();
    const THistorySettings settings = ChooseSettings(options, worker.GlobalOptionsCopy());
    if (!settings.enabled)
        return;
    const TWardlark& monitor = worker.Monitor();
    WriteTemplateVariables(options, monitor);
    std::string path = SubstituteNames(settings.fileTemplate, options);
    std::string line;
    if (monitor.Status == msOK)
    {
        // With only-restores, a success is written only when AlertState is still negative. This
        // must run before RunAlertStep resets AlertState to 0.
        if (settings.onlyRestores && monitor.AlertState >= 0)
            return;
        line = SubstituteNames(settings.successTemplate, options);
    }
    else
        line = SubstituteNames(settings.failureTemplate, options);
    if (Trim(path).empty() || Trim(line).empty())
        return;
    // A name not starting with "/" is prefixed with the data folder.
    if (path.front() != '/')
        path = worker.DataFolder() + path;
    AppendLine(path, line);
}

} // namespace wardlark
