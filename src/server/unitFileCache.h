#pragma once

#include "support/unitFileStamp.h"
#include "support/unitMutex.h"

#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace wardlark
{

// The small files of one folder (icons, images) kept in memory for a web server that sends them
// again and again, so that a request costs one stat of the file instead of resolving its path
// and reading it.
//
// A file is looked up by its path below the folder with SafeFilePath's rules (no "..", no link
// that leads out of the folder, a regular file). Every lookup compares the file's stamp (see
// TFileStamp) with the one taken when it was read, so a changed or replaced file is read again
// at once; the path itself is resolved again at most every ResolveInterval, so a link that was
// changed to lead elsewhere, or out of the folder, is followed after that interval at the latest.
//
// Memory is bounded: the bytes of all files kept (plus their names) stay within the capacity,
// the least recently used files leaving first, and a file above the per-file limit is never
// kept: the caller reads it itself.
//
// Thread safety: every call may run on any thread, several at once. The bytes handed out are
// shared and never change; a reader keeps them as long as it holds them.
class TFileCache
{
public:
    enum class TFind
    {
        Found,    // `bytes` holds the file's content as it is now
        TooLarge, // `path` names the resolved file, larger than the per-file limit
        Missing,  // no such file below the folder, not allowed, or not readable
    };

    static constexpr std::chrono::milliseconds kResolveInterval{1000};

    // A cache of the files below `folder` holding at most `capacityBytes`, each file at most
    // `maxFileBytes`. Nothing is read before the first Find.
    TFileCache(std::string folder, size_t capacityBytes, size_t maxFileBytes);
    TFileCache(const TFileCache&) = delete;
    TFileCache& operator=(const TFileCache&) = delete;

    // Looks for `relativePath` below the folder; see TFind. Never raises.
    TFind Find(std::string_view relativePath, std::shared_ptr<const std::string>& bytes, std::string& path);

    // What is kept now: the bytes counted against the capacity, and the number of files.
    size_t Bytes() const;
    size_t Count() const;

private:
    using TClock = std::chrono::steady_clock;
    // One version of a file as read: never changed once made, shared with the readers.
    struct TVersion
    {
        std::string path; // resolved
        TFileStamp stamp;
        std::string bytes;
    };
    struct TEntry
    {
        std::shared_ptr<const TVersion> version;
        TClock::time_point resolved;
        std::list<std::string>::iterator use; // in uses_
    };

    static size_t Cost(const std::string& key, const TEntry& entry);
    // Reads the resolved file `path`; Found (with `version`), TooLarge or Missing as Find.
    TFind Load(const std::string& path, std::shared_ptr<const TVersion>& version) const;
    void Keep(const std::string& key, TEntry entry) REQUIRES(lock_);
    void Forget(const std::string& key) REQUIRES(lock_);

    const std::string folder_;
    const size_t capacity_;
    const size_t maxFile_;

    mutable TMutex lock_;
    std::unordered_map<std::string, TEntry> entries_ GUARDED_BY(lock_);
    std::list<std::string> uses_ GUARDED_BY(lock_); // most recent first
    size_t bytes_ GUARDED_BY(lock_) = 0;
};

} // namespace wardlark
