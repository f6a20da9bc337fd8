#pragma once

#include "support/unitStreams.h"

#include <string>
#include <utility>

namespace wardlark
{

// How a file is opened. Read modes deny writers (a shared lock); write modes deny other
// writers and readers that ask for a lock (an exclusive lock). Locks are advisory `flock`
// locks, so they bind the program's own processes and threads, which is what the retry
// counts of the callers are for.
enum class TFileMode
{
    ReadDenyWrite, // existing file, read only
    ReadWrite,     // existing file, read and write
    Create,        // created or truncated, write only
    Rewrite,       // existing file kept and written from its start, missing file created; write
                   // only. The writer cuts the old rest off with SetSize(Position()) when done.
                   // Opening without O_CREAT spares the folder's lock when many threads rewrite
                   // files in one folder, and not truncating to nothing first spares the flush
                   // a file system does at close for a file truncated and written again (ext4)
    OpenOrCreate,  // existing file kept, missing file created; read and write
    Append,        // existing file kept, missing file created; write only, every write lands at
                   // the end (O_APPEND), so an append needs no seek and no read
};

// A file as a stream. Opening never blocks on a lock: a locked file counts as a failed try.
// A file the stream creates is private to the user (kPrivateFileMode, unitSystem.h).
class TFileStream : public TStream
{
public:
    // Opens `path` in `mode` with up to `attempts` tries (at least one), sleeping `delayMs`
    // after each failed try. Throws EFileError with the reason of the last failure.
    TFileStream(const std::string& path, TFileMode mode, int attempts = 1, int delayMs = 0);
    // Takes over `fd`, an open descriptor of the file at `path`, as it is (no lock is taken);
    // the stream closes it.
    TFileStream(int fd, std::string path) : path_(std::move(path)), fd_(fd) {}
    ~TFileStream() override;

    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    int64_t Seek(int64_t offset, int origin) override;
    int64_t Size() const override;
    void SetSize(int64_t size) override;

    // Writes the file's data to the disk. Throws EFileError on failure.
    void Flush();

    const std::string& Path() const { return path_; }
    int Handle() const { return fd_; }

private:
    std::string path_;
    int fd_ = -1;
};

// Opens a file, or returns nullptr instead of throwing. For diagnostics code that must
// never raise.
std::unique_ptr<TFileStream> TryOpenFile(const std::string& path, TFileMode mode, int attempts, int delayMs);

} // namespace wardlark
