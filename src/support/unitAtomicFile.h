#pragma once

#include "support/unitFileStream.h"

#include <string>
#include <string_view>
#include <sys/types.h>

namespace wardlark
{

// How the permissions of a replacement file are chosen.
enum class TFileModeRule
{
    KeepTarget, // an existing regular file at the target keeps its permissions, except write
                // permissions for the group or others that the requested mode does not grant;
                // a new file gets the requested mode less the process's umask
    Exactly,    // the requested mode, whatever the umask and the old file say
};

// Replaces one file whole. The new content goes to a temporary file that is created
// exclusively (O_CREAT | O_EXCL | O_NOFOLLOW) in the target's folder under the name
// "<target>.<8 random letters or digits>.wltmp", and Commit renames it over the target. A
// reader sees either the old or the new file, never a mix; a crash leaves at most a stray
// temporary beside the target, which RemoveStrayTemporaries recognises by that name. Nothing is ever written
// through a symbolic link: one planted at a temporary name makes that name taken, and one at
// the target itself is replaced by the new file, its own target left alone.
//
// Every file the program replaces (record files and their companions, settings, the registry
// store, logs cut short, saved check content, report pages, images and archives) is written
// through this class, so the rules above hold everywhere.
//
// Thread safety: an object belongs to one thread; different objects may work at once, also
// on one target (the last rename wins).
class TAtomicFile
{
public:
    // Creates the temporary file. `mode` and `rule` decide the permissions the file gets (see
    // TFileModeRule). Throws EFileError "Cannot create file \"<path>\". <reason>".
    TAtomicFile(std::string path, mode_t mode, TFileModeRule rule = TFileModeRule::KeepTarget);
    // Removes the temporary file unless Commit succeeded.
    ~TAtomicFile();
    TAtomicFile(const TAtomicFile&) = delete;
    TAtomicFile& operator=(const TAtomicFile&) = delete;

    // The temporary file, open for writing and reading at its start. Valid until Commit.
    TFileStream& Stream() { return *stream_; }
    // Appends `bytes` to the temporary file; a short write throws EFileError "Cannot write file
    // \"<path>\". <reason>" (the reason a full disk gives, for example).
    void Write(std::string_view bytes);
    // Appends the whole content of `data` (whatever its position) the same way.
    void Write(const TDirectMemoryStream& data);

    // With `durable`, flushes the data to the disk first; then renames the temporary file over
    // the target and, with `durable`, flushes the folder so that the rename survives a power
    // loss. Throws EFileError (the target unchanged, the temporary removed) on failure.
    void Commit(bool durable = true);

    const std::string& Path() const { return path_; }
    const std::string& TemporaryPath() const { return temporary_; }

private:
    std::string path_;
    std::string temporary_;
    std::unique_ptr<TFileStream> stream_;
    bool committed_ = false;
};

// Replaces `path` with `bytes` through a TAtomicFile. Throws EFileError or EStreamError.
void ReplaceFileContent(const std::string& path, std::string_view bytes, mode_t mode,
                        TFileModeRule rule = TFileModeRule::KeepTarget, bool durable = true);

// Replaces `target` with a copy of the file `source` through a TAtomicFile (not durable: a
// copy can be made again). Throws EFileError or EStreamError.
void CopyFileReplacing(const std::string& source, const std::string& target, mode_t mode);

// Removes the temporaries that saves cut short by a crash left directly in `folder` (files
// named like TAtomicFile's temporaries; nothing else is touched, no subfolder is entered).
// Only the one process that writes the folder may call it, before it saves anything there:
// another writer's temporary could be in use. Returns the number removed.
int RemoveStrayTemporaries(const std::string& folder);

} // namespace wardlark
