#pragma once

#include "support/unitDateRoutines.h"
#include "support/unitTextRoutines.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wardlark
{

class TFailureList;
class TOptionsList;
class TStatistics;
class TStream;
class TSummaryCache;
struct TIndexMonitor;
class TWardlark;
class TWardlarkList;

// The report pages: the index of all monitors, the page of one monitor and the style sheet,
// each rendered from a template file of the shared folder's "reports/" into a stream; the field
// set that describes one monitor (for the pages, the information panel and the failure
// pop-up); the coloured HTML form of check logs; and the period fields of the dynamic pages.
//
// Builders publish their values in a field list (an option list the template engine reads by
// name): a list of N items as "Name_1" ... "Name_N", a flag as "TRUE".
//
// Every text that comes from a monitor or from a monitored server (names, descriptions,
// reasons, option values, check logs, query values) is HTML-escaped before it becomes a field,
// so that it can never add markup to a page. Password options are published as a mask.
//
// Thread safety: every function here may run on any thread, several at once (the static
// reports thread and the web server's connection threads build pages concurrently). They keep
// no state of their own apart from the report colours, which sit behind a lock. The lists and
// monitors passed in must not change during a call; a TStatistics reader belongs to the
// calling thread.

// Result codes of the page builders. Every non-zero result is also recorded as a keypoint.
inline constexpr int kPageOk = 0;
inline constexpr int kPageTemplateMissing = -105;
inline constexpr int kPageTemplateError = -502;
inline constexpr int kPageWriteError = -605;

// Template files of the shared folder's "reports/".
inline constexpr const char* kIndexTemplate = "index.htm.tml";
inline constexpr const char* kPageTemplate = "page.htm.tml";
inline constexpr const char* kStyleTemplate = "default.css.tml";
inline constexpr const char* kSummaryTemplate = "summary.htm.tml";

// The desktop interface's current colours, 0xRRGGBB each. A front end with skins sets them
// whenever the skin changes; the defaults suit a light theme.
struct TReportColours
{
    uint32_t Border = 0xC5D3E8;
    uint32_t ContentBg = 0xFFFFFF;
    uint32_t ContentText = 0x222222;
    uint32_t HeaderText = 0x1F3A64;
    uint32_t EvenLine = 0xFFFFFF;
    uint32_t OddLine = 0xF1F5FB;

    bool operator==(const TReportColours&) const = default;
};

// Replaces / returns the process-wide colours. Safe from any thread.
void SetReportColours(const TReportColours& colours);
TReportColours CurrentReportColours();

// Six upper-case hexadecimal digits RRGGBB of the low 24 bits of `rgb`.
std::string ColourText(uint32_t rgb);
// `rgb` turned to hue 0 (red) with at least 30 % saturation, its lightness kept: the colour
// of error headers derived from the border colour.
uint32_t ErrorHeaderColour(uint32_t rgb);

// A local date-time as the program's date-time text "yyyy-mm-dd hh:nn:ss", and back. Parsing
// accepts exactly that form (or the date alone) and fails for anything else, including dates
// that do not exist.
std::string LocalDateTimeText(TDateTime t);
bool ParseLocalDateTimeText(std::string_view text, TDateTime& t);

// Where the builders find their files, and the scheduler rule the index needs.
struct TReportContext
{
    std::string SharedFolder; // with "/"; templates in "reports/", icons in "reports/images/"
    std::string DataFolder;   // with "/"; statistics in "stats/", check logs in "logs/"
    // The recheck interval of failed monitors in seconds when "ICFOverride" is on, else 0.
    int FailureRecheckSeconds = 0;
};

// The context for the two folders and the global options ("ICFOverride", "ICFInterval").
TReportContext MakeReportContext(const std::string& sharedFolder, const std::string& dataFolder,
                                 const TOptionsList& globalOptions);

// The path of the template `name`: `sharedFolder` + "reports/" + `name`.
std::string ReportTemplatePath(const std::string& sharedFolder, std::string_view name);
// The text of the template `name` in `sharedFolder` + "reports/", read with up to 10 attempts
// 100 ms apart. Empty when the file is missing, empty or unreadable (a read error records
// keypoint -106).
std::string ReadReportTemplate(const std::string& sharedFolder, std::string_view name);

// The two renderings of a check log.
enum class TLogForm
{
    Page,  // report pages, information panel, failure pop-up: 3333CC, CC3333, CCCC33, 808080
    Panel, // the main window's log views: 000099, 990000, 999900, 4C4C4C; extra indent added
    Span,  // as Page, but each line as <span style="color:#RRGGBB">...</span><br>, valid HTML5
};

// The check log `log` ("kind|indent|time|message" lines) as coloured HTML: every non-empty
// line becomes "<font color=#RRGGBB>" + indent non-breaking spaces + the HTML-escaped message +
// "</font><br>", the lines joined by CR LF. The colour is that of the line's kind (0
// information, 1 error, 2 warning, 3 debug); a line of any other kind keeps the colour of the
// line before it (black for the first). A line with fewer than four fields is shown whole as
// its message. Indents are capped at 64 characters.
std::string LogToHtml(std::string_view log, int extraIndent, TLogForm form);

// Adds "BorderColor", "ContentBgColor", "ContentTextColor", "HeaderTextColor",
// "EvenLineColor" and "OddLineColor" from the current report colours, or from `colours`.
void AddColourFields(TOptionsList& fields);
void AddColourFields(TOptionsList& fields, const TReportColours& colours);
// The fields the information panel and the failure pop-up add: "BorderColor",
// "ContentBgColor", "HeaderTextColor", "ContentTextColor", "ErrorHeaderColor" and the page-form
// log colours "InfoColor", "WarningColor", "ErrorColor", "DebugColor".
void AddPanelColourFields(TOptionsList& fields);

// Adds the monitor information fields: every option of the monitor's own type and of its
// general options under its own name (escaped; "Pass", "ProxyPass" and "SMTPPass" as
// "********" when set), the type's summary flag ("PingSummary" ... "AgentSummary"),
// "Protocol", "Name", "Desc", "Interval" (seconds), "Timeout" (ms), "MonitorDisabled", "URI",
// "Host", "Verdict", "LastCheckLog" (page-form HTML, only when there is a log) and "MainBlock",
// and for the report pages "StatusIcon", "StatusText" (as the index rows have them) and
// "CheckLog" (the log in the span form).
// A field of the same name already in `fields` is replaced; flags that do not apply are
// removed. With `monitorPage` set, "MonitorUIN" (lower case) is added too and the log comes
// from the check log file `dataFolder` + "logs/" + lower-case UIN + ".log" (10 attempts 10 ms
// apart; a read error records keypoint -106), or from the monitor's last check log when that
// file gives no text. An unknown monitor type gives "Protocol" "Unknown" and no options.
void AddMonitorFields(const TWardlark& monitor, TOptionsList& fields, bool monitorPage = false,
                      const std::string& dataFolder = "");

// The information panel (built-in template "STR_WARDLARK_INFO_TML") of `monitor`, or the
// "no monitor selected" panel for nullptr, and the failure pop-up body
// ("STR_WARDLARK_FAIL_TML") of `monitor`. Throws ETmlError when a built-in template does not
// render.
std::string RenderMonitorPanel(const TWardlark* monitor);
std::string RenderFailurePopup(const TWardlark& monitor);

// Renders the index page ("index.htm.tml") into `stream`. The builder works on its own copy of
// `fields`, which should hold "FrDate" and "ToDate" (local date-time texts: the statistics
// period) and whatever the template shows besides. It adds "GenerationDate", "Period",
// "SummaryList" and "MonitorsList" (when there are monitors; "NoMonitors" when there are
// none) and one row per monitor, sorted by display name (ASCII case ignored, duplicates kept):
// "Row", "MonitorURL", "EnabledIcon", "StatusIcon", "StatusText" ("OK", "Failure",
// "Disabled", ...), "Protocol", "MonitorName", "AlertPopup", "AlertSound", "AlertEmail",
// "Host", "Port", "Interval", "Timeout", "LastCheck", "NextCheck" and the statistics fields
// of the period (each monitor's file read by a reader of its own), all suffixed "_" + row
// (1 ...). Then the last 50 failures of `failures`, oldest first, numbered by their position
// in the list + 1: "FailuresList" ("NoFailures" when there are none), "FRow", "FailureURL",
// "FailureIcon", "FailureTime", "FailureMonitor" and "FailureReason". Every "N/A" of the
// rendered text becomes "&ndash;". Returns kPageOk, kPageTemplateMissing, kPageTemplateError
// or kPageWriteError (a short write; nothing is written after a failed rendering).
int BuildIndexPage(TStream& stream, const TWardlarkList& monitors, const TFailureList& failures,
                   const TOptionsList& fields, const TReportContext& context);
// The same from the index page's copies of the monitors and the last failures of the list
// (at least kIndexFailuresShown of them when there are as many), of which `failuresBefore`
// were left out before the first one. With `summaries` the statistics summaries are taken from
// (and kept in) that cache; without, every file is read.
inline constexpr int kIndexFailuresShown = 50;
int BuildIndexPage(TStream& stream, const std::vector<TIndexMonitor>& monitors, const TFailureList& failures,
                   int failuresBefore, const TOptionsList& fields, const TReportContext& context,
                   TSummaryCache* summaries);

// Renders the page of `monitor` into `stream` from `templateText`, or from "page.htm.tml"
// when `templateText` is empty. The builder works on a copy of `fields` to which it adds the
// monitor information fields (monitor-page form, replacing fields of the same names); unless
// "DynamicReport" is "TRUE" it adds "StaticReport" and, with a `reader` that has the monitor
// selected, summarises into the copy the last 24 hours, or "FrDate" ... "ToDate" when
// "ReportType" is "Scheduled" (this also becomes the reader's stored period, which the chart
// then shows); then "GenerationDate" and the colour fields. Returns as BuildIndexPage; "N/A"
// is left as it is.
int BuildMonitorPage(TStream& stream, const TWardlark& monitor, TStatistics* reader, const TOptionsList& fields,
                     std::string_view templateText, const TReportContext& context);

// Renders "default.css.tml" with `fields` into `stream`; results as BuildIndexPage.
int BuildStyleSheet(TStream& stream, const TOptionsList& fields, const TReportContext& context);

// Adds the pairs of the query of `url` (the text after the first "?", pairs separated by "&")
// as fields: a pair "name=value" whose name is made of ASCII letters and digits becomes the
// field `name` with the HTML-escaped value as written (no URL decoding); the first pair of a
// name wins; other pairs are ignored (names with "_" could add items to the lists a template
// iterates).
void AddQueryFields(TOptionsList& fields, std::string_view url);

} // namespace wardlark
