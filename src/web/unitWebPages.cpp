/*
 * Serves the report pages of the embedded web server: the index, one page per monitor, the style
 * sheet, icons and monitor charts. Each handler copies what it needs from the report data source
 * through caller_, which runs a lambda on the main thread and waits, then builds the page on the
 * connection thread; a refused call gives 503. ReadDateRange turns the query's period fields into
 * a clamped time range and writes the chosen values and selection lists back for the templates.
 * Monitor pages and charts hold webLock_ throughout, so one of them is built at a time.
 */
#include "web/unitWebPages.h"

#include "reports/unitDateSpec.h"
#include "reports/unitIndexMonitor.h"
#include "reports/unitReportPages.h"
#include "reports/unitStatistics.h"
#include "reports/unitTimeDiagram.h"
#include "server/unitHTTPRequest.h"
#include "server/unitSafeFilePath.h"
#include "support/unitMainThread.h"
#include "support/unitNumberText.h"
#include "support/unitStreams.h"
#include "support/unitSystem.h"
#include "support/unitTextRoutines.h"
#include "text/unitMasks.h"

#include <exception>
#include <functional>

namespace wardlark
{
namespace
{

// The earliest year a period may start in, and the first choice of every year list.
constexpr int kFirstYear = 2009;
// The icons kept in memory: a few MiB in all, none above 256 KiB (larger files are read for
// every request).
constexpr size_t kIconCacheBytes = size_t{4} << 20;
constexpr size_t kIconMaxBytes = size_t{256} << 10;

// The whole-number value of field `name`, or `fallback` when it is missing or no number.
int FieldNumber(const TOptionsList& fields, std::string_view name, int fallback)
{
    // Values outside plus or minus 1,000,000 count as no number, so the clamps below never see a
    // huge value.
    int64_t value = 0;
    if (!ValueAsInteger(fields.ReadString(name), value) || value < -1000000 || value > 1000000)
        return fallback;
    return static_cast<int>(value);
}

struct TDateFields
{
    int year, month, day, hour;
};

// Reads one end of the period, clamped as ReadDateRange describes; `valid` says whether it
// names a date and hour.
TDateFields ReadEnd(const TOptionsList& fields, const char* prefix, const TDateParts& fallback, int lastYear,
                    bool& valid)
{
    const std::string p(prefix);
    TDateFields end{};
    // Year, month and day are clamped in that order because the day's bound depends on the other
    // two: day 31 in month 2 of 2023 becomes 28.
    end.year = std::min(std::max(FieldNumber(fields, p + "year", fallback.year), kFirstYear), lastYear);
    end.month = std::min(std::max(FieldNumber(fields, p + "month", fallback.month), 1), 12);
    end.day = std::min(std::max(FieldNumber(fields, p + "day", fallback.day), 1), DaysInMonth(end.year, end.month));
    // The hour is only capped at 24, not raised to 0: 24 or a negative hour makes the end invalid,
    // and the caller then uses its default time.
    end.hour = std::min(FieldNumber(fields, p + "time", fallback.hour), 24);
    valid = end.hour >= 0 && end.hour < 24;
    return end;
}

TDateFields FieldsOf(TDateTime t)
{
    const TDateParts parts = DecodeDateTime(t);
    return {parts.year, parts.month, parts.day, parts.hour};
}

TDateTime TimeOf(const TDateFields& end)
{
    return EncodeDateTime(end.year, end.month, end.day, end.hour);
}

// The choices of one selection list for templates that list them: "<list>Opt_<n>" holds the
// label of choice n and "<list>Sel_<n>" is "selected" for the chosen one (choice 0 under the
// plain names, as the template engine reads index 0).
void AddChoices(TOptionsList& fields, const std::string& list, int first, int last, int chosen,
                const std::function<std::string(int)>& label)
{
    for (int n = first; n <= last; ++n)
    {
        // Choice 0 has no suffix; for the hour list, n 5 writes "<list>TimeOpt_5" as "05:00".
        const std::string suffix = n == 0 ? "" : "_" + std::to_string(n);
        fields.WriteString(list + "Opt" + suffix, label(n));
        fields.WriteString(list + "Sel" + suffix, n == chosen ? "selected" : "");
    }
}

void WriteBack(TOptionsList& fields, const char* prefix, const char* selection, const char* list,
               const TDateFields& end, int lastYear)
{
    const std::string p(prefix);
    const std::string s(selection);
    const std::string l(list);
    // The clamped values go back under the names they were read from, and each also sets a flag
    // such as "selfry2023" to "selected".
    const std::pair<const char*, int> parts[] = {
        {"year", end.year}, {"month", end.month}, {"day", end.day}, {"time", end.hour}};
    const char suffixes[] = {'y', 'm', 'd', 't'};
    for (size_t i = 0; i < 4; ++i)
    {
        const std::string number = std::to_string(parts[i].second);
        fields.WriteString(p + parts[i].first, number);
        fields.WriteString(s + suffixes[i] + number, "selected");
    }
    const auto number = [](int n) { return std::to_string(n); };
    AddChoices(fields, l + "Year", kFirstYear, lastYear, end.year, number);
    AddChoices(fields, l + "Month", 1, 12, end.month,
               [](int n) { return std::string(kShortMonthNames[static_cast<size_t>(n - 1)]); });
    // The day list always offers 1 to 31, whatever the month.
    AddChoices(fields, l + "Day", 1, 31, end.day, number);
    AddChoices(fields, l + "Time", 0, 23, end.hour, [](int n) { return ZeroPad(n, 2) + ":00"; });
}

// The text between `after` and the next "." in `url`.
std::string NameBetween(const std::string& url, size_t start)
{
    // From start 1, "/abc.htm?x" gives "abc"; with no dot the rest of the URL is taken.
    const size_t dot = url.find('.', start);
    return url.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
}

void SetBody(THTTPBackendInfo& info, const std::string& bytes)
{
    TMemoryStream& body = info.ResponseBody();
    body.Clear();
    body.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
}

} // namespace

TDateRange ReadDateRange(TOptionsList& fields, TDateTime now)
{
    // The default period starts yesterday at this time of day and ends one day later.
    const TDateTime yesterdayTime = now - 1.0;
    const TDateParts yesterday = DecodeDateTime(yesterdayTime);
    const TDateParts today = DecodeDateTime(now);
    const int lastYear = std::max(today.year, kFirstYear);

    bool fromValid = false;
    TDateFields from = ReadEnd(fields, "fr", yesterday, lastYear, fromValid);
    TDateRange range;
    // An invalid start is replaced by the default time, and its fields are recomputed so the
    // written-back choices match the range used.
    range.from = fromValid ? TimeOf(from) : yesterdayTime;
    if (!fromValid)
        from = FieldsOf(range.from);

    bool toValid = false;
    TDateFields to = ReadEnd(fields, "to", today, lastYear, toValid);
    range.to = toValid ? TimeOf(to) : range.from + 1.0;
    if (!toValid)
        to = FieldsOf(range.to);
    // An end before the start moves to one day after the start; only the date fields follow it,
    // while the written-back hour stays as read.
    if (range.to < range.from)
    {
        range.to = range.from + 1.0;
        const TDateFields moved = FieldsOf(range.to);
        to.year = moved.year;
        to.month = moved.month;
        to.day = moved.day;
    }
    WriteBack(fields, "fr", "selfr", "Fr", from, lastYear);
    WriteBack(fields, "to", "selto", "To", to, lastYear);
    fields.WriteString("FrDate", LocalDateTimeText(range.from));
    fields.WriteString("ToDate", LocalDateTimeText(range.to));
    return range;
}

TWebPages::TWebPages(IMainThreadDispatcher& dispatcher, IReportsDataSource& source, std::string sharedFolder,
                     std::string dataFolder)
    : caller_(dispatcher), source_(source), sharedFolder_(std::move(sharedFolder)), dataFolder_(std::move(dataFolder)),
      styleSheet_(sharedFolder_, dataFolder_), icons_(sharedFolder_ + "reports/images/", kIconCacheBytes, kIconMaxBytes)
{
}

void TWebPages::Cancel()
{
    caller_.Cancel();
}

void TWebPages::HandleWebRequest(THTTPBackendInfo& info)
{
    const std::string& url = info.URL;
    // Every handler starts from an empty body, and a 404 or 503 leaves it empty.
    info.ResponseBody().Clear();
    if (url == "/" || url == "/index.htm")
        ServeIndex(info);
    else if (MatchesMask(url, "/*.htm*"))
        ServeMonitorPage(info, NameBetween(url, 1));
    else if (url == "/default.css")
        ServeStyleSheet(info);
    else if (MatchesMask(url, "/images/*.png*") && url.find("..") == std::string::npos)
        ServeImage(info, NameBetween(url, 8));
    else
        info.StatusCode = 404;
}

void TWebPages::ServeIndex(THTTPBackendInfo& info)
{
    // The copies are this request's own: the page is built on this thread while others build
    // theirs, and the main thread only copies a few fields of each monitor.
    std::vector<TIndexMonitor> monitors;
    TFailureList failures;
    int failuresBefore = 0;
    TOptionsList options;
    if (!caller_.Call(
            [&]
            {
                source_.CopyIndexMonitors(monitors);
                failuresBefore = source_.CopyRecentFailures(failures, kIndexFailuresShown);
                source_.GetGlobalOptions(options);
            }))
    {
        info.StatusCode = 503;
        return;
    }
    TOptionsList fields;
    const TDateParts today = DecodeDateTime(Now());
    // The index always covers the 30 days up to today's midnight, whatever the query holds.
    const TDateTime midnight = EncodeDateTime(today.year, today.month, today.day);
    fields.WriteString("DateDesc", "&nbsp;for the last 30 days");
    fields.WriteString("FrDate", LocalDateTimeText(midnight - 30.0));
    fields.WriteString("ToDate", LocalDateTimeText(midnight));
    AddColourFields(fields);
    BuildIndexPage(info.ResponseBody(), monitors, failures, failuresBefore, fields,
                   MakeReportContext(sharedFolder_, dataFolder_, options), &summaries_);
    info.ResponseContentType = "text/html";
    info.StatusCode = 200;
}

void TWebPages::ServeMonitorPage(THTTPBackendInfo& info, const std::string& uin)
{
    // Held for the whole request, including the wait for the main thread.
    TMutexLock guard(webLock_);
    TWardlark monitor;
    TOptionsList options;
    bool found = false;
    // Upper-cased, so the URL's case does not matter for the lookup.
    const std::string name = UpperCase(uin);
    if (!caller_.Call(
            [&]
            {
                found = source_.CopyMonitor(name, monitor);
                source_.GetGlobalOptions(options);
            }))
    {
        info.StatusCode = 503;
        return;
    }
    if (!found)
    {
        info.StatusCode = 404;
        return;
    }
    TStatistics reader;
    reader.SetFolder(dataFolder_ + "stats/");
    TOptionsList fields;
    AddQueryFields(fields, info.URL);
    fields.WriteString("DynamicReport", "TRUE");
    // Also writes the period's choices into fields for the page template.
    const TDateRange range = ReadDateRange(fields, Now());
    try
    {
        // Only the part of the file that reaches back to the period is read.
        reader.SelectMonitorSince(monitor.Name, LocalUnixSeconds(range.from));
    }
    catch (const std::exception&)
    {
        // A statistics file that cannot be read answers as if the monitor had no page.
        info.StatusCode = 404;
        return;
    }
    reader.Summarize(LocalUnixSeconds(range.from), LocalUnixSeconds(range.to), -1, &fields);
    BuildMonitorPage(info.ResponseBody(), monitor, &reader, fields, "",
                     MakeReportContext(sharedFolder_, dataFolder_, options));
    info.ResponseContentType = "text/html";
    info.StatusCode = 200;
}

void TWebPages::ServeStyleSheet(THTTPBackendInfo& info)
{
    // When the sheet cannot be rendered the body stays empty and the reply is still 200.
    if (const std::shared_ptr<const std::string> text = styleSheet_.Get())
        SetBody(info, *text);
    info.ResponseContentType = "text/css";
    info.StatusCode = 200;
}

void TWebPages::ServeImage(THTTPBackendInfo& info, const std::string& name)
{
    info.ResponseContentType = "image/png";
    std::shared_ptr<const std::string> icon;
    std::string path;
    // Found gives the cached bytes, TooLarge a path to read from disk, Missing falls through to
    // charts.
    switch (icons_.Find(name + ".png", icon, path))
    {
    case TFileCache::TFind::Found:
        SetBody(info, *icon);
        info.StatusCode = 200;
        return;
    case TFileCache::TFind::TooLarge:
        try
        {
            info.ResponseBody().LoadFromFile(path, 1, 0);
            info.StatusCode = 200;
            return;
        }
        catch (const std::exception&)
        {
            // A failed load drops whatever was read, and the name is then tried as a chart.
            info.ResponseBody().Clear();
        }
        break;
    case TFileCache::TFind::Missing:
        break;
    }
    // Not an icon, or not readable as one: taken as a monitor's chart.
    TMutexLock guard(webLock_);
    // Only a monitor of the project has a chart: any other name is refused before anything is
    // read or drawn, so that no request can make the main thread draw for a made-up name.
    TWardlark monitor;
    bool found = false;
    if (!caller_.Call([&] { found = source_.CopyMonitor(UpperCase(name), monitor); }))
    {
        info.StatusCode = 503;
        return;
    }
    if (!found)
    {
        info.StatusCode = 404;
        return;
    }
    TOptionsList fields;
    AddQueryFields(fields, info.URL);
    fields.WriteString("DynamicReport", "TRUE");
    const TDateRange range = ReadDateRange(fields, Now());
    TStatistics reader;
    reader.SetFolder(dataFolder_ + "stats/");
    const uint32_t from = LocalUnixSeconds(range.from);
    const uint32_t to = LocalUnixSeconds(range.to);
    try
    {
        reader.SelectMonitorSince(name, from);
    }
    catch (const std::exception&)
    {
        info.StatusCode = 404;
        return;
    }
    std::string png;
    bool drawn = false;
    // The chart is drawn on the main thread, as every drawing of the program is.
    const bool called = caller_.Call(
        [&]
        {
            try
            {
                // Exceptions are caught inside the lambda so none escapes on the main thread;
                // drawn stays false instead.
                png = DrawMonitorChartPNG(reader, name, from, to);
                drawn = true;
            }
            catch (const std::exception&)
            {
            }
        });
    if (!called || !drawn)
    {
        // 503 when the main thread refused the call, 500 when drawing threw.
        info.StatusCode = called ? 500 : 503;
        return;
    }
    SetBody(info, png);
    info.StatusCode = 200;
}

} // namespace wardlark
