/*
 * Keeps the bytes of small files below one folder in memory, keyed by the relative path asked for.
 * Find looks the entry up under the lock, then compares the file's current stamp with the stamp of
 * the version held without holding the lock. The path is resolved again through SafeFilePath only
 * when the entry is new, older than kResolveInterval or changed, and Load reads the file only when
 * the resolved file or its stamp differ. Keep and Forget run under lock_ and hold entries_, the
 * recency list uses_ and the byte total bytes_ in step, evicting from the least recently used end.
 */
#include "server/unitFileCache.h"

#include "server/unitSafeFilePath.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace wardlark
{

namespace
{

// Closes the descriptor it was given when it goes.
class TDescriptor
{
public:
    explicit TDescriptor(int fd) : fd_(fd) {}
    ~TDescriptor()
    {
        // A failed open leaves -1 here, which is not closed.
        if (fd_ >= 0)
            close(fd_);
    }
    TDescriptor(const TDescriptor&) = delete;
    TDescriptor& operator=(const TDescriptor&) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
};

} // namespace

TFileCache::TFileCache(std::string folder, size_t capacityBytes, size_t maxFileBytes)
    : folder_(std::move(folder)), capacity_(capacityBytes), maxFile_(maxFileBytes)
{
}

size_t TFileCache::Cost(const std::string& key, const TEntry& entry)
{
    // Content, resolved path and key together are what bytes_ counts: a 1000-byte file at a
    // 20-character resolved path under a 10-character key costs 1030.
    return entry.version->bytes.size() + entry.version->path.size() + key.size();
}

TFileCache::TFind TFileCache::Load(const std::string& path, std::shared_ptr<const TVersion>& version) const
{
    // O_CLOEXEC keeps the descriptor from being inherited by programs started with exec.
    const TDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    auto loaded = std::make_shared<TVersion>();
    loaded->path = path;
    // The stamp is taken before the bytes are read: a file that changes while it is read has
    // another stamp at the next look, and is read again then.
    if (file.Get() < 0 || !StampOfDescriptor(file.Get(), loaded->stamp))
        return TFind::Missing;
    if (loaded->stamp.Size > static_cast<int64_t>(maxFile_))
        return TFind::TooLarge;
    // Exactly the stamped size is read; bytes added after the stamp was taken come in only once
    // the stamp differs at a later look.
    loaded->bytes.resize(static_cast<size_t>(loaded->stamp.Size));
    size_t done = 0;
    while (done < loaded->bytes.size())
    {
        const ssize_t got = read(file.Get(), loaded->bytes.data() + done, loaded->bytes.size() - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return TFind::Missing; // unreadable, or cut short while it was read
        done += static_cast<size_t>(got);
    }
    // `version` is written only on Found, so it is left as it was on every other result.
    version = std::move(loaded);
    return TFind::Found;
}

void TFileCache::Forget(const std::string& key)
{
    const auto found = entries_.find(key);
    if (found == entries_.end())
        return;
    // Cost uses the same key and entry that Keep added, so bytes_ returns exactly to its earlier
    // total.
    bytes_ -= Cost(found->first, found->second);
    uses_.erase(found->second.use);
    entries_.erase(found);
}

void TFileCache::Keep(const std::string& key, TEntry entry)
{
    // An older entry for the key leaves first so its cost is not counted twice; if the new one is
    // then too large for the whole capacity, the key ends up with no entry.
    Forget(key);
    const size_t cost = Cost(key, entry);
    if (cost > capacity_)
        return;
    while (bytes_ + cost > capacity_ && !uses_.empty())
    {
        // Copied, since Forget erases the list node a reference would point into.
        const std::string oldest = uses_.back();
        Forget(oldest);
    }
    uses_.push_front(key);
    // The entry holds its own place in uses_; a list iterator stays valid through splices and the
    // erasure of other nodes.
    entry.use = uses_.begin();
    bytes_ += cost;
    entries_.emplace(key, std::move(entry));
}

TFileCache::TFind TFileCache::Find(std::string_view relativePath, std::shared_ptr<const std::string>& bytes,
                                   std::string& path)
{
    const std::string key(relativePath);
    const TClock::time_point now = TClock::now();
    std::shared_ptr<const TVersion> known;
    bool fresh = false;
    {
        // The lock covers only map and list work; stat, path resolution and reading run without
        // it, so a slow disk holds up no other caller.
        TMutexLock guard(lock_);
        const auto found = entries_.find(key);
        if (found != entries_.end())
        {
            known = found->second.version;
            fresh = now - found->second.resolved < kResolveInterval;
            // Moves the key to the front of uses_, marking it most recently used.
            uses_.splice(uses_.begin(), uses_, found->second.use);
        }
    }
    TFileStamp current;
    if (known && fresh && StampOfFile(known->path, current) && current == known->stamp)
    {
        // Shares ownership of the whole version but points at its bytes, so they outlive eviction
        // for as long as the caller holds them.
        bytes = std::shared_ptr<const std::string>(known, &known->bytes);
        return TFind::Found;
    }
    // Resolved again: the entry is new, its resolution old, or its file changed (and with it,
    // perhaps, where the path leads).
    std::string resolved;
    if (!SafeFilePath(folder_, relativePath, resolved))
    {
        TMutexLock guard(lock_);
        Forget(key);
        return TFind::Missing;
    }
    path = resolved;
    std::shared_ptr<const TVersion> version;
    TFind result = TFind::Found;
    // Same target and same stamp after a new resolution: the bytes held are reused without
    // reading, and Keep below only renews the resolution time.
    if (known && known->path == resolved && StampOfFile(resolved, current) && current == known->stamp)
        version = known;
    else
        result = Load(resolved, version);
    // Other threads may have changed or evicted the entry while the lock was free; Keep replaces
    // whatever is there now.
    TMutexLock guard(lock_);
    if (result != TFind::Found)
    {
        Forget(key);
        return result;
    }
    Keep(key, TEntry{version, now, {}});
    bytes = std::shared_ptr<const std::string>(version, &version->bytes);
    return TFind::Found;
}

size_t TFileCache::Bytes() const
{
    TMutexLock guard(lock_);
    return bytes_;
}

size_t TFileCache::Count() const
{
    TMutexLock guard(lock_);
    return entries_.size();
}

} // namespace wardlark
