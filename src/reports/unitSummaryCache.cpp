/*
 * Keeps one statistics summary per file path and reuses it while the file's stamp and the period
 * match, or, when the folder is watched, while the inotify state seen for that file name is
 * unchanged. A TFolder opens the folder once per page and calls Refresh, which creates the inotify
 * descriptor on first use, drains queued events through TakeChanges into per-name counters, and
 * sets the watch again when the folder's device or inode differ. The private Get checks the watch
 * state under the lock, then takes the file's stamp, and computes a summary outside the lock only
 * when both checks miss. epoch_ is raised whenever events may have been lost, which makes every
 * stored entry fail the watch check at once.
 */
#include "reports/unitSummaryCache.h"

#include "config/unitOptionsList.h"
#include "reports/unitStatistics.h"
#include "support/unitSystem.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wardlark
{

namespace
{

// Whatever changes a file's content, stamp or presence in the folder, and the folder's own end.
constexpr uint32_t kWatchedEvents = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                    IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

} // namespace

TSummaryCache::TSummaryCache(bool watchFolder) : watchFolder_(watchFolder)
{
}

TSummaryCache::~TSummaryCache()
{
    // notify_ is guarded by lock_, so it is read under the lock here; closing the inotify
    // descriptor also drops its watch.
    TMutexLock guard(lock_);
    if (notify_ >= 0)
        close(notify_);
}

TSummaryCache::TFolder::TFolder(TSummaryCache& cache, std::string statsFolder)
    : path_(WithTrailingDelimiter(statsFolder))
{
    // O_PATH gives a handle for fstat, for name lookups and for /proc/self/fd; on failure fd_
    // stays -1 and Get stamps each file by its full path.
    fd_ = open(path_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    // Without a watch, watched_ stays false and every Get takes the file's stamp.
    if (fd_ >= 0 && cache.watchFolder_)
        watched_ = cache.Refresh(fd_);
}

TSummaryCache::TFolder::~TFolder()
{
    if (fd_ >= 0)
        close(fd_);
}

void TSummaryCache::Unwatch()
{
    if (watch_ >= 0)
        inotify_rm_watch(notify_, watch_);
    // Every stored entry keeps the epoch it was checked under, so raising it here makes none of
    // them pass the watch check until their stamps are compared again.
    watch_ = -1;
    ++epoch_;
}

void TSummaryCache::TakeChanges()
{
    // Aligned for inotify_event so the header can be read in place from the buffer.
    alignas(inotify_event) char buffer[16384];
    for (;;)
    {
        // The descriptor is non-blocking, so reads continue until the queue is empty and read
        // returns -1.
        const ssize_t got = read(notify_, buffer, sizeof buffer);
        if (got <= 0)
            break; // EAGAIN: nothing more is queued
        // Each record is a header plus event->len name bytes; the loop stops when a whole header
        // no longer fits in what was read.
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;)
        {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if ((event->mask & IN_Q_OVERFLOW) != 0)
                ++epoch_;
            // Only events of the current watch count: an IN_IGNORED left over from a removed watch
            // must not reset a newer one. Other events carrying a name add one to that name's
            // counter.
            if ((event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) != 0 && event->wd == watch_)
            {
                // The folder went away or moved: the next page sets the watch again.
                if ((event->mask & IN_IGNORED) == 0)
                    inotify_rm_watch(notify_, watch_);
                watch_ = -1;
                ++epoch_;
            }
            else if (event->len > 0 && event->wd == watch_)
                ++changes_[std::string(event->name)];
        }
    }
    // Clearing resets counters to zero. An entry stored with count 0 whose file then changed once
    // would match again after a clear, so the epoch is raised with it.
    if (changes_.size() > 2 * kMaxSummaries)
    {
        changes_.clear();
        ++epoch_;
    }
}

bool TSummaryCache::Refresh(int fd)
{
    struct stat folder
    {
    };
    // The folder's device and inode identify it even if its path now names another folder.
    if (fstat(fd, &folder) != 0)
        return false;
    TMutexLock guard(lock_);
    if (notify_ < 0)
    {
        // Non-blocking, so TakeChanges returns when the queue is empty instead of waiting.
        notify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (notify_ < 0)
            return false;
    }
    // Events of the old watch are counted before that watch may be removed below.
    TakeChanges();
    if (watch_ >= 0 && (watchedDevice_ != static_cast<uint64_t>(folder.st_dev) ||
                        watchedInode_ != static_cast<uint64_t>(folder.st_ino)))
        Unwatch();
    if (watch_ < 0)
    {
        // Set through the descriptor, so that the watch is on this very folder even if its path
        // names another one by now. Changes made before it were not seen: every file is examined.
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        watch_ = inotify_add_watch(notify_, self.c_str(), kWatchedEvents);
        // Raised before the result is checked, so entries checked under an earlier watch do not
        // match a new or failed one.
        ++epoch_;
        // watch_ stays -1, so the next Refresh tries again.
        if (watch_ < 0)
            return false;
        watchedDevice_ = static_cast<uint64_t>(folder.st_dev);
        watchedInode_ = static_cast<uint64_t>(folder.st_ino);
    }
    return true;
}

std::shared_ptr<const TSummaryCache::TFields> TSummaryCache::Get(const std::string& statsFolder, const std::string& uin,
                                                                 uint32_t from, uint32_t to)
{
    // No folder descriptor: the file is stamped by its path and the watch is never consulted.
    return Get(statsFolder, -1, false, uin, from, to);
}

std::shared_ptr<const TSummaryCache::TFields> TSummaryCache::Get(const TFolder& folder, const std::string& uin,
                                                                 uint32_t from, uint32_t to)
{
    return Get(folder.path_, folder.fd_, folder.watched_, uin, from, to);
}

std::shared_ptr<const TSummaryCache::TFields> TSummaryCache::Get(const std::string& statsFolder, int folderFd,
                                                                 bool watched, const std::string& uin, uint32_t from,
                                                                 uint32_t to)
{
    const std::string path = TStatistics::FileNameIn(statsFolder, uin);
    // A held folder's path ends in "/", so the file's name follows it.
    const bool inFolder = folderFd >= 0 && path.size() > statsFolder.size();
    // Watch events name files relative to the watched folder, so this name is the key into
    // changes_.
    const std::string name = inFolder ? path.substr(statsFolder.size()) : std::string();
    TEntry current;
    current.from = from;
    current.to = to;
    if (watched && inFolder)
    {
        // The watch's state is taken before the stamp: a change after it shows on a later page.
        TMutexLock guard(lock_);
        // epoch_ starts at 1, so entries stored without a watch (epoch 0) never pass this check.
        current.epoch = epoch_;
        const auto seen = changes_.find(name);
        current.changes = seen == changes_.end() ? 0 : seen->second;
        const auto found = entries_.find(path);
        // A match means no event for this name and no epoch raise since the entry was checked, so
        // the file is not even stamped.
        if (found != entries_.end() && found->second.epoch == current.epoch &&
            found->second.changes == current.changes && found->second.from == from && found->second.to == to)
            return found->second.fields;
    }
    // The stamp is taken before the file is read: records added meanwhile change it again, and
    // the next call reads the file again.
    if (inFolder)
        current.exists = StampOfFileIn(folderFd, name, current.stamp);
    else
        current.exists = StampOfFile(path, current.stamp);
    // An empty path is neither looked up nor stored.
    if (!path.empty())
    {
        TMutexLock guard(lock_);
        const auto found = entries_.find(path);
        if (found != entries_.end() && found->second.exists == current.exists && found->second.stamp == current.stamp &&
            found->second.from == from && found->second.to == to)
        {
            // The stamp matched, so the entry takes the current watch state and the next page can
            // skip the stamp.
            found->second.epoch = current.epoch;
            found->second.changes = current.changes;
            return found->second.fields;
        }
    }
    // Computed without the lock; if TStatistics throws, nothing is stored.
    TStatistics reader;
    reader.SetFolder(statsFolder);
    reader.SelectMonitorSince(uin, from);
    TOptionsList written;
    reader.Summarize(from, to, -1, &written);
    auto fields = std::make_shared<TFields>();
    fields->reserve(static_cast<size_t>(written.Count()));
    for (int i = 0; i < written.Count(); ++i)
    {
        const std::string& line = written.Line(i);
        // The field name is the text before the first '='; a line without '=' is taken whole.
        const std::string field = line.substr(0, line.find('='));
        fields->emplace_back(field, written.ReadString(field));
    }
    current.fields = fields;
    if (!path.empty())
    {
        TMutexLock guard(lock_);
        // At the limit the whole map is dropped rather than single entries.
        if (entries_.size() >= kMaxSummaries)
            entries_.clear();
        // Replaces any entry of an older stamp, period or watch state.
        entries_[path] = std::move(current);
    }
    return fields;
}

size_t TSummaryCache::Count() const
{
    TMutexLock guard(lock_);
    return entries_.size();
}

} // namespace wardlark
