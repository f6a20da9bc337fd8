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
// A cache made with `watchFolder` also watches the statistics folder of its pages (inotify):
// each page then takes the folder's changes since the last page and examines only the files
// named in them, instead of every file. Whatever could have been missed (the folder's change
// queue overflowed, the folder was replaced, moved or removed, or a watch could not be set)
// makes every file be examined once again; without a watch, every file is examined.
//
// Thread safety: every call may run on any thread, several at once; a summary is computed
// outside the lock, so two threads that miss at once both compute it.
class TSummaryCache
{
public:
    static constexpr size_t kMaxSummaries = 16384;

    explicit TSummaryCache(bool watchFolder = false);
    ~TSummaryCache();
    TSummaryCache(const TSummaryCache&) = delete;
    TSummaryCache& operator=(const TSummaryCache&) = delete;

    // The summary fields ("Stat_Period" ... "Stat_MaxTick" and their values, in the order
    // TStatistics::Summarize writes them; none when the period holds no data).
    using TFields = std::vector<std::pair<std::string, std::string>>;

    // The summary of the monitor `uin` over from..to, read from `statsFolder` (with "/") as
    // TStatistics::SelectMonitorSince and Summarize read it, or the one kept for the file's
    // current stamp. Raises what they raise (nothing is kept then).
    std::shared_ptr<const TFields> Get(const std::string& statsFolder, const std::string& uin, uint32_t from,
                                       uint32_t to);

    // A statistics folder held open while one page takes the summaries of many monitors, so
    // that each file is examined by its name in the folder instead of by its whole path. When
    // the folder cannot be opened, the files are examined by their paths.
    // It takes the folder's changes since the last page of `cache` (when the cache watches).
    class TFolder
    {
    public:
        TFolder(TSummaryCache& cache, std::string statsFolder);
        ~TFolder();
        TFolder(const TFolder&) = delete;
        TFolder& operator=(const TFolder&) = delete;

        const std::string& Path() const { return path_; }

    private:
        friend class TSummaryCache;
        std::string path_; // with "/"
        int fd_ = -1;
        bool watched_ = false; // the cache's watch covers this folder for the whole page
    };
    // Get, for a monitor's file in `folder`.
    std::shared_ptr<const TFields> Get(const TFolder& folder, const std::string& uin, uint32_t from, uint32_t to);

    size_t Count() const;

private:
    std::shared_ptr<const TFields> Get(const std::string& statsFolder, int folderFd, bool watched,
                                       const std::string& uin, uint32_t from, uint32_t to);
    // Sets the watch on the folder open as `fd` when it watches another (or none) and takes the
    // changes queued since; true when the watch covers that folder.
    bool Refresh(int fd);
    void TakeChanges() REQUIRES(lock_);
    void Unwatch() REQUIRES(lock_);

    struct TEntry
    {
        bool exists = false;
        TFileStamp stamp;
        uint32_t from = 0;
        uint32_t to = 0;
        std::shared_ptr<const TFields> fields;
        // The watch's state when the stamp was taken: while both stay, the file is unchanged.
        uint64_t epoch = 0;
        uint64_t changes = 0;
    };

    mutable TMutex lock_;
    std::unordered_map<std::string, TEntry> entries_ GUARDED_BY(lock_); // by file path

    const bool watchFolder_;
    int notify_ GUARDED_BY(lock_) = -1;
    int watch_ GUARDED_BY(lock_) = -1;
    uint64_t watchedDevice_ GUARDED_BY(lock_) = 0;
    uint64_t watchedInode_ GUARDED_BY(lock_) = 0;
    // Raised whenever changes may have been missed; the changes seen for each file name.
    uint64_t epoch_ GUARDED_BY(lock_) = 1;
    std::unordered_map<std::string, uint64_t> changes_ GUARDED_BY(lock_);
};

} // namespace wardlark
