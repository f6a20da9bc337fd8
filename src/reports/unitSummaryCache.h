#pragma once

#include "support/unitFileStamp.h"
#include "support/unitMutex.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace wardlark
{

// The statistics summaries of the index page's rows, kept per statistics file so that a page
// over thousands of monitors reads only the files that changed since the last page.
//
// A summary is a function of the file's records and the period, so one is kept with the file's
// stamp (TFileStamp; a missing file counts as a state of its own) and the period, and computed
// again when either differs. At most kMaxSummaries are kept; beyond that the cache starts
// afresh.
//
// Thread safety: every call may run on any thread, several at once; a summary is computed
// outside the lock, so two threads that miss at once both compute it.
class TSummaryCache
{
public:
    static constexpr size_t kMaxSummaries = 16384;

    // The summary fields ("Stat_Period" ... "Stat_MaxTick" and their values, in the order
    // TStatistics::Summarize writes them; none when the period holds no data).
    using TFields = std::vector<std::pair<std::string, std::string>>;

    // The summary of the monitor `uin` over from..to, read from `statsFolder` (with "/") as
    // TStatistics::SelectMonitorSince and Summarize read it, or the one kept for the file's
    // current stamp. Raises what they raise (nothing is kept then).
    std::shared_ptr<const TFields> Get(const std::string& statsFolder, const std::string& uin, uint32_t from,
                                       uint32_t to);

    size_t Count() const;

private:
    struct TEntry
    {
        bool exists = false;
        TFileStamp stamp;
        uint32_t from = 0;
        uint32_t to = 0;
        std::shared_ptr<const TFields> fields;
    };

    mutable TMutex lock_;
    std::unordered_map<std::string, TEntry> entries_ GUARDED_BY(lock_); // by file path
};

} // namespace wardlark
