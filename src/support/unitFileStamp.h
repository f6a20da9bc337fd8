#pragma once

#include <cstdint>
#include <string>

namespace wardlark
{

// What tells one version of a file from another without reading it: device, inode, size and the
// modification and status-change times in nanoseconds. A file replaced by a rename has another
// inode, one rewritten in place another size or time. Two rewrites of the same size within one
// tick of the file system's clock are not told apart; caches that key on a stamp accept that.
struct TFileStamp
{
    uint64_t Device = 0;
    uint64_t Inode = 0;
    int64_t Size = -1;
    int64_t ModifiedNs = 0;
    int64_t ChangedNs = 0;

    bool operator==(const TFileStamp&) const = default;
};

// The stamp of the regular file `path` (links followed), or of the open descriptor `fd`. False,
// with `stamp` unchanged, when it is missing, no regular file or cannot be examined.
bool StampOfFile(const std::string& path, TFileStamp& stamp);
bool StampOfDescriptor(int fd, TFileStamp& stamp);
// The stamp of the regular file `name` in the folder open as `folderFd` (links followed), as
// StampOfFile: a caller that examines many files of one folder saves looking up the folder's
// path for each.
bool StampOfFileIn(int folderFd, const std::string& name, TFileStamp& stamp);

} // namespace wardlark
