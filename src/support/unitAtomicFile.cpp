#include "support/unitAtomicFile.h"

#include "support/unitErrors.h"
#include "support/unitRandom.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wardlark
{

namespace
{

constexpr int kNameAttempts = 100;
constexpr size_t kSuffixLength = 8;
constexpr size_t kCopyChunk = 65536;
constexpr char kNameCharacters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// Ends every temporary's name, so that strays can be told from the user's own files.
constexpr std::string_view kTemporaryExtension = ".wltmp";

// True for "<something>.<kSuffixLength letters or digits>.wltmp".
bool IsTemporaryName(std::string_view name)
{
    if (name.size() < 1 + 1 + kSuffixLength + kTemporaryExtension.size() || !name.ends_with(kTemporaryExtension))
        return false;
    name.remove_suffix(kTemporaryExtension.size());
    const std::string_view suffix = name.substr(name.size() - kSuffixLength);
    const bool random =
        std::all_of(suffix.begin(), suffix.end(),
                    [](char c) { return std::string_view(kNameCharacters).find(c) != std::string_view::npos; });
    return random && name[name.size() - kSuffixLength - 1] == '.';
}

// Eight letters or digits nobody can guess, for the temporary file's name.
std::string RandomSuffix()
{
    uint64_t bits = RandomBits();
    std::string suffix;
    for (size_t i = 0; i < kSuffixLength; ++i)
    {
        suffix += kNameCharacters[bits % (sizeof kNameCharacters - 1)];
        bits /= sizeof kNameCharacters - 1;
    }
    return suffix;
}

[[noreturn]] void RaiseCreateError(const std::string& path, int error)
{
    throw EFileError("Cannot create file \"" + path + "\". " + std::strerror(error));
}

// Fsyncs the folder holding `path` so that a rename inside it survives a power loss.
void SyncFolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
    {
        fsync(fd);
        close(fd);
    }
}

} // namespace

TAtomicFile::TAtomicFile(std::string path, mode_t mode, TFileModeRule rule) : path_(std::move(path))
{
    // lstat: a link at the target says nothing about the permissions the file should have.
    struct stat old
    {
    };
    const bool keepOld = rule == TFileModeRule::KeepTarget && lstat(path_.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    // A new file takes `mode` through open, so that the umask applies; the other cases start
    // private and get their exact bits with fchmod before any byte is written.
    const bool umaskApplies = rule == TFileModeRule::KeepTarget && !keepOld;
    const mode_t createMode = umaskApplies ? (mode & 0777) : 0600;
    int fd = -1;
    int error = EEXIST;
    for (int attempt = 0; attempt < kNameAttempts && fd < 0 && error == EEXIST; ++attempt)
    {
        temporary_ = path_ + "." + RandomSuffix() + std::string(kTemporaryExtension);
        fd = open(temporary_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, createMode);
        if (fd < 0)
            error = errno;
    }
    if (fd < 0)
        RaiseCreateError(path_, error);
    stream_ = std::make_unique<TFileStream>(fd, temporary_);
    // A file kept from before loses the write permissions `mode` does not grant: a file others
    // may change would be refused when it is loaded again.
    constexpr mode_t kOthersWrite = S_IWGRP | S_IWOTH;
    const mode_t kept = (old.st_mode & 0777 & ~kOthersWrite) | (old.st_mode & mode & kOthersWrite);
    if (!umaskApplies && fchmod(fd, keepOld ? kept : (mode & 0777)) != 0)
    {
        error = errno;
        stream_.reset();
        unlink(temporary_.c_str());
        RaiseCreateError(path_, error);
    }
}

TAtomicFile::~TAtomicFile()
{
    if (committed_)
        return;
    stream_.reset();
    unlink(temporary_.c_str());
}

void TAtomicFile::Write(std::string_view bytes)
{
    while (!bytes.empty())
    {
        // The stream counts in 32-bit sizes.
        const size_t part = std::min<size_t>(bytes.size(), 1u << 30);
        errno = 0;
        if (stream_->Write(bytes.data(), static_cast<int32_t>(part)) != static_cast<int32_t>(part))
            throw EFileError("Cannot write file \"" + path_ + "\". " + std::strerror(errno != 0 ? errno : EIO));
        bytes.remove_prefix(part);
    }
}

void TAtomicFile::Write(const TDirectMemoryStream& data)
{
    errno = 0;
    try
    {
        data.SaveToStream(*stream_);
    }
    catch (const EStreamError&)
    {
        // The failed write(2) is the last call that set errno.
        throw EFileError("Cannot write file \"" + path_ + "\". " + std::strerror(errno != 0 ? errno : EIO));
    }
}

void TAtomicFile::Commit(bool durable)
{
    if (durable)
        stream_->Flush();
    stream_.reset();
    if (rename(temporary_.c_str(), path_.c_str()) != 0)
    {
        const int error = errno;
        unlink(temporary_.c_str());
        committed_ = true; // nothing left to clean up
        RaiseCreateError(path_, error);
    }
    committed_ = true;
    if (durable)
        SyncFolderOf(path_);
}

void ReplaceFileContent(const std::string& path, std::string_view bytes, mode_t mode, TFileModeRule rule, bool durable)
{
    TAtomicFile file(path, mode, rule);
    file.Write(bytes);
    file.Commit(durable);
}

void CopyFileReplacing(const std::string& source, const std::string& target, mode_t mode)
{
    const int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        throw EFileError("Cannot open file \"" + source + "\". " + std::strerror(errno));
    const TFileStream input(in, source); // closes the descriptor
    TAtomicFile file(target, mode);
    std::string chunk(kCopyChunk, '\0');
    for (;;)
    {
        const ssize_t got = read(in, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw EFileError("Cannot read file \"" + source + "\". " + std::strerror(errno));
        if (got == 0)
            break;
        file.Write(std::string_view(chunk.data(), static_cast<size_t>(got)));
    }
    file.Commit(false);
}

int RemoveStrayTemporaries(const std::string& folder)
{
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (dir == nullptr)
        return 0;
    const int fd = dirfd(dir);
    int removed = 0;
    while (const dirent* entry = readdir(dir))
    {
        struct stat info
        {
        };
        // lstat: a link with such a name is removed as a link, never followed.
        if (IsTemporaryName(entry->d_name) && fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            !S_ISDIR(info.st_mode) && unlinkat(fd, entry->d_name, 0) == 0)
            ++removed;
    }
    closedir(dir);
    return removed;
}

} // namespace wardlark
