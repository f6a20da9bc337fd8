/*
 * Writes and reads the per-monitor statistics files and summarises one monitor's records held in
 * memory. AddEvent encodes a 10-byte little-endian record and appends it to the monitor's file.
 * When that monitor is the current one, it also adds the record to the in-memory copy.
 * SelectMonitor loads the whole file, while SelectMonitorSince loads a growing tail, and CoverFrom
 * lengthens that tail before any lookup that reaches further back. Summarize and the
 * BeginSegments/NextSegment iterator walk the same records between two FindIndex bounds: each
 * record closes the segment its predecessor opened. BeginSegments must precede NextSegment, and
 * any reload resets the iterator.
 */
#include "reports/unitStatistics.h"

#include "config/unitOptionsList.h"
#include "support/unitFileStream.h"
#include "support/unitKeypoint.h"
#include "support/unitSystem.h"
#include "support/unitTextRoutines.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace wardlark
{

namespace
{

constexpr uint32_t kKeypointFolder = 0x5A7C0103;
constexpr uint32_t kKeypointRead = 0x5A7C0106;
constexpr uint32_t kKeypointOpen = 0x5A7C0107;
constexpr uint32_t kKeypointWrite = 0x5A7C0605;
constexpr uint32_t kKeypointBadEvent = 0x5A7C0001;
constexpr int32_t kCodeStatWriteError = -605;
constexpr int32_t kCodeBadArgument = -5;

constexpr int kAppendAttempts = 10;
constexpr int kAppendDelayMs = 10;
// AddEvent re-summarises the current monitor at most once per this many ticks; the unsigned
// subtraction there stays correct when the tick count wraps.
constexpr uint32_t kResummaryIntervalMs = 10000;
// The first tail SelectMonitorSince reads (a day of checks every 10 s, or 45 days of checks
// every minute), and how much it grows when that does not reach back far enough.
constexpr int64_t kFirstTailRecords = 65536;
// With the default limit the tail grows 65536, 524288, 4194304, 33554432, then is clamped to
// 50000000.
constexpr int64_t kTailGrowth = 8;

// name is the summary item's key, caption and hint its display texts, field the template field
// name before any row suffix.
struct TItemInfo
{
    const char* name;
    const char* caption;
    const char* hint;
    const char* field;
};

// The summary lines in display order; the template fields carry the same values.
constexpr std::array<TItemInfo, 10> kItems = {{
    {"Period", "Selected Period", "", "Stat_Period"},
    {"ActiveTime", "Monitor Active",
     "The time interval within the selected<br>period when the monitor was active and checking", "Stat_ActiveTime"},
    {"NormalTime", "Server Uptime", "The time interval within the selected<br>period when the server was available",
     "Stat_NormalTime"},
    {"FailedTime", "Server Downtime",
     "The time interval within the selected<br>period when the server was not available", "Stat_FailedTime"},
    {"ConfigTime", "Configuration Errors",
     "The time interval within the selected<br>period when the server checks were failed because<br>of the monitor "
     "configuration errors",
     "Stat_ConfigTime"},
    {"InetTime", "Internet Connection Problems",
     "The time interval within the selected<br>period when the server checks were failed because<br>of the Internet "
     "connection problems",
     "Stat_InetTime"},
    {"Maintenance", "Scheduled Maintenance", "The maintenance intervals within the selected period",
     "Stat_MaintenanceTime"},
    {"MinTick", "Minimum Response Time", "", "Stat_MinTick"},
    {"AvgTick", "Average Response Time", "", "Stat_AvgTick"},
    {"MaxTick", "Maximun Response Time", "", "Stat_MaxTick"},
}};

// Records are little-endian, so a big-endian host swaps after the load; memcpy avoids misaligned
// access at odd record offsets.
inline uint32_t Load32(const uint8_t* p)
{
    // One unaligned load; the byte-wise form is not always merged by the compiler.
    uint32_t value;
    std::memcpy(&value, p, sizeof value);
    if constexpr (std::endian::native == std::endian::big)
        value = __builtin_bswap32(value);
    return value;
}

// Byte-wise stores give little-endian order on any host, matching Load32.
inline void Store32(uint8_t* p, uint32_t value)
{
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
    p[2] = static_cast<uint8_t>(value >> 16);
    p[3] = static_cast<uint8_t>(value >> 24);
}

// Kinds 0..3 open nothing, so the time after them is skipped by Summarize and ends a pending
// segment in NextSegment.
inline bool OpensSegment(uint8_t kind)
{
    return kind >= seOK && kind <= seMaintenance;
}

// The size test is a cheap early reject; ASCII lower-casing keeps lengths, so equal strings still
// pass it.
bool SameUIN(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && LowerCase(a) == LowerCase(b);
}

} // namespace

uint32_t LocalUnixSeconds(TDateTime t)
{
    // TDateTime counts days, so t = kUnixEpochDay + 1.5 gives 1.5 * kSecondsPerDay seconds, 129600
    // with 86400 seconds a day.
    const double seconds = std::round((t - kUnixEpochDay) * kSecondsPerDay);
    // Written as a negated comparison so that NaN also yields 0, along with negative and zero
    // values.
    if (!(seconds > 0.0))
        return 0;
    if (seconds >= 4294967295.0)
        return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(seconds);
}

uint32_t LocalUnixNow()
{
    return LocalUnixSeconds(Now());
}

uint32_t StatSegmentColor(int kind)
{
    switch (kind)
    {
    case seOK:
        return 0x008000;
    case seConfigError:
        return 0xFFFF00;
    case seFailed:
        return 0xFF0000;
    case seInetFailure:
    case seInetNoAlerts:
        return 0xFF8040;
    case seMaintenance:
        return 0x000080;
    default:
        return 0;
    }
}

// Example: 93784 seconds give "1d 2h 3m 4s"; zero parts are left out, so 3605 gives "1h 5s".
std::string StatDurationText(uint64_t seconds, uint64_t period)
{
    if (seconds == 0)
        return "N/A";
    const std::array<std::pair<uint64_t, char>, 4> parts = {
        {{seconds / 86400, 'd'}, {seconds / 3600 % 24, 'h'}, {seconds / 60 % 60, 'm'}, {seconds % 60, 's'}}};
    std::string text;
    for (const auto& [value, unit] : parts)
    {
        if (value == 0)
            continue;
        if (!text.empty())
            text += ' ';
        text += std::to_string(value);
        text += unit;
    }
    if (period > 0)
    {
        // Rounded half up; integers stay exact where the products fit, doubles take the rest.
        uint64_t percent = 0;
        if (seconds <= std::numeric_limits<uint64_t>::max() / 200 && period <= std::numeric_limits<uint64_t>::max() / 2)
            percent = (seconds * 200 + period) / (2 * period);
        else
            percent =
                static_cast<uint64_t>(std::llround(static_cast<double>(seconds) * 100.0 / static_cast<double>(period)));
        text += " (" + std::to_string(percent) + "%)";
    }
    return text;
}

// lastSummaryTick_ starts at the current tick, so the first re-summary from AddEvent comes at
// least 10000 ms after construction.
TStatistics::TStatistics() : records_(kStatRecordSize, kStatMaxRecords, 32768), lastSummaryTick_(TickCount())
{
}

TStatistics::~TStatistics() = default;

void TStatistics::SetFolder(const std::string& folder)
{
    folder_ = WithTrailingDelimiter(folder);
    // An empty folder also records the keypoint; FileNameOf then returns "" and every AddEvent is
    // refused as a bad event.
    if (folder_.empty() || !ForceDirectories(folder_))
        AddKeypoint(kKeypointFolder, kKeypointFolderNotCreated);
}

std::string TStatistics::FileNameOf(const std::string& uin) const
{
    return FileNameIn(folder_, uin);
}

std::string TStatistics::FileNameIn(const std::string& folder, const std::string& uin)
{
    // A "/" would let the UIN name a path outside the folder; a NUL would cut the path short in
    // system calls.
    if (folder.empty() || uin.empty() || uin.find('/') != std::string::npos || uin.find('\0') != std::string::npos)
        return {};
    return WithTrailingDelimiter(folder) + LowerCase(uin) + ".sta";
}

void TStatistics::AddEvent(const std::string& uin, int kind, uint32_t time, int64_t response)
{
    const std::string path = FileNameOf(uin);
    if (kind < seStarted || kind > seMaintenance || path.empty())
    {
        AddKeypoint(kKeypointBadEvent, kCodeBadArgument, 10);
        return;
    }
    const auto ms = static_cast<uint32_t>(std::clamp<int64_t>(response, 0, std::numeric_limits<uint32_t>::max()));
    std::array<uint8_t, kStatRecordSize> record{};
    Store32(record.data(), time);
    Store32(record.data() + 4, ms);
    record[8] = static_cast<uint8_t>(kind);
    // Low byte of the unsigned sum: time 1000, response 20, kind 4 give 1024, stored as 0.
    record[9] = static_cast<uint8_t>(time + ms + static_cast<uint32_t>(kind));

    // The memory copy is updated before the file is touched, so it gains the record even when the
    // open or write fails.
    if (!uin_.empty() && SameUIN(uin, uin_))
    {
        records_.Add(record.data());
        const uint32_t now = TickCount();
        if (now - lastSummaryTick_ > kResummaryIntervalMs)
        {
            lastSummaryTick_ = now;
            Summarize(0, 0);
        }
    }

    std::unique_ptr<TFileStream> file = TryOpenFile(path, TFileMode::OpenOrCreate, kAppendAttempts, kAppendDelayMs);
    if (!file)
    {
        AddKeypoint(kKeypointOpen, kKeypointWriteError);
        return;
    }
    try
    {
        // Whole records only: a partial record left by an interrupted write is overwritten.
        file->Seek(file->Size() / kStatRecordSize * kStatRecordSize, soBeginning);
        if (file->Write(record.data(), kStatRecordSize) != kStatRecordSize)
        {
            AddKeypoint(kKeypointWrite, kCodeStatWriteError);
        }
        // No flush to disk: an event per check and monitor would cost a disk flush each (about
        // 4 ms here), which thousands of monitors cannot afford; the page cache writes it soon
        // enough, and a lost tail after a power failure is cut back to whole records on reading.
    }
    catch (...)
    {
        AddKeypoint(kKeypointWrite, kCodeStatWriteError);
    }
}

void TStatistics::LoadCurrent()
{
    // Cleared first so that every early return and failure below leaves the current monitor with
    // no records.
    records_.Clear();
    const std::string path = FileNameOf(uin_);
    if (uin_.empty())
        return;
    if (path.empty())
    {
        AddKeypoint(kKeypointRead, kKeypointReadError);
        return;
    }
    // A monitor that has not written anything yet has no file: no records, and no error.
    if (!FileExists(path))
        return;
    try
    {
        TFileStream file(path, TFileMode::ReadDenyWrite, 1, 100);
        records_.LoadFromStream(file, file.Size());
    }
    catch (...)
    {
        // Cleared again so that a load broken off midway keeps none of what it had read.
        records_.Clear();
        AddKeypoint(kKeypointRead, kKeypointReadError);
    }
}

void TStatistics::SelectMonitor(const std::string& uin)
{
    if (SameUIN(uin, uin_))
        return;
    uin_ = uin;
    // Resetting the iterator is needed because its indices refer to the previous monitor's
    // records.
    nextIndex_ = -1;
    pendingKind_ = -1;
    partial_ = false;
    LoadCurrent();
    Summarize(0, 0);
}

void TStatistics::SelectMonitorSince(const std::string& uin, uint32_t from)
{
    if (SameUIN(uin, uin_))
    {
        CoverFrom(from);
        return;
    }
    uin_ = uin;
    nextIndex_ = -1;
    pendingKind_ = -1;
    // LoadTail sets partial_ and partialFrom_ for the new monitor.
    LoadTail(from);
    Summarize(0, 0);
}

void TStatistics::LoadTail(uint32_t from)
{
    // MaxCount is the configured limit; LoadTail lowers it temporarily and restores it on exit.
    const int32_t limit = records_.MaxCount();
    int64_t tail = std::min<int64_t>(kFirstTailRecords, limit);
    for (;;)
    {
        records_.SetMaxCount(static_cast<int32_t>(tail));
        LoadCurrent();
        // Done when the whole file fitted, the limit was reached, or the oldest record loaded
        // already covers `from`.
        if (records_.Count() < tail || tail >= limit || TimeAt(0) <= from)
            break;
        tail = std::min<int64_t>(tail * kTailGrowth, limit);
    }
    // Only a tail that filled its size below the limit can have older records left in the file; at
    // the limit nothing older would fit anyway.
    partial_ = records_.Count() == tail && tail < limit;
    partialFrom_ = from;
    // Restores the full limit so that a later LoadCurrent, as from SelectMonitor, is not cut to
    // the tail size.
    records_.SetMaxCount(limit);
}

void TStatistics::CoverFrom(uint32_t from)
{
    // Nothing to do after a full load, or when the loaded tail already reaches back to `from` or
    // earlier.
    if (!partial_ || from >= partialFrom_)
        return;
    // Reloading shifts record indices, so a running segment iteration is discarded.
    nextIndex_ = -1;
    pendingKind_ = -1;
    LoadTail(from);
}

void TStatistics::Clear()
{
    uin_.clear();
    partial_ = false;
    records_.Clear();
    nextIndex_ = -1;
    pendingKind_ = -1;
    Summarize(0, 0);
}

void TStatistics::SetRecordLimit(int32_t maxRecords)
{
    records_.SetMaxCount(maxRecords);
}

// No bounds check: callers pass an index within 0..Count()-1.
uint32_t TStatistics::TimeAt(int32_t index) const
{
    return Load32(records_.Memory() + static_cast<int64_t>(index) * kStatRecordSize);
}

bool TStatistics::RecordAt(int32_t index, TStatRecord& record) const
{
    if (index < 0 || index >= records_.Count())
        return false;
    const uint8_t* p = records_.Memory() + static_cast<int64_t>(index) * kStatRecordSize;
    record.Time = Load32(p);
    record.Response = Load32(p + 4);
    record.Kind = p[8];
    record.Checksum = p[9];
    return true;
}

// Example with times 10, 20, 30 and time 25: mid 1 (20 < 25) moves lo to 1, then mid equals lo and
// the loop ends; lower gives 1, otherwise 2. One record gives 0 either way.
int32_t TStatistics::FindIndex(uint32_t time, bool lower) const
{
    const int32_t count = records_.Count();
    if (count == 0)
        return -1;
    int32_t lo = 0;
    int32_t hi = count - 1;
    for (;;)
    {
        const int32_t mid = lo + (hi - lo) / 2;
        if (mid == lo || mid == hi)
            break;
        const uint32_t at = TimeAt(mid);
        if (at == time)
            return mid;
        if (time > at)
            lo = mid;
        else
            hi = mid;
    }
    if (TimeAt(lo) == time)
        return lo;
    return lower ? lo : hi;
}

void TStatistics::Summarize(uint32_t from, uint32_t to, int row, TOptionsList* target)
{
    if (from != 0 || to != 0)
    {
        // The tail is extended before the bounds are searched, since FindIndex sees only loaded
        // records.
        CoverFrom(from);
        periodFrom_ = from;
        periodTo_ = to;
    }
    from = periodFrom_;
    to = periodTo_;
    const int32_t a = FindIndex(from, true);
    const int32_t b = FindIndex(to, false);
    // A reversed period would give a negative length; it is as empty as a zero-length one.
    if (b - a <= 0 || from >= to)
    {
        items_.Clear();
        if (OnChange)
            OnChange(*this);
        return;
    }

    // Seconds per kind of the record that opened the segment; only 4..9 are ever added to.
    std::array<uint64_t, 10> byKind{};
    uint64_t uptime = 0;
    uint64_t responseCount = 0;
    uint64_t responseSum = 0;
    uint32_t minimum = std::numeric_limits<uint32_t>::max();
    uint32_t maximum = 0;
    // Each record closes the segment its predecessor opened, so the pending segment is simply
    // the previous record; reading it back from memory keeps the loop's state in registers.
    const uint8_t* const first = records_.Memory() + static_cast<int64_t>(a) * kStatRecordSize;
    const uint8_t* const end = records_.Memory() + static_cast<int64_t>(b + 1) * kStatRecordSize;
    // Records a+1..b each close the segment of their predecessor; the segment record b opens has
    // no closing record here and is not summed.
    for (const uint8_t* p = first + kStatRecordSize; p != end; p += kStatRecordSize)
    {
        const uint8_t* const opener = p - kStatRecordSize;
        const uint8_t pending = opener[8];
        if (!OpensSegment(pending))
            continue;
        // Example: records 100 OK, 160 Failed, 220 OK over 130..200 give 30 s uptime (130..160)
        // and 40 s downtime (160..200); period 70 shows "30s (43%)" and "40s (57%)".
        const uint32_t segmentStart = std::max(Load32(opener), from);
        const uint32_t segmentEnd = std::min(to, Load32(p));
        const uint32_t length = segmentEnd > segmentStart ? segmentEnd - segmentStart : 0;
        // Uptime, by far the most frequent, is summed in a register: adding to the array
        // element on every record would chain each iteration to the previous store.
        if (pending == seOK)
        {
            const uint32_t response = Load32(opener + 4);
            uptime += length;
            ++responseCount;
            responseSum += response;
            minimum = std::min(minimum, response);
            maximum = std::max(maximum, response);
        }
        else
            byKind[pending] += length;
    }

    byKind[seOK] = uptime;
    const uint64_t period = to - from;
    const uint64_t inet = byKind[seInetFailure] + byKind[seInetNoAlerts];
    const uint64_t active = byKind[seOK] + byKind[seConfigError] + byKind[seFailed] + inet + byKind[seMaintenance];
    // Response figures come only from OK records; the average truncates, so a sum of 101 over 2
    // checks shows 50.
    const bool responses = responseCount > 0;
    // The order must match kItems, since the loops below pair values[i] with kItems[i].
    const std::array<std::string, 10> values = {
        StatDurationText(period, 0),
        StatDurationText(active, period),
        StatDurationText(byKind[seOK], period),
        StatDurationText(byKind[seFailed], period),
        StatDurationText(byKind[seConfigError], period),
        StatDurationText(inet, period),
        StatDurationText(byKind[seMaintenance], period),
        responses ? std::to_string(minimum) : "N/A",
        responses ? std::to_string(responseSum / responseCount) : "N/A",
        responses ? std::to_string(maximum) : "N/A",
    };

    items_.BeginUpdate();
    items_.Clear();
    for (size_t i = 0; i < kItems.size(); ++i)
        items_.AddItem(kItems[i].name, kItems[i].caption, values[i], kItems[i].hint);
    items_.EndUpdate();

    if (target != nullptr)
    {
        // Row 3 gives "Stat_Period_3"; a negative row adds no suffix.
        const std::string suffix = row >= 0 ? "_" + std::to_string(row) : std::string();
        for (size_t i = 0; i < kItems.size(); ++i)
            target->WriteString(kItems[i].field + suffix, values[i]);
    }
    if (OnChange)
        OnChange(*this);
}

void TStatistics::GetScale(uint32_t& from, uint32_t& to, int64_t& maxResponse) const
{
    from = periodFrom_;
    to = periodTo_;
    // Starts at 9, so a period without larger responses still scales to llround(9.09) = 9; a
    // maximum of 200 gives 202.
    uint32_t maximum = 9;
    const int32_t a = FindIndex(from, true);
    const int32_t b = FindIndex(to, false);
    if (a >= 0)
    {
        // Unlike Summarize, record a itself is included, so a record opening before `from` counts.
        for (int32_t i = a; i <= b; ++i)
        {
            const uint8_t* p = records_.Memory() + static_cast<int64_t>(i) * kStatRecordSize;
            const uint8_t kind = p[8];
            if (kind != seFailed && kind != seInetFailure && kind != seInetNoAlerts)
                maximum = std::max(maximum, Load32(p + 4));
        }
    }
    maxResponse = std::llround(static_cast<double>(maximum) * 1.01);
}

std::string TStatistics::BeginSegments(uint32_t from, uint32_t to)
{
    CoverFrom(from);
    // CoverFrom runs first so that both indices refer to the reloaded records.
    nextIndex_ = FindIndex(from, true);
    lastIndex_ = FindIndex(to, false);
    // With no records both sides are -1, so this is true, but nextIndex_ of -1 makes NextSegment
    // return false at once.
    lastIsFinal_ = lastIndex_ == records_.Count() - 1;
    pendingKind_ = -1;
    return uin_;
}

// Each record closes the pending segment and may open the next; the loop runs until a closed
// segment is ready. Segments keep their record times and are not clipped to the period: records
// 100 OK, 160 Failed, 220 OK over 130..300 yield 100..160, 160..220, then 220..now.
bool TStatistics::NextSegment(const std::string& uin, TStatSegment& segment)
{
    if (!SameUIN(uin, uin_))
        return false;
    for (;;)
    {
        if (nextIndex_ < 0)
            return false;
        if (nextIndex_ > lastIndex_ || nextIndex_ >= records_.Count())
        {
            const bool pastLast = nextIndex_ > lastIndex_;
            nextIndex_ = -1;
            // The pending segment is stretched to the present only when the range passed the final
            // record of the loaded data.
            if (!pastLast || !lastIsFinal_ || pendingKind_ < 0)
                return false;
            segment = {pendingStart_, LocalUnixNow(), pendingKind_, pendingResponse_, StatSegmentColor(pendingKind_)};
            pendingKind_ = -1;
            return true;
        }
        TStatRecord record;
        RecordAt(nextIndex_++, record);
        const bool ready = pendingKind_ >= 0;
        if (ready)
            segment = {pendingStart_, record.Time, pendingKind_, pendingResponse_, StatSegmentColor(pendingKind_)};
        if (OpensSegment(record.Kind))
        {
            pendingKind_ = record.Kind;
            pendingStart_ = record.Time;
            pendingResponse_ = record.Response;
        }
        else
            pendingKind_ = -1;
        if (ready)
            return true;
    }
}

} // namespace wardlark
