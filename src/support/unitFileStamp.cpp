/*
 * Fills a TFileStamp from stat data for a path, an open descriptor or a name inside an open
 * folder. All three go through one converter that accepts only regular files and turns each time
 * into a single nanosecond count.
 */
#include "support/unitFileStamp.h"

#include <sys/stat.h>

namespace wardlark
{

namespace
{

bool FromStat(const struct stat& info, TFileStamp& stamp)
{
    // Tested before any field is set, so a refused entry leaves the caller's stamp as it was.
    if (!S_ISREG(info.st_mode))
        return false;
    constexpr int64_t kNsPerSecond = 1000000000;
    stamp.Device = static_cast<uint64_t>(info.st_dev);
    stamp.Inode = static_cast<uint64_t>(info.st_ino);
    stamp.Size = static_cast<int64_t>(info.st_size);
    // Example: tv_sec 3 and tv_nsec 250 give 3000000250.
    stamp.ModifiedNs = static_cast<int64_t>(info.st_mtim.tv_sec) * kNsPerSecond + info.st_mtim.tv_nsec;
    stamp.ChangedNs = static_cast<int64_t>(info.st_ctim.tv_sec) * kNsPerSecond + info.st_ctim.tv_nsec;
    return true;
}

} // namespace

bool StampOfFile(const std::string& path, TFileStamp& stamp)
{
    struct stat info
    {
    };
    return stat(path.c_str(), &info) == 0 && FromStat(info, stamp);
}

bool StampOfDescriptor(int fd, TFileStamp& stamp)
{
    struct stat info
    {
    };
    return fstat(fd, &info) == 0 && FromStat(info, stamp);
}

bool StampOfFileIn(int folderFd, const std::string& name, TFileStamp& stamp)
{
    struct stat info
    {
    };
    return fstatat(folderFd, name.c_str(), &info, 0) == 0 && FromStat(info, stamp);
}

} // namespace wardlark
