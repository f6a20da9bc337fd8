/*
 * Builds the HTML report pages from TML templates: the index page, a page for each monitor, the
 * style sheet, and the panel and failure popup from built-in templates. Each builder fills a
 * TOptionsList of fields from the caller's fields and the monitor data, HTML-escaping values and
 * redacting addresses on the way. The index page puts its monitor rows in a TFieldTable, because
 * it can have thousands of "Name_N" fields. Failures become keypoints and kPage* results, not
 * exceptions. Report colours are shared state read under coloursLock, so each page takes one
 * consistent snapshot.
 */
#include "reports/unitReportPages.h"

#include "config/unitFailure.h"
#include "config/unitGlobalSettings.h"
#include "config/unitMonitorOptions.h"
#include "config/unitOptionsList.h"
#include "config/unitWardlark.h"
#include "reports/unitDateSpec.h"
#include "reports/unitFieldTable.h"
#include "reports/unitIndexMonitor.h"
#include "reports/unitStatistics.h"
#include "reports/unitSummaryCache.h"
#include "support/unitErrors.h"
#include "support/unitFileStream.h"
#include "support/unitKeypoint.h"
#include "support/unitMutex.h"
#include "support/unitReplacingStream.h"
#include "support/unitResources.h"
#include "support/unitStreams.h"
#include "support/unitSystem.h"
#include "support/unitTextRoutines.h"
#include "text/unitAddressRedaction.h"
#include "text/unitOLInserter.h"
#include "text/unitTmlErrors.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <mutex>
#include <vector>

namespace wardlark
{

namespace
{

constexpr uint32_t kKeypointTemplateRead = 0x5A7D0106;
constexpr uint32_t kKeypointIndexMissing = 0x5A7D1105;
constexpr uint32_t kKeypointIndexRender = 0x5A7D1502;
constexpr uint32_t kKeypointIndexWrite = 0x5A7D1605;
constexpr uint32_t kKeypointPageMissing = 0x5A7D2105;
constexpr uint32_t kKeypointPageRender = 0x5A7D2502;
constexpr uint32_t kKeypointPageWrite = 0x5A7D2605;
constexpr uint32_t kKeypointStyleMissing = 0x5A7D3105;
constexpr uint32_t kKeypointStyleRender = 0x5A7D3502;
constexpr uint32_t kKeypointStyleWrite = 0x5A7D3605;
constexpr uint32_t kKeypointLogRead = 0x5A7D4106;
constexpr uint32_t kKeypointSummary = 0x5A7D4001;

// Ten attempts 100 ms apart for a template, and ten attempts 10 ms apart for a check log.
constexpr int kTemplateAttempts = 10;
constexpr int kTemplateDelayMs = 100;
constexpr int kLogAttempts = 10;
constexpr int kLogDelayMs = 10;
// Caps the spaces put before a log line, whatever indent the log line asks for.
constexpr int kMaxLogIndent = 64;
// A no-break space as its two UTF-8 bytes, written once for each level of indent.
constexpr std::string_view kNbsp = "\xC2\xA0";
constexpr std::string_view kPasswordMask = "********";

// Written by SetReportColours and read by CurrentReportColours, each under coloursLock.
TMutex coloursLock;
TReportColours colours GUARDED_BY(coloursLock);

// Kinds 0 .. 3 of both log forms.
constexpr std::array<uint32_t, 4> kPageLogColours = {0x3333CC, 0xCC3333, 0xCCCC33, 0x808080};
// The panel set is used only by TLogForm::Panel; the Page and Span forms, and the panel's colour
// fields, use kPageLogColours.
constexpr std::array<uint32_t, 4> kPanelLogColours = {0x000099, 0x990000, 0x999900, 0x4C4C4C};

bool IsPasswordOption(std::string_view name)
{
    // These options are never shown in clear: AddOptionFields puts the mask in their place.
    return SameText(name, mo::kPass) || SameText(name, mo::kProxyPass) || SameText(name, mo::kSMTPPass);
}

// Letters and digits only: a query name with "_" and a number could widen the item range of a
// template list (its "Name_N" fields) and make one request render millions of items.
bool IsQueryName(std::string_view name)
{
    // An empty name is rejected as well, so a "=value" pair adds nothing.
    if (name.empty())
        return false;
    return std::all_of(name.begin(), name.end(),
                       [](char c)
                       { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

// A UIN that can name a file in a folder: not empty, no path separator or NUL, not a dot name.
bool IsFileNameSafe(std::string_view uin)
{
    // Checked before a UIN becomes part of a log file path or a summary lookup.
    return !uin.empty() && uin != "." && uin != ".." && uin.find('/') == std::string_view::npos &&
           uin.find('\0') == std::string_view::npos;
}

// A whole decimal number of at most 9 digits with an optional "-"; false for anything else.
bool ParseSmallInt(std::string_view text, int& value)
{
    // Nine digits keep the value under 1000000000, so `result` cannot overflow an int. "-12" gives
    // -12, while "-", "+5", "" and "1234567890" all give false. `value` changes only on success.
    bool negative = false;
    if (!text.empty() && text.front() == '-')
    {
        negative = true;
        text.remove_prefix(1);
    }
    if (text.empty() || text.size() > 9)
        return false;
    int result = 0;
    for (const char c : text)
    {
        if (c < '0' || c > '9')
            return false;
        result = result * 10 + (c - '0');
    }
    value = negative ? -result : result;
    return true;
}

// Adds every line of an option-list text as a field of the same name.
void AddOptionFields(const std::string& optionsText, TOptionsList& fields)
{
    // The options go through a list of their own first, so the lines are split and named as
    // TOptionsList does. Each one is then written into `fields`, where a later line of the same
    // name replaces an earlier one.
    TOptionsList options;
    options.SetText(optionsText);
    for (int i = 0; i < options.Count(); ++i)
    {
        const std::string& line = options.Line(i);
        const std::string name = NameOf(line);
        // Skips lines with no name and lines that are only a name with no value part.
        if (name.empty() || line.size() == name.size())
            continue;
        const std::string value = DecodeOptionValue(ValueOf(line));
        if (IsPasswordOption(name))
            fields.WriteString(name, value.empty() ? std::string_view() : kPasswordMask);
        else
            fields.WriteString(name, HtmlEscape(RedactAddresses(value)));
    }
}

// The check log file of a monitor, or "" when it is missing, unreadable (keypoint -106) or the
// UIN names no file.
std::string ReadCheckLogFile(const std::string& dataFolder, const std::string& uin)
{
    if (dataFolder.empty() || !IsFileNameSafe(uin))
        return "";
    // The file name is the lower-cased UIN, in the data folder's "logs/" folder.
    const std::string path = dataFolder + "logs/" + LowerCase(uin) + ".log";
    if (!FileExists(path))
        return "";
    try
    {
        TFileStream file(path, TFileMode::ReadDenyWrite, kLogAttempts, kLogDelayMs);
        const int64_t size = file.Size();
        // ReadBuffer takes an int32 length, so a file over that size reads as "", as does an empty
        // one.
        if (size <= 0 || size > std::numeric_limits<int32_t>::max())
            return "";
        std::string text(static_cast<size_t>(size), '\0');
        file.ReadBuffer(text.data(), static_cast<int32_t>(size));
        return text;
    }
    catch (const std::exception&)
    {
        // A locked or failing read is not an error for the page: it records a keypoint, and the
        // caller falls back to the monitor's in-memory log.
        AddKeypoint(kKeypointLogRead, kKeypointReadError, 10);
        return "";
    }
}

std::string StatusIconOf(int status)
{
    switch (status)
    {
    case msOK:
        return "normal.png";
    case msConfigError:
        return "config.png";
    case msFailure:
        return "failed.png";
    case msInetFailure:
    case msInetFailureQuiet:
        return "internet.png";
    case msMaintenance:
        return "maintenance.png";
    default:
        return "unknown.png";
    }
}

std::string StatusTextOf(int32_t enabled, int32_t status)
{
    // Disabled comes before maintenance, and maintenance before the status text. A status with no
    // text reads as "Unknown".
    if (enabled == 0)
        return "Disabled";
    if (status == msMaintenance)
        return "Scheduled maintenance";
    const std::string text = MonitorStatusText(status);
    return text.empty() ? "Unknown" : text;
}

std::string StatusTextOf(const TWardlark& monitor)
{
    return StatusTextOf(monitor.Enabled, monitor.Status);
}

// Whether the option `name` of an option-list text is "TRUE", as TOptionsList::ReadBool reads
// it (the first line of that name counts), without building the list.
bool OptionIsTrue(std::string_view optionsText, std::string_view name)
{
    // Lines end at CR or LF, and the empty piece between CR and LF matches no real name. Names are
    // compared without case, but the decoded value must be exactly "TRUE". The first line with the
    // name decides, so with "X=TRUE" then "X=FALSE" the option is true. A bare "X" line ends the
    // search as false.
    size_t start = 0;
    while (start < optionsText.size())
    {
        size_t end = optionsText.find_first_of("\r\n", start);
        if (end == std::string_view::npos)
            end = optionsText.size();
        const std::string_view line = optionsText.substr(start, end - start);
        start = end + 1;
        const size_t equals = line.find('=');
        if (SameText(equals == std::string_view::npos ? line : line.substr(0, equals), name))
            return equals != std::string_view::npos && DecodeOptionValue(line.substr(equals + 1)) == "TRUE";
    }
    return false;
}

std::string GenerationDateText()
{
    const TDateTime now = Now();
    try
    {
        // The RFC 822 form is preferred; if it throws, the local "yyyy-mm-dd hh:nn:ss" text is
        // used instead.
        return RFC822Date(now);
    }
    catch (const std::exception&)
    {
        return LocalDateTimeText(now);
    }
}

// The local time of the next check of an enabled monitor, by the scheduler's rule.
std::string NextCheckText(const TIndexMonitor& monitor, const TReportContext& context)
{
    // A failed monitor waits the global recheck interval instead of its own when MakeReportContext
    // set one.
    int64_t interval = monitor.Interval;
    const bool failed =
        monitor.Status == msFailure || monitor.Status == msInetFailure || monitor.Status == msInetFailureQuiet;
    if (failed && context.FailureRecheckSeconds > 0)
        interval = int64_t{context.FailureRecheckSeconds} * 1000;
    int64_t remaining = 0;
    // A tick of 0 means no check yet, which leaves `remaining` at 0 and shows the current time.
    if (monitor.LastCheckTick != 0)
    {
        // Unsigned subtraction keeps `elapsed` right even when the tick counter wraps between the
        // check and now.
        const uint32_t elapsed = TickCount() - monitor.LastCheckTick;
        // An overdue monitor is checked at the next scheduler tick.
        remaining = std::max<int64_t>(0, interval - int64_t{elapsed});
    }
    // With an interval of 60000 ms and 45000 ms elapsed, `remaining` is 15000. That is divided by
    // the milliseconds in a day, so the page shows the time 15 seconds from now.
    return FormatDateTime("hh:nn:ss", Now() + static_cast<double>(remaining) / (kSecondsPerDay * 1000.0));
}

// Monitors in display order: by display name without regard to ASCII case, equal names kept in
// list order.
std::vector<const TIndexMonitor*> SortedMonitors(const std::vector<TIndexMonitor>& monitors)
{
    // Each key is lower-cased once, not in every comparison. The pointers refer into `monitors`,
    // which must not change while the result is in use.
    std::vector<std::pair<std::string, const TIndexMonitor*>> keyed;
    keyed.reserve(monitors.size());
    for (const TIndexMonitor& monitor : monitors)
        keyed.emplace_back(LowerCase(monitor.DisplayName), &monitor);
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<const TIndexMonitor*> sorted;
    sorted.reserve(keyed.size());
    for (const auto& entry : keyed)
        sorted.push_back(entry.second);
    return sorted;
}

// Both fields must parse as ParseLocalDateTimeText reads them, or the result is false with `from`
// and `to` left as they were. Both ends are converted from local time to Unix seconds.
bool ReadPeriod(const TOptionsList& fields, uint32_t& from, uint32_t& to)
{
    TDateTime fromDate = 0;
    TDateTime toDate = 0;
    if (!ParseLocalDateTimeText(fields.ReadString("FrDate"), fromDate) ||
        !ParseLocalDateTimeText(fields.ReadString("ToDate"), toDate))
        return false;
    from = LocalUnixSeconds(fromDate);
    to = LocalUnixSeconds(toDate);
    return true;
}

// The columns of the index rows, in the table the rows are written to.
struct TIndexColumns
{
    // Each name must match the field names the index template asks for ("Row_N", "StatusIcon_N"
    // and so on). The columns are created here, in this order, before any row is written.
    explicit TIndexColumns(TFieldTable& table)
        : Row(table.Column("Row")), MonitorURL(table.Column("MonitorURL")), EnabledIcon(table.Column("EnabledIcon")),
          StatusIcon(table.Column("StatusIcon")), StatusText(table.Column("StatusText")),
          Protocol(table.Column("Protocol")), MonitorName(table.Column("MonitorName")),
          AlertPopup(table.Column("AlertPopup")), AlertSound(table.Column("AlertSound")),
          AlertEmail(table.Column("AlertEmail")), Host(table.Column("Host")), Port(table.Column("Port")),
          Interval(table.Column("Interval")), Timeout(table.Column("Timeout")), LastCheck(table.Column("LastCheck")),
          NextCheck(table.Column("NextCheck"))
    {
    }
    const int Row, MonitorURL, EnabledIcon, StatusIcon, StatusText, Protocol, MonitorName, AlertPopup, AlertSound,
        AlertEmail, Host, Port, Interval, Timeout, LastCheck, NextCheck;
    // The summary fields' columns, in the order the summaries list them.
    std::vector<int> Summary;
};

// `row` starts at 1. A cell that is not written stays absent, so template tests on fields such as
// AlertPopup fail for that row.
void AddIndexRow(const TIndexMonitor& monitor, int row, bool havePeriod, uint32_t from, uint32_t to,
                 const TReportContext& context, TSummaryCache& summaries, const TSummaryCache::TFolder& statsFolder,
                 TIndexColumns& columns, TFieldTable& table)
{
    const auto put = [&](int column, std::string value) { table.Set(column, row, std::move(value)); };
    // Row 1 gives (0 % 2), which is "Even", and row 2 gives "Odd", the same as FRow in the failure
    // rows.
    put(columns.Row, (row - 1) % 2 == 0 ? "Even" : "Odd");
    put(columns.MonitorURL, HtmlEscape(LowerCase(monitor.Name)) + ".htm");
    const bool enabled = monitor.Enabled != 0;
    put(columns.EnabledIcon, enabled ? "checked.png" : "unchecked.png");
    put(columns.StatusIcon, enabled ? StatusIconOf(monitor.Status) : "disabled.png");
    put(columns.StatusText, StatusTextOf(monitor.Enabled, monitor.Status));
    put(columns.Protocol, MonitorTypeProtocol(monitor.Type));
    put(columns.MonitorName, HtmlEscape(monitor.DisplayName));
    // The sound flag is set only along with the popup flag.
    if (OptionIsTrue(monitor.GeneralOptions, mo::kShowPopup))
    {
        put(columns.AlertPopup, "TRUE");
        if (OptionIsTrue(monitor.GeneralOptions, mo::kPlaySound))
            put(columns.AlertSound, "TRUE");
    }
    if (OptionIsTrue(monitor.GeneralOptions, mo::kSendEmail))
        put(columns.AlertEmail, "TRUE");
    put(columns.Host, HtmlEscape(RedactAddresses(monitor.DisplayHost)));
    // "N/A" later becomes "&ndash;", because the index page is rendered with replaceNA.
    put(columns.Port, monitor.DisplayPort > 0 ? std::to_string(monitor.DisplayPort) : "N/A");
    // Integer division of milliseconds: 90500 shows as "90".
    put(columns.Interval, std::to_string(monitor.Interval / 1000));
    put(columns.Timeout, std::to_string(monitor.Timeout));
    put(columns.LastCheck, monitor.ResponseTime >= 0 ? std::to_string(monitor.ResponseTime) : "N/A");
    put(columns.NextCheck, enabled ? NextCheckText(monitor, context) : "N/A");
    // Without a period, or with a UIN that cannot name a file, the row has no summary cells.
    if (!havePeriod || !IsFileNameSafe(monitor.Name))
        return;
    const std::shared_ptr<const TSummaryCache::TFields> summary = summaries.Get(statsFolder, monitor.Name, from, to);
    for (size_t i = 0; i < summary->size(); ++i)
    {
        const auto& [name, value] = (*summary)[i];
        // The columns are cached by position in the summary and checked by name. If one monitor's
        // summary lists "A","B" and another's "A","C", then the second position is looked up again
        // for the second monitor and the cache points to column C.
        if (columns.Summary.size() <= i)
            columns.Summary.push_back(table.Column(name));
        else if (!SameText(table.Columns()[static_cast<size_t>(columns.Summary[i])].name, name))
            columns.Summary[i] = table.Column(name);
        put(columns.Summary[i], value);
    }
}

// `failures` are the last ones of a list in which `before` others precede them; each is
// numbered by its position in that list.
void AddFailureRows(const TFailureList& failures, int before, TOptionsList& fields)
{
    // Numbers run over the whole list, and only the last kIndexFailuresShown are written, no lower
    // than `before`. With before 95, 10 failures and a limit of 20, count is 105, and j starts at
    // max(95, 85) = 95, which writes rows 96 to 105 from failures 0 to 9.
    const int count = before + failures.Count();
    if (count == 0)
    {
        // NoFailures is set only when the whole list is empty, including the failures before
        // `failures`.
        fields.WriteString("NoFailures", "TRUE");
        return;
    }
    fields.WriteString("FailuresList", "TRUE");
    for (int j = std::max(before, count - kIndexFailuresShown); j < count; ++j)
    {
        const TFailure* failure = failures.Failure(j - before);
        if (failure == nullptr)
            continue;
        const std::string suffix = "_" + std::to_string(j + 1);
        // As with index rows, the first row (j 0) is "Even".
        fields.WriteString("FRow" + suffix, j % 2 == 0 ? "Even" : "Odd");
        fields.WriteString("FailureURL" + suffix, HtmlEscape(LowerCase(failure->MonitorUIN)) + ".htm");
        fields.WriteString("FailureIcon" + suffix, StatusIconOf(failure->Status));
        fields.WriteString("FailureTime" + suffix, LocalDateTimeText(failure->Time));
        fields.WriteString("FailureMonitor" + suffix, HtmlEscape(failure->MonitorName));
        fields.WriteString("FailureReason" + suffix, HtmlEscape(failure->Reason));
    }
}

// Renders and writes one page (from `fields` and, when given, the rows of `table`); the
// keypoints name the page kind.
// RenderInto for a page of rows whose "N/A"s become "&ndash;", written into a memory stream at
// its end as it is rendered: a page of thousands of rows is then neither copied whole nor
// searched whole again. A failed rendering takes back what it wrote, so that, as with other
// streams, nothing is written.
int RenderRowsInto(TMemoryStream& stream, std::string_view templateText, const TOptionsList& fields,
                   const TFieldTable& table, uint32_t renderKeypoint, uint32_t writeKeypoint)
{
    // `start` is where this page's text begins, so a failure can cut the stream back to what it
    // held before.
    const int64_t start = stream.Size();
    // The replacing stream writes into `stream` as text arrives. Finish writes out the end of a
    // match that is still pending, for example a final "N/".
    TReplacingStream replacing(stream, "N/A", "&ndash;");
    bool rendered = true;
    try
    {
        // Only ETmlError is caught here; any other exception leaves the rendered text behind and
        // passes to the caller.
        RenderTmlWithTableInto(replacing, templateText, fields, table);
    }
    catch (const ETmlError&)
    {
        rendered = false;
    }
    if (rendered && replacing.Finish())
        return kPageOk;
    stream.SetSize(start);
    stream.SetPosition(start);
    // If the render succeeded, a false from Finish means the write failed. If the render failed
    // but the wrapper reports a write failure, that failure is what the page reports.
    if (replacing.Failed() || rendered)
    {
        AddKeypoint(writeKeypoint, kPageWriteError, 10);
        return kPageWriteError;
    }
    AddKeypoint(renderKeypoint, kKeypointTemplateError, 10);
    return kPageTemplateError;
}

int RenderInto(TStream& stream, std::string_view templateText, const TOptionsList& fields, const TFieldTable* table,
               bool replaceNA, uint32_t renderKeypoint, uint32_t writeKeypoint)
{
    // The fast path needs a memory stream already at its end, a table and the N/A replacement; any
    // other case renders the whole text first.
    if (auto* memory = dynamic_cast<TMemoryStream*>(&stream);
        memory != nullptr && table != nullptr && replaceNA && memory->Position() == memory->Size())
        return RenderRowsInto(*memory, templateText, fields, *table, renderKeypoint, writeKeypoint);
    std::string text;
    try
    {
        // The template is rendered whole before anything is written, so a template error writes
        // nothing.
        text = table != nullptr ? RenderTmlWithTable(templateText, fields, *table) : RenderTml(templateText, fields);
    }
    catch (const ETmlError&)
    {
        AddKeypoint(renderKeypoint, kKeypointTemplateError, 10);
        return kPageTemplateError;
    }
    if (replaceNA)
        text = ReplaceAll(text, "N/A", "&ndash;");
    // Write takes an int32 length, so text longer than that fails as a write error and is not cut
    // short.
    if (text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()) ||
        stream.Write(text.data(), static_cast<int32_t>(text.size())) != static_cast<int32_t>(text.size()))
    {
        AddKeypoint(writeKeypoint, kPageWriteError, 10);
        return kPageWriteError;
    }
    return kPageOk;
}

} // namespace

void SetReportColours(const TReportColours& value)
{
    TMutexLock guard(coloursLock);
    colours = value;
}

TReportColours CurrentReportColours()
{
    TMutexLock guard(coloursLock);
    return colours;
}

std::string ColourText(uint32_t rgb)
{
    char text[8];
    // Only the low 24 bits count, as six upper-case hex digits: 0xABC gives "000ABC".
    std::snprintf(text, sizeof text, "%06X", rgb & 0xFFFFFFu);
    return text;
}

uint32_t ErrorHeaderColour(uint32_t rgb)
{
    // Builds a red of the border's lightness and saturation by converting to HSL and back with hue
    // 0. For 0x336699: r 0.2, g 0.4, b 0.6, so lightness is 0.4 and saturation is 0.4/0.8 = 0.5.
    // Chroma is 0.8*0.5 = 0.4, top 0.6 (0x99) and bottom 0.2 (0x33), which gives 0x993333.
    const double r = ((rgb >> 16) & 0xFF) / 255.0;
    const double g = ((rgb >> 8) & 0xFF) / 255.0;
    const double b = (rgb & 0xFF) / 255.0;
    const double high = std::max({r, g, b});
    const double low = std::min({r, g, b});
    const double lightness = (high + low) / 2;
    double saturation = 0;
    if (high > low)
        saturation = lightness > 0.5 ? (high - low) / (2 - high - low) : (high - low) / (high + low);
    // The floor of 0.3 keeps a grey border from giving a grey header: grey has saturation 0, and
    // this still makes it reddish.
    saturation = std::max(saturation, 0.3);
    // Hue 0: red is the largest channel, green and blue the smallest.
    const double chroma = (1 - std::fabs(2 * lightness - 1)) * saturation;
    const double top = lightness + chroma / 2;
    const double bottom = lightness - chroma / 2;
    const auto byte = [](double v) { return static_cast<uint32_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
    return (byte(top) << 16) | (byte(bottom) << 8) | byte(bottom);
}

std::string LocalDateTimeText(TDateTime t)
{
    // The same format ParseLocalDateTimeText reads, so a value written by this can be read back.
    return FormatDateTime("yyyy-mm-dd hh:nn:ss", t);
}

bool ParseLocalDateTimeText(std::string_view text, TDateTime& t)
{
    // Reads "yyyy-mm-dd" (as midnight) or "yyyy-mm-dd hh:nn:ss", with every digit required and no
    // other length allowed.
    if (text.size() != 10 && text.size() != 19)
        return false;
    const auto digits = [&](size_t from, size_t count, int& value)
    {
        value = 0;
        for (size_t i = from; i < from + count; ++i)
        {
            if (text[i] < '0' || text[i] > '9')
                return false;
            value = value * 10 + (text[i] - '0');
        }
        return true;
    };
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!digits(0, 4, year) || text[4] != '-' || !digits(5, 2, month) || text[7] != '-' || !digits(8, 2, day))
        return false;
    if (text.size() == 19 && (text[10] != ' ' || !digits(11, 2, hour) || text[13] != ':' || !digits(14, 2, minute) ||
                              text[16] != ':' || !digits(17, 2, second)))
        return false;
    // The day is checked against its month and year, so day 30 of month 2 is rejected and does not
    // roll into the next month. Seconds stop at 59.
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour > 23 || minute > 59 ||
        second > 59)
        return false;
    t = EncodeDateTime(year, month, day, hour, minute, second);
    return true;
}

TReportContext MakeReportContext(const std::string& sharedFolder, const std::string& dataFolder,
                                 const TOptionsList& globalOptions)
{
    TReportContext context;
    context.SharedFolder = WithTrailingDelimiter(sharedFolder);
    context.DataFolder = WithTrailingDelimiter(dataFolder);
    // Without the override, FailureRecheckSeconds keeps its default, and NextCheckText uses the
    // monitor's own interval.
    if (globalOptions.ReadBool(gs::kICFOverride))
        context.FailureRecheckSeconds = ICFIntervalSeconds(globalOptions);
    return context;
}

std::string ReportTemplatePath(const std::string& sharedFolder, std::string_view name)
{
    return WithTrailingDelimiter(sharedFolder) + "reports/" + std::string(name);
}

// "" stands for missing, so callers also treat an empty or oversized template as missing.
std::string ReadReportTemplate(const std::string& sharedFolder, std::string_view name)
{
    const std::string path = ReportTemplatePath(sharedFolder, name);
    // Retries cover a file that someone is replacing; a file that is not there stays missing.
    if (!FileExists(path))
        return "";
    try
    {
        TFileStream file(path, TFileMode::ReadDenyWrite, kTemplateAttempts, kTemplateDelayMs);
        const int64_t size = file.Size();
        if (size <= 0 || size > std::numeric_limits<int32_t>::max())
            return "";
        std::string text(static_cast<size_t>(size), '\0');
        file.ReadBuffer(text.data(), static_cast<int32_t>(size));
        return text;
    }
    catch (const std::exception&)
    {
        AddKeypoint(kKeypointTemplateRead, kKeypointReadError, 10);
        return "";
    }
}

// A line of the form "kind|indent|...|message" sets its colour from kind 0 to 3 and puts `indent`
// spaces before it; a line with fewer than three bars is shown whole. The colour carries on to
// later lines until a valid kind changes it. Only the Panel form adds `extraIndent`, and the total
// indent stops at 64. For example "1|2|x|Disk full" gives colour kinds[1], two spaces and then
// "Disk full".
std::string LogToHtml(std::string_view log, int extraIndent, TLogForm form)
{
    const std::array<uint32_t, 4>& kinds = form == TLogForm::Panel ? kPanelLogColours : kPageLogColours;
    const int added = form == TLogForm::Panel ? std::max(0, extraIndent) : 0;
    uint32_t colour = 0x000000;
    std::string html;
    size_t start = 0;
    while (start < log.size())
    {
        size_t end = log.find_first_of("\r\n", start);
        if (end == std::string_view::npos)
            end = log.size();
        const std::string_view line = log.substr(start, end - start);
        // CRLF counts as one break, and a lone CR or LF as one each. Empty lines are dropped and
        // do not add a "\r\n".
        start = end + (end < log.size() && log[end] == '\r' && end + 1 < log.size() && log[end + 1] == '\n' ? 2 : 1);
        if (line.empty())
            continue;
        std::string_view message = line;
        int indent = 0;
        const size_t bar1 = line.find('|');
        const size_t bar2 = bar1 == std::string_view::npos ? bar1 : line.find('|', bar1 + 1);
        const size_t bar3 = bar2 == std::string_view::npos ? bar2 : line.find('|', bar2 + 1);
        if (bar3 != std::string_view::npos)
        {
            int kind = -1;
            if (ParseSmallInt(line.substr(0, bar1), kind) && kind >= 0 && kind <= 3)
                colour = kinds[static_cast<size_t>(kind)];
            // A bad or negative indent becomes 0 and does not drop the line.
            if (!ParseSmallInt(line.substr(bar1 + 1, bar2 - bar1 - 1), indent) || indent < 0)
                indent = 0;
            message = line.substr(bar3 + 1);
        }
        indent = std::min(indent + added, kMaxLogIndent);
        if (!html.empty())
            html += "\r\n";
        const bool span = form == TLogForm::Span;
        // Only the Span form uses a styled span; the Page and Panel forms use a font tag.
        html +=
            span ? "<span style=\"color:#" + ColourText(colour) + "\">" : "<font color=#" + ColourText(colour) + ">";
        for (int i = 0; i < indent; ++i)
            html += kNbsp;
        html += HtmlEscape(RedactAddresses(message));
        html += span ? "</span><br>" : "</font><br>";
    }
    return html;
}

void AddColourFields(TOptionsList& fields)
{
    // The snapshot is taken once under the lock, so all six fields come from the same colour set.
    AddColourFields(fields, CurrentReportColours());
}

void AddColourFields(TOptionsList& fields, const TReportColours& current)
{
    fields.WriteString("BorderColor", ColourText(current.Border));
    fields.WriteString("ContentBgColor", ColourText(current.ContentBg));
    fields.WriteString("ContentTextColor", ColourText(current.ContentText));
    fields.WriteString("HeaderTextColor", ColourText(current.HeaderText));
    fields.WriteString("EvenLineColor", ColourText(current.EvenLine));
    fields.WriteString("OddLineColor", ColourText(current.OddLine));
}

void AddPanelColourFields(TOptionsList& fields)
{
    const TReportColours current = CurrentReportColours();
    fields.WriteString("BorderColor", ColourText(current.Border));
    fields.WriteString("ContentBgColor", ColourText(current.ContentBg));
    fields.WriteString("HeaderTextColor", ColourText(current.HeaderText));
    fields.WriteString("ContentTextColor", ColourText(current.ContentText));
    // The error header is derived from the border colour. The log colour fields come from the page
    // set, not the panel set.
    fields.WriteString("ErrorHeaderColor", ColourText(ErrorHeaderColour(current.Border)));
    fields.WriteString("InfoColor", ColourText(kPageLogColours[0]));
    fields.WriteString("WarningColor", ColourText(kPageLogColours[2]));
    fields.WriteString("ErrorColor", ColourText(kPageLogColours[1]));
    fields.WriteString("DebugColor", ColourText(kPageLogColours[3]));
}

void AddMonitorFields(const TWardlark& monitor, TOptionsList& fields, bool monitorPage, const std::string& dataFolder)
{
    // A flag field is written empty for every type first, which removes any such flags already in
    // `fields`, so only the monitor's own type can be "TRUE".
    for (int type = 0; type < kMonitorTypeCount; ++type)
        fields.WriteString(MonitorTypeSummaryFlag(type), "");
    const bool known = monitor.Type >= 0 && monitor.Type < kMonitorTypeCount;
    // For a type out of range there are no option fields and no type flag, but the general fields
    // below are still written.
    if (known)
    {
        // General options are written after type options, so a general option replaces a type
        // option of the same name. The fields written below replace both.
        AddOptionFields(monitor.TypeOptions[static_cast<size_t>(monitor.Type)], fields);
        AddOptionFields(monitor.GeneralOptions, fields);
        fields.WriteString(MonitorTypeSummaryFlag(monitor.Type), "TRUE");
    }
    fields.WriteString("Protocol", MonitorTypeProtocol(monitor.Type));
    fields.WriteString("Name", HtmlEscape(monitor.DisplayName));
    fields.WriteString("Desc", HtmlEscape(monitor.Description));
    if (monitorPage)
        fields.WriteString("MonitorUIN", HtmlEscape(LowerCase(monitor.Name)));
    fields.WriteString("Interval", std::to_string(monitor.Interval / 1000));
    fields.WriteString("Timeout", std::to_string(monitor.Timeout));
    fields.WriteString("MonitorDisabled", monitor.Enabled == 0 ? "TRUE" : "");
    fields.WriteString("URI", HtmlEscape(RedactAddresses(monitor.DisplayAddress)));
    fields.WriteString("Host", HtmlEscape(RedactAddresses(monitor.DisplayHost)));
    fields.WriteString("Verdict", HtmlEscape(RedactAddresses(monitor.Reason)));
    fields.WriteString("StatusIcon", monitor.Enabled != 0 ? StatusIconOf(monitor.Status) : "disabled.png");
    fields.WriteString("StatusText", StatusTextOf(monitor));
    // Only monitor pages read the log file; other pages, and monitor pages whose file is missing
    // or blank, use the in-memory log.
    std::string log = monitorPage ? ReadCheckLogFile(dataFolder, monitor.Name) : std::string();
    if (Trim(log).empty())
        log = monitor.LastCheckLog;
    fields.WriteString("LastCheckLog", Trim(LogToHtml(log, 0, TLogForm::Page)));
    fields.WriteString("CheckLog", Trim(LogToHtml(log, 0, TLogForm::Span)));
    fields.WriteString("MainBlock", "TRUE");
}

std::string RenderMonitorPanel(const TWardlark* monitor)
{
    TOptionsList fields;
    AddPanelColourFields(fields);
    // A panel with no monitor gets only the colours and the NoWardlark flag.
    if (monitor == nullptr)
        fields.WriteString("NoWardlark", "TRUE");
    else
        AddMonitorFields(*monitor, fields);
    return RenderTml(ResourceString("STR_WARDLARK_INFO_TML"), fields);
}

std::string RenderFailurePopup(const TWardlark& monitor)
{
    TOptionsList fields;
    AddPanelColourFields(fields);
    AddMonitorFields(monitor, fields);
    return RenderTml(ResourceString("STR_WARDLARK_FAIL_TML"), fields);
}

int BuildIndexPage(TStream& stream, const TWardlarkList& monitors, const TFailureList& failures,
                   const TOptionsList& fields, const TReportContext& context)
{
    // Null monitors are skipped. This form has no summary cache and no failures before the list.
    std::vector<TIndexMonitor> copies;
    copies.reserve(static_cast<size_t>(monitors.Count()));
    for (int i = 0; i < monitors.Count(); ++i)
        if (const TWardlark* monitor = monitors.Monitor(i))
            copies.push_back(IndexMonitorOf(*monitor));
    return BuildIndexPage(stream, copies, failures, 0, fields, context, nullptr);
}

int BuildIndexPage(TStream& stream, const std::vector<TIndexMonitor>& monitors, const TFailureList& failures,
                   int failuresBefore, const TOptionsList& fields, const TReportContext& context,
                   TSummaryCache* summaries)
{
    const std::string templateText = ReadReportTemplate(context.SharedFolder, kIndexTemplate);
    if (templateText.empty())
    {
        AddKeypoint(kKeypointIndexMissing, kPageTemplateMissing, 10);
        return kPageTemplateMissing;
    }
    // A copy, so the caller's fields are not changed.
    TOptionsList page(fields);
    page.WriteString("GenerationDate", GenerationDateText());
    uint32_t from = 0;
    uint32_t to = 0;
    const bool havePeriod = ReadPeriod(page, from, to);
    // With no period, or with `to` not after `from`, the duration shown is 0.
    page.WriteString("Period", StatDurationText(havePeriod && to > from ? to - from : 0, 0));
    const std::vector<const TIndexMonitor*> sorted = SortedMonitors(monitors);
    if (!sorted.empty())
    {
        page.WriteString("SummaryList", "TRUE");
        page.WriteString("MonitorsList", "TRUE");
    }
    else
        page.WriteString("NoMonitors", "TRUE");
    // Without a cache of the caller's, every summary is read afresh.
    TSummaryCache ownSummaries;
    // Without a caller's cache, ownSummaries lives only for this page, so nothing is kept between
    // pages.
    TSummaryCache& summaryCache = summaries != nullptr ? *summaries : ownSummaries;
    TFieldTable rows;
    // Space is made for every row in each column, including summary columns added later.
    rows.Reserve(static_cast<int>(sorted.size()));
    TIndexColumns columns(rows);
    const TSummaryCache::TFolder statsFolder(summaryCache, context.DataFolder + "stats/");
    for (size_t i = 0; i < sorted.size(); ++i)
    {
        // A row that throws keeps the cells written before the throw, and the remaining rows still
        // run.
        try
        {
            AddIndexRow(*sorted[i], static_cast<int>(i) + 1, havePeriod, from, to, context, summaryCache, statsFolder,
                        columns, rows);
        }
        catch (const std::exception&)
        {
            // A row that cannot be summarised still lists the monitor.
            AddKeypoint(kKeypointSummary, kKeypointException, 10);
        }
    }
    AddFailureRows(failures, failuresBefore, page);
    // The failure fields stay in `page` and only the monitor rows are in `rows`; the "N/A"
    // replacement covers the whole page.
    return RenderInto(stream, templateText, page, &rows, true, kKeypointIndexRender, kKeypointIndexWrite);
}

int BuildMonitorPage(TStream& stream, const TWardlark& monitor, TStatistics* reader, const TOptionsList& fields,
                     std::string_view templateText, const TReportContext& context)
{
    std::string text(templateText);
    // A template from the caller is used as given; otherwise it is read from the shared folder.
    if (text.empty())
        text = ReadReportTemplate(context.SharedFolder, kPageTemplate);
    if (text.empty())
    {
        AddKeypoint(kKeypointPageMissing, kPageTemplateMissing, 10);
        return kPageTemplateMissing;
    }
    TOptionsList page(fields);
    AddMonitorFields(monitor, page, true, context.DataFolder);
    // Summaries are added only to static pages, and only when a statistics reader is given.
    if (!page.ReadBool("DynamicReport"))
    {
        page.WriteString("StaticReport", "TRUE");
        if (reader != nullptr)
        {
            try
            {
                uint32_t from = 0;
                uint32_t to = 0;
                // For a scheduled report the period comes from FrDate and ToDate; if those do not
                // parse, `from` and `to` stay 0.
                if (page.ReadString("ReportType") == "Scheduled")
                    ReadPeriod(page, from, to);
                else
                {
                    const TDateTime now = Now();
                    // Otherwise the summary covers the last day: TDateTime counts in days, so now
                    // - 1 is the same time one day earlier.
                    from = LocalUnixSeconds(now - 1);
                    to = LocalUnixSeconds(now);
                }
                reader->Summarize(from, to, -1, &page);
            }
            catch (const std::exception&)
            {
                AddKeypoint(kKeypointSummary, kKeypointException, 10);
            }
        }
    }
    // The generation date and colours are written last, so they replace any fields of the same
    // names from the caller or the monitor.
    page.WriteString("GenerationDate", GenerationDateText());
    AddColourFields(page);
    return RenderInto(stream, text, page, nullptr, false, kKeypointPageRender, kKeypointPageWrite);
}

int BuildStyleSheet(TStream& stream, const TOptionsList& fields, const TReportContext& context)
{
    const std::string templateText = ReadReportTemplate(context.SharedFolder, kStyleTemplate);
    if (templateText.empty())
    {
        AddKeypoint(kKeypointStyleMissing, kPageTemplateMissing, 10);
        return kPageTemplateMissing;
    }
    // The style sheet is rendered from the caller's fields alone, with no table and no N/A
    // replacement.
    return RenderInto(stream, templateText, fields, nullptr, false, kKeypointStyleRender, kKeypointStyleWrite);
}

void AddQueryFields(TOptionsList& fields, std::string_view url)
{
    // Without a "?" there is no query, and `fields` is left as it is.
    const size_t question = url.find('?');
    if (question == std::string_view::npos)
        return;
    std::string_view query = url.substr(question + 1);
    while (!query.empty())
    {
        const size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        // The last pair has no "&", so the rest of the query becomes empty and the loop ends.
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        const size_t equals = pair.find('=');
        if (equals == std::string_view::npos)
            continue;
        const std::string_view name = pair.substr(0, equals);
        // A query can only add fields, never replace one. Values are HTML-escaped but not
        // percent-decoded: "?Sort=Name&x_1=5" adds Sort="Name", and x_1 is rejected.
        if (IsQueryName(name) && !fields.HasName(name))
            fields.WriteString(name, HtmlEscape(pair.substr(equals + 1)));
    }
}

} // namespace wardlark
