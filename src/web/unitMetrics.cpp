/*
 * Collects check figures and renders them as Prometheus text. TCheckMetrics keeps per-UIN counters
 * in a dense vector with a hash index, plus one duration histogram; CopyCounters copies the vector
 * as it stands. TMetricsPage::Serve has the main thread fill a TMetricsSnapshot, then on the
 * connection thread JoinCounters folds the copied counters into the monitor samples and
 * RenderMetrics writes every family into one string, which becomes the response body. Each
 * monitor's label text is escaped once and reused by every per-monitor family.
 */
#include "web/unitMetrics.h"

#include <charconv>

#include "config/unitWardlark.h"
#include "server/unitHTTPRequest.h"

namespace wardlark
{

namespace
{

// The UTF-8 encoding of U+FFFD, appended once for each byte that AppendLabelValue cannot accept.
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// The bounds of kCheckDurationBucketsMs as the "le" label writes them.
constexpr std::array<std::string_view, kCheckDurationBucketsMs.size()> kBucketLabels = {
    "0.005", "0.01", "0.025", "0.05", "0.1", "0.25", "0.5", "1", "2.5", "5", "10", "30", "60"};

// std::to_chars writes the decimal form; 24 chars hold any 64-bit integer with its sign, so the
// conversion has room and result.ptr marks where the digits end.
template <class T>
void AppendInteger(std::string& out, T value)
{
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof(digits), value);
    out.append(digits, static_cast<std::size_t>(result.ptr - digits));
}

// Milliseconds as seconds with up to three decimals, without a floating-point detour.
void AppendMillisAsSeconds(std::string& out, int64_t milliseconds)
{
    // The sign goes first and the magnitude is formatted, so -1500 gives "-1.5".
    if (milliseconds < 0)
    {
        out += '-';
        milliseconds = -milliseconds;
    }
    AppendInteger(out, milliseconds / 1000);
    // Trace: 1250 ms writes "1", fraction 250 gives ".250" and the trailing zero is dropped to
    // ".25"; 1005 gives "1.005"; 3000 stops at "3" with no point.
    int fraction = static_cast<int>(milliseconds % 1000);
    if (fraction == 0)
    {
        return;
    }
    char decimals[4] = {'.', static_cast<char>('0' + fraction / 100), static_cast<char>('0' + fraction / 10 % 10),
                        static_cast<char>('0' + fraction % 10)};
    std::size_t length = 4;
    // The loop never reaches the '.': fraction is non-zero here, so at least one of the three
    // digits is not '0'.
    while (decimals[length - 1] == '0')
    {
        --length;
    }
    out.append(decimals, length);
}

// Length of the valid UTF-8 sequence at the start of `text`; 0 when it is not one.
std::size_t Utf8SequenceLength(std::string_view text)
{
    // Reads text[0] unchecked, so `text` must not be empty; AppendLabelValue calls it only inside
    // its non-empty loop.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    uint32_t minimum = 0;
    uint32_t code = 0;
    if (lead < 0x80)
    {
        return 1;
    }
    // Lead bytes 0xC0 and 0xC1 could only start overlong two-byte forms and 0xF5 and above only
    // code points past U+10FFFF, so they fall to the else branch and give 0.
    if (lead >= 0xC2 && lead <= 0xDF)
    {
        length = 2;
        code = lead & 0x1Fu;
        minimum = 0x80;
    }
    else if (lead >= 0xE0 && lead <= 0xEF)
    {
        length = 3;
        code = lead & 0x0Fu;
        minimum = 0x800;
    }
    else if (lead >= 0xF0 && lead <= 0xF4)
    {
        length = 4;
        code = lead & 0x07u;
        minimum = 0x10000;
    }
    else
    {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid; the caller then replaces only its lead
    // byte and tries the next one.
    if (text.size() < length)
    {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i)
    {
        if ((byte(i) & 0xC0u) != 0x80u)
        {
            return 0;
        }
        // Each continuation byte adds its low 6 bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC,
        // which passes the 0x800 minimum.
        code = (code << 6) | (byte(i) & 0x3Fu);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are not valid UTF-8.
    if (code < minimum || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
    {
        return 0;
    }
    return length;
}

// Name, Prometheus type and help text of one metric family; AppendFamilyHead writes its HELP and
// TYPE lines ahead of the samples.
struct TFamily
{
    std::string_view name;
    std::string_view type;
    std::string_view help;
};

void AppendFamilyHead(std::string& out, const TFamily& family)
{
    out += "# HELP ";
    out += family.name;
    out += ' ';
    out += family.help;
    out += "\n# TYPE ";
    out += family.name;
    out += ' ';
    out += family.type;
    out += '\n';
}

// One sample of a program metric without labels.
void AppendPlain(std::string& out, const TFamily& family, int64_t value)
{
    AppendFamilyHead(out, family);
    out += family.name;
    out += ' ';
    AppendInteger(out, value);
    out += '\n';
}

} // namespace

void TCheckDurations::Observe(uint32_t milliseconds)
{
    // Finds the first bucket whose bound is at least the duration, so bounds are inclusive as "le"
    // means; anything above 60000 ms runs past the bounds into the extra last slot, +Inf. E.g. 30
    // ms passes 5, 10 and 25 and counts in bucket 3 (le 0.05).
    std::size_t bucket = 0;
    while (bucket < kCheckDurationBucketsMs.size() && milliseconds > kCheckDurationBucketsMs[bucket])
    {
        ++bucket;
    }
    ++Buckets[bucket];
    ++Count;
    SumMs += milliseconds;
}

// The pointer points into entries_, so it holds only until the vector grows or Forget moves an
// entry.
TCheckMetrics::TCounters* TCheckMetrics::FindMutable(const std::string& uin)
{
    const auto found = index_.find(uin);
    return found == index_.end() ? nullptr : &entries_[found->second].counters;
}

void TCheckMetrics::CheckStarted(const std::string& uin, uint32_t tick)
{
    TCounters* counters = FindMutable(uin);
    if (counters == nullptr)
    {
        // The index gets the slot the new entry is about to take: entries_.size() before the push.
        index_.emplace(uin, entries_.size());
        entries_.push_back({uin, {}});
        counters = &entries_.back().counters;
    }
    // A second start while a check still runs restarts the clock; only the latest start is
    // measured.
    counters->StartTick = tick;
    counters->Running = true;
}

void TCheckMetrics::CheckDone(const std::string& uin, int32_t status, uint32_t tick, int64_t unixMs)
{
    TCounters* counters = FindMutable(uin);
    // A UIN never started, or forgotten meanwhile, is ignored rather than given new counters.
    if (counters == nullptr)
        return;
    if (counters->Running)
    {
        // Unsigned subtraction keeps the duration right across a wrap of the tick counter: start
        // 0xFFFFFFF0 and end 0x10 give 32.
        durations_.Observe(tick - counters->StartTick);
        counters->Running = false;
    }
    // Checks and failures are counted even when no running start was recorded; only the duration
    // is skipped then.
    ++counters->Checks;
    if (status != msOK)
        ++counters->Failures;
    counters->LastCheckUnixMs = unixMs;
}

void TCheckMetrics::Forget(const std::string& uin)
{
    const auto found = index_.find(uin);
    if (found == index_.end())
        return;
    // Swap and pop: with entries A, B, C and B forgotten, C moves into slot 1 and its index entry
    // is rewritten to 1. Removal stays constant time and entries_ dense, but their order is not
    // kept.
    const std::size_t at = found->second;
    index_.erase(found);
    // The last entry takes the place of the one that goes.
    if (at + 1 != entries_.size())
    {
        entries_[at] = std::move(entries_.back());
        index_[entries_[at].uin] = at;
    }
    entries_.pop_back();
}

const TCheckMetrics::TCounters* TCheckMetrics::Find(const std::string& uin) const
{
    const auto found = index_.find(uin);
    return found == index_.end() ? nullptr : &entries_[found->second].counters;
}

void TCheckMetrics::CopyCounters(std::vector<std::pair<std::string, TCheckCounters>>& target) const
{
    target.clear();
    target.reserve(entries_.size());
    for (const TEntry& entry : entries_)
        target.emplace_back(entry.uin, entry.counters);
}

void TMetricsSnapshot::JoinCounters()
{
    // The keys are views into the strings of Counters, which stay in place while the map is in
    // use; the map is emptied before Counters.
    std::unordered_map<std::string_view, const TCheckCounters*> byUin;
    byUin.reserve(Counters.size());
    for (const auto& [uin, counters] : Counters)
        byUin.emplace(uin, &counters);
    // A sample whose UIN has no counters keeps its values; if Counters held a UIN twice, emplace
    // kept the first.
    for (TMonitorSample& sample : Monitors)
    {
        const auto found = byUin.find(sample.Uin);
        if (found == byUin.end())
            continue;
        sample.Checks = found->second->Checks;
        sample.Failures = found->second->Failures;
        sample.LastCheckUnixMs = found->second->LastCheckUnixMs;
    }
    byUin.clear();
    Counters.clear();
}

std::string_view MetricsTypeName(int32_t type)
{
    static constexpr std::array<std::string_view, kMonitorTypeCount> kNames = {
        "ping", "http", "ftp", "pop3", "imap", "smtp", "telnet", "sftp", "tcp", "console", "agent"};
    // Negative or out-of-range type codes give "unknown" instead of reading past the table.
    return type >= 0 && type < kMonitorTypeCount ? kNames[static_cast<std::size_t>(type)] : "unknown";
}

void AppendLabelValue(std::string& out, std::string_view text)
{
    // The three escapes consume one byte each through the shared remove_prefix at the bottom;
    // every other byte goes through Utf8SequenceLength, and that branch consumes its own bytes and
    // continues. E.g. a"b is written a\"b, and a lone 0xFF byte becomes U+FFFD.
    while (!text.empty())
    {
        const char c = text.front();
        if (c == '\\')
        {
            out += "\\\\";
        }
        else if (c == '"')
        {
            out += "\\\"";
        }
        else if (c == '\n')
        {
            out += "\\n";
        }
        else
        {
            const std::size_t length = Utf8SequenceLength(text);
            if (length == 0)
            {
                out += kReplacementCharacter;
                text.remove_prefix(1);
                continue;
            }
            out.append(text.data(), length);
            text.remove_prefix(length);
            continue;
        }
        text.remove_prefix(1);
    }
}

void RenderMetrics(const TMetricsSnapshot& snapshot, std::string& out)
{
    const std::vector<TMonitorSample>& monitors = snapshot.Monitors;
    // The labels of every monitor, escaped once: each family repeats them.
    std::string labels;
    // Raw label text plus 48 bytes per monitor for the fixed parts and type name, then an eighth
    // more for escapes and replacements.
    std::size_t rawLabels = 0;
    for (const TMonitorSample& monitor : monitors)
        rawLabels += monitor.Uin.size() + monitor.Name.size() + monitor.Host.size() + 48;
    labels.reserve(rawLabels + rawLabels / 8);
    // Each span is the offset and length of one monitor's labels in `labels`, ending in "} " so a
    // value can follow directly; spans[i] belongs to monitors[i].
    std::vector<std::pair<uint32_t, uint32_t>> spans;
    spans.reserve(monitors.size());
    for (const TMonitorSample& monitor : monitors)
    {
        const std::size_t begin = labels.size();
        labels += "{uin=\"";
        AppendLabelValue(labels, monitor.Uin);
        labels += "\",name=\"";
        AppendLabelValue(labels, monitor.Name);
        labels += "\",type=\"";
        labels += MetricsTypeName(monitor.Type);
        labels += "\",host=\"";
        AppendLabelValue(labels, monitor.Host);
        labels += "\"} ";
        spans.emplace_back(static_cast<uint32_t>(begin), static_cast<uint32_t>(labels.size() - begin));
    }

    static constexpr TFamily kUp{"wardlark_monitor_up", "gauge",
                                 "Whether the last check of the monitor was OK (1) or not (0)."};
    static constexpr TFamily kEnabled{"wardlark_monitor_enabled", "gauge", "Whether the monitor is enabled."};
    static constexpr TFamily kStatus{
        "wardlark_monitor_status", "gauge",
        "Status code of the last check: 0 not checked, 1 OK, 2 configuration error, 3 failure, 4 and 5 Internet "
        "connection failure, 6 scheduled maintenance."};
    static constexpr TFamily kResponse{"wardlark_monitor_response_time_seconds", "gauge",
                                       "Response time of the last check."};
    static constexpr TFamily kLastCheck{"wardlark_monitor_last_check_timestamp_seconds", "gauge",
                                        "Unix time at which the last check since the start ended."};
    static constexpr TFamily kChecks{"wardlark_monitor_checks_total", "counter",
                                     "Checks of the monitor finished since the start."};
    static constexpr TFamily kFailures{"wardlark_monitor_failures_total", "counter",
                                       "Checks of the monitor since the start whose status was not OK."};
    // Must match the number of perMonitor calls below; it only sizes the reservation.
    static constexpr std::size_t kFamilies = 7;
    static constexpr std::size_t kHistogramBytes = 3072;

    out.clear();
    // Every line is the metric name, the labels and a value of at most 24 characters.
    out.reserve(labels.size() * kFamilies + monitors.size() * kFamilies * 72 + kHistogramBytes);

    // Writes the family head, then per monitor the name, its label span and whatever the value
    // lambda appends; a lambda that returns false means no sample, and the partial line is cut
    // back to `before`.
    const auto perMonitor = [&](const TFamily& family, const auto& value)
    {
        AppendFamilyHead(out, family);
        for (std::size_t i = 0; i < monitors.size(); ++i)
        {
            const std::size_t before = out.size();
            out += family.name;
            out.append(labels, spans[i].first, spans[i].second);
            if (!value(monitors[i]))
            {
                out.resize(before); // no sample for this monitor
                continue;
            }
            out += '\n';
        }
    };
    perMonitor(kUp,
               [&](const TMonitorSample& m)
               {
                   // Up follows from Status alone: 1 only for msOK.
                   out += m.Status == msOK ? '1' : '0';
                   return true;
               });
    perMonitor(kEnabled,
               [&](const TMonitorSample& m)
               {
                   out += m.Enabled ? '1' : '0';
                   return true;
               });
    perMonitor(kStatus,
               [&](const TMonitorSample& m)
               {
                   AppendInteger(out, m.Status);
                   return true;
               });
    perMonitor(kResponse,
               [&](const TMonitorSample& m)
               {
                   // -1 marks no response time, so the sample is left out instead of showing a
                   // negative duration.
                   if (m.ResponseTimeMs < 0)
                       return false;
                   AppendMillisAsSeconds(out, m.ResponseTimeMs);
                   return true;
               });
    perMonitor(kLastCheck,
               [&](const TMonitorSample& m)
               {
                   // 0 means no check ended in this run; the series is absent until one does.
                   if (m.LastCheckUnixMs <= 0)
                       return false;
                   AppendMillisAsSeconds(out, m.LastCheckUnixMs);
                   return true;
               });
    perMonitor(kChecks,
               [&](const TMonitorSample& m)
               {
                   AppendInteger(out, m.Checks);
                   return true;
               });
    perMonitor(kFailures,
               [&](const TMonitorSample& m)
               {
                   AppendInteger(out, m.Failures);
                   return true;
               });

    int enabled = 0;
    for (const TMonitorSample& monitor : monitors)
        enabled += monitor.Enabled ? 1 : 0;
    AppendPlain(out, {"wardlark_monitors", "gauge", "Monitors in the monitor list."},
                static_cast<int64_t>(monitors.size()));
    AppendPlain(out, {"wardlark_monitors_enabled", "gauge", "Enabled monitors in the monitor list."}, enabled);
    AppendPlain(out, {"wardlark_checks_in_flight", "gauge", "Checks handed to workers and not finished yet."},
                snapshot.ChecksInFlight);
    AppendPlain(out, {"wardlark_workers", "gauge", "Worker threads alive."}, snapshot.Workers);

    static constexpr TFamily kStart{"wardlark_start_time_seconds", "gauge", "Unix time at which monitoring started."};
    AppendFamilyHead(out, kStart);
    out += kStart.name;
    out += ' ';
    AppendMillisAsSeconds(out, snapshot.StartUnixMs);
    out += '\n';

    static constexpr TFamily kDuration{"wardlark_check_duration_seconds", "histogram",
                                       "Time from the hand-over of a check to a worker to its result."};
    AppendFamilyHead(out, kDuration);
    // Buckets holds per-bucket counts while the format wants cumulative ones, so the loop sums as
    // it goes, and it runs one past kBucketLabels to write +Inf, the total of every bucket. E.g.
    // buckets 2, 0, 3 give le 0.005 2, le 0.01 2, le 0.025 5.
    uint64_t cumulative = 0;
    for (std::size_t i = 0; i <= kBucketLabels.size(); ++i)
    {
        cumulative += snapshot.Durations.Buckets[i];
        out += "wardlark_check_duration_seconds_bucket{le=\"";
        out += i < kBucketLabels.size() ? kBucketLabels[i] : std::string_view("+Inf");
        out += "\"} ";
        AppendInteger(out, cumulative);
        out += '\n';
    }
    out += "wardlark_check_duration_seconds_sum ";
    AppendMillisAsSeconds(out, static_cast<int64_t>(snapshot.Durations.SumMs));
    out += "\nwardlark_check_duration_seconds_count ";
    AppendInteger(out, snapshot.Durations.Count);
    out += '\n';
}

TMetricsPage::TMetricsPage(IMainThreadDispatcher& dispatcher, TSnapshotCall snapshot)
    : caller_(dispatcher), snapshot_(std::move(snapshot))
{
}

bool TMetricsPage::Handles(std::string_view url)
{
    constexpr std::string_view kPath = "/metrics";
    // "/metrics" and "/metrics?x=1" match; "/metricsx" and "/metrics/" do not.
    return url.starts_with(kPath) && (url.size() == kPath.size() || url[kPath.size()] == '?');
}

void TMetricsPage::Serve(THTTPBackendInfo& info)
{
    TMetricsSnapshot snapshot;
    // Call runs the lambda on the main thread and waits for it; false means the call was refused,
    // and the empty snapshot is not used.
    if (!caller_.Call([&] { snapshot_(snapshot); }))
    {
        info.StatusCode = 503;
        return;
    }
    // Joined and rendered here, on the connection thread: the main thread only copied the
    // figures.
    snapshot.JoinCounters();
    std::string text;
    RenderMetrics(snapshot, text);
    TMemoryStream& body = info.ResponseBody();
    body.Clear();
    // A short write yields 500 with an empty body rather than a truncated page.
    if (body.Write(text.data(), static_cast<int32_t>(text.size())) != static_cast<int32_t>(text.size()))
    {
        info.StatusCode = 500;
        body.Clear();
        return;
    }
    info.ResponseContentType = std::string(kMetricsContentType);
    info.StatusCode = 200;
}

void TMetricsPage::Cancel()
{
    caller_.Cancel();
}

} // namespace wardlark
