#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "support/unitMainThread.h"

namespace wardlark
{

class THTTPBackendInfo;

// The program's figures for Prometheus: what the project counts while it runs, a snapshot of it
// taken on the main thread, and the text exposition format (version 0.0.4) rendered from the
// snapshot on the thread that serves "/metrics".
//
// Per monitor (labels uin, name, type, host):
//   wardlark_monitor_up                           1 when the last check was OK, else 0
//   wardlark_monitor_enabled                      1 when the monitor is enabled
//   wardlark_monitor_status                       the status code of the last check (0..6)
//   wardlark_monitor_response_time_seconds        the last response time (absent when none)
//   wardlark_monitor_last_check_timestamp_seconds when the last check of this run ended (Unix
//                                                 time; absent before the first)
//   wardlark_monitor_checks_total                 checks taken back since the program started
//   wardlark_monitor_failures_total               of them, those with another status than OK
// Program: wardlark_monitors, wardlark_monitors_enabled, wardlark_checks_in_flight,
// wardlark_workers, wardlark_start_time_seconds and the histogram
// wardlark_check_duration_seconds (from the hand-over of a monitor to a worker to the result's
// return, for every check of this run).
//
// The uin label keeps the series of two monitors with the same name, type and host apart
// (Prometheus refuses a scrape with two equal series).

// Upper bounds of the check duration buckets, in milliseconds (the last bucket, +Inf, is
// implied).
inline constexpr std::array<uint32_t, 13> kCheckDurationBucketsMs = {5,    10,   25,   50,    100,   250,  500,
                                                                     1000, 2500, 5000, 10000, 30000, 60000};

// A histogram of check durations.
struct TCheckDurations
{
    // Counts per bucket (not cumulative); the last one counts durations above every bound.
    std::array<uint64_t, kCheckDurationBucketsMs.size() + 1> Buckets{};
    uint64_t Count = 0;
    uint64_t SumMs = 0;

    void Observe(uint32_t milliseconds);
};

// One monitor as the snapshot holds it.
struct TMonitorSample
{
    std::string Uin;
    std::string Name;
    std::string Host;
    int32_t Type = 0;
    int32_t Status = 0;
    int32_t ResponseTimeMs = -1; // -1: none
    int64_t LastCheckUnixMs = 0; // 0: not checked in this run
    uint64_t Checks = 0;
    uint64_t Failures = 0;
    bool Enabled = false;
};

// The counters of the checks of one monitor in this run.
struct TCheckCounters
{
    uint64_t Checks = 0;
    uint64_t Failures = 0;
    int64_t LastCheckUnixMs = 0;
};

struct TMetricsSnapshot
{
    std::vector<TMonitorSample> Monitors;
    // The counters by monitor UIN, as the main thread copied them; JoinCounters moves them
    // into the samples. (Looking each monitor up on the main thread would cost it a hash
    // lookup per monitor; copying the table costs it a pass over memory.)
    std::vector<std::pair<std::string, TCheckCounters>> Counters;
    int ChecksInFlight = 0;
    int Workers = 0;
    int64_t StartUnixMs = 0;
    TCheckDurations Durations;

    // Fills Checks, Failures and LastCheckUnixMs of every sample from Counters (a sample
    // without counters keeps zeros), then empties Counters.
    void JoinCounters();
};

// The counters of the checks of this run, by monitor UIN.
//
// Thread safety: none; the project keeps it on the main thread.
class TCheckMetrics
{
public:
    struct TCounters : TCheckCounters
    {
        uint32_t StartTick = 0;
        bool Running = false;
    };

    // A check of `uin` was handed to a worker at `tick`.
    void CheckStarted(const std::string& uin, uint32_t tick);
    // The check of `uin` came back at `tick` (Unix time `unixMs`) with `status`. Its duration
    // goes into the histogram; the counters of a monitor that was removed meanwhile are not made
    // again.
    void CheckDone(const std::string& uin, int32_t status, uint32_t tick, int64_t unixMs);
    // The monitor is gone: its counters go too.
    void Forget(const std::string& uin);
    // The counters of `uin`; null when it had no check handed out in this run.
    const TCounters* Find(const std::string& uin) const;
    const TCheckDurations& Durations() const { return durations_; }
    // Replaces `target` with the counters of every monitor, by UIN.
    void CopyCounters(std::vector<std::pair<std::string, TCheckCounters>>& target) const;

private:
    struct TEntry
    {
        std::string uin;
        TCounters counters;
    };
    TCounters* FindMutable(const std::string& uin);

    // The counters lie side by side, so that a snapshot copies them in one pass over memory;
    // the index finds a monitor's entry when its check starts and ends.
    std::vector<TEntry> entries_;
    std::unordered_map<std::string, std::size_t> index_;
    TCheckDurations durations_;
};

// The type name of the "type" label ("ping", "http", "ftp", "pop3", "imap", "smtp", "telnet",
// "sftp", "tcp", "console", "agent"; "unknown" for others).
std::string_view MetricsTypeName(int32_t type);

// Appends `text` to `out` as a label value of the text format: backslash, double quote and line
// feed escaped, and every byte that is not part of valid UTF-8 replaced by U+FFFD (Prometheus
// refuses a scrape with invalid UTF-8).
void AppendLabelValue(std::string& out, std::string_view text);

// Replaces `out` with the exposition text of `snapshot`. The text is written into `out` alone,
// sized once up front.
void RenderMetrics(const TMetricsSnapshot& snapshot, std::string& out);

inline constexpr std::string_view kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

// The "/metrics" route of the embedded server: `snapshot` fills a snapshot on the main thread
// (the connection thread waits for it); the counters are joined and the text rendered on the
// connection thread.
//
// Thread safety: Serve runs on the server's connection threads, several at once; Cancel on any
// thread. The dispatcher must outlive the object.
class TMetricsPage
{
public:
    using TSnapshotCall = std::function<void(TMetricsSnapshot& snapshot)>;

    TMetricsPage(IMainThreadDispatcher& dispatcher, TSnapshotCall snapshot);

    // True for "/metrics" with or without a query.
    static bool Handles(std::string_view url);
    // 200 with the exposition text; 503 when the main thread refused the call (shutting down).
    void Serve(THTTPBackendInfo& info);
    // Releases the requests waiting for the main thread and refuses later ones (see
    // TWebPages::Cancel).
    void Cancel();

private:
    TMainThreadCaller caller_;
    TSnapshotCall snapshot_;
};

} // namespace wardlark
