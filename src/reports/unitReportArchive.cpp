/*
 * Prepares report output folders: it copies the shared PNG images into a folder and packs a whole
 * folder into a ZIP archive. ZipFolder first walks the tree with CollectEntries, getting sorted
 * relative paths. AddEntries then adds each folder and regular file to a libzip archive. Finally
 * zip_close writes the archive through TArchiveSink, a function source that writes into a
 * TAtomicFile. The sink reports errors through its own zip_error_t and only records that libzip
 * asked to remove an empty archive. ZipFolder alone decides whether to commit the file or delete
 * whatever is at the target path.
 */
#include "reports/unitReportArchive.h"

#include "support/unitAtomicFile.h"
#include "support/unitSystem.h"
#include "support/unitTextRoutines.h"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

namespace wardlark
{
namespace
{

namespace fs = std::filesystem;

// Children are sorted by path, and each folder is listed before its contents, so the same tree
// always gives the same entry order. A symlink to a folder is listed but not followed, so a link
// loop cannot recurse forever. directory_iterator throws on an unreadable folder, and ZipFolder
// catches it.
void CollectEntries(const fs::path& root, const fs::path& folder, std::vector<fs::path>& entries)
{
    std::vector<fs::directory_entry> children;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        children.push_back(entry);
    std::sort(children.begin(), children.end(),
              [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
    for (const fs::directory_entry& entry : children)
    {
        entries.push_back(fs::relative(entry.path(), root));
        if (entry.is_directory() && !entry.is_symlink())
            CollectEntries(root, entry.path(), entries);
    }
}

// Adds every collected entry below `folder` to the archive; false at the first failure.
bool AddEntries(zip_t* archive, const std::string& folder, const std::vector<fs::path>& entries)
{
    for (const fs::path& relative : entries)
    {
        const std::string name = relative.generic_string();
        const std::string full = WithTrailingDelimiter(folder) + name;
        std::error_code statusError;
        // symlink_status does not follow links, so a symlink is neither a folder nor a regular
        // file. It is skipped below, as are sockets, pipes and devices.
        const fs::file_status status = fs::symlink_status(full, statusError);
        if (statusError)
            return false;
        if (fs::is_directory(status))
        {
            if (zip_dir_add(archive, name.c_str(), ZIP_FL_ENC_UTF_8) < 0)
                return false;
            continue;
        }
        if (!fs::is_regular_file(status))
            continue;
        // Length -1 means the whole file. libzip reads the file only when zip_close runs, so a
        // file that becomes unreadable by then fails the close instead of this call.
        zip_source_t* source = zip_source_file(archive, full.c_str(), 0, -1);
        if (source == nullptr)
            return false;
        // ZIP_FL_OVERWRITE replaces an entry of the same name. If the add fails the source still
        // belongs to this code and is freed here; if it succeeds the archive owns it.
        const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
        if (index < 0)
        {
            zip_source_free(source);
            return false;
        }
        // Images are compressed already; deflating them again only costs time.
        if (LowerCase(relative.extension().string()) == ".png")
            zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    }
    return true;
}

// A libzip source that writes the archive into a TAtomicFile, so that the archive reaches its
// name the same way as every other file the program replaces (libzip's own file source would
// make a temporary file of its own). Reading is never asked for: the archive is always new.
class TArchiveSink
{
public:
    // error_ keeps the last failure set by Fail, and libzip fetches it through ZIP_SOURCE_ERROR.
    explicit TArchiveSink(TAtomicFile& file) : file_(file) { zip_error_init(&error_); }
    ~TArchiveSink() { zip_error_fini(&error_); }
    TArchiveSink(const TArchiveSink&) = delete;
    TArchiveSink& operator=(const TArchiveSink&) = delete;

    // `state` is the sink pointer given to zip_source_function_create, so this must stay alive
    // until the archive is closed or discarded.
    static zip_int64_t Callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command)
    {
        auto& sink = *static_cast<TArchiveSink*>(state);
        try
        {
            return sink.Handle(data, length, command);
        }
        catch (...)
        {
            // Nothing may be thrown through libzip.
            return sink.Fail(ZIP_ER_WRITE, EIO);
        }
    }

    bool Removed() const { return removed_; }

private:
    zip_int64_t Fail(int zipError, int systemError)
    {
        zip_error_set(&error_, zipError, systemError);
        return -1;
    }

    zip_int64_t Handle(void* data, zip_uint64_t length, zip_source_cmd_t command)
    {
        TStream& stream = file_.Stream();
        switch (command)
        {
        case ZIP_SOURCE_SUPPORTS:
            // Only the write commands are claimed, which makes libzip treat this as a target it
            // writes into.
            return ZIP_SOURCE_SUPPORTS_WRITABLE;
        case ZIP_SOURCE_STAT:
            // No archive yet: libzip starts a new one.
            return Fail(ZIP_ER_READ, ENOENT);
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&error_, data, length);
        case ZIP_SOURCE_BEGIN_WRITE:
            // Each write pass starts from an empty stream, so nothing is left over from an earlier
            // pass.
            removed_ = false;
            stream.SetSize(0);
            return 0;
        case ZIP_SOURCE_WRITE:
        {
            const auto* bytes = static_cast<const char*>(data);
            zip_uint64_t written = 0;
            while (written < length)
            {
                // Write takes an int32 length, so a large block goes out in parts of at most 1 GiB
                // (1 << 30): a 3 GiB block takes three writes.
                const auto part = static_cast<int32_t>(std::min<zip_uint64_t>(length - written, 1u << 30));
                if (stream.Write(bytes + written, part) != part)
                    return Fail(ZIP_ER_WRITE, errno != 0 ? errno : EIO);
                written += static_cast<zip_uint64_t>(part);
            }
            return static_cast<zip_int64_t>(written);
        }
        case ZIP_SOURCE_SEEK_WRITE:
        {
            const auto* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, length, &error_);
            if (args == nullptr)
                return -1;
            // The whence values are mapped to the stream's origins, and any value other than
            // SEEK_CUR or SEEK_END is taken as the start.
            const int origin = args->whence == SEEK_CUR ? soCurrent : args->whence == SEEK_END ? soEnd : soBeginning;
            return stream.Seek(args->offset, origin) < 0 ? Fail(ZIP_ER_SEEK, EINVAL) : 0;
        }
        case ZIP_SOURCE_TELL_WRITE:
            // Seeking by 0 from the current position returns that position.
            return stream.Seek(0, soCurrent);
        case ZIP_SOURCE_COMMIT_WRITE:
        case ZIP_SOURCE_ROLLBACK_WRITE:
        case ZIP_SOURCE_FREE:
            // The caller commits or drops the file once zip_close has answered.
            return 0;
        // libzip asks for removal when it closes an archive that has no entries.
        case ZIP_SOURCE_REMOVE:
            // An archive without entries is no archive at all.
            removed_ = true;
            return 0;
        default:
            // Any other command fails, so libzip learns the sink cannot read.
            return Fail(ZIP_ER_OPNOTSUPP, 0);
        }
    }

    TAtomicFile& file_;
    zip_error_t error_;
    bool removed_ = false;
};

} // namespace

// A source folder that is missing or unreadable means nothing to copy, and the result is
// kImagesOk. A failure while iterating stops at once with kImagesCopyFailed. A failed copy only
// marks the result, and the loop goes on so the other images are still copied.
int CopyReportImages(const std::string& folder, const std::string& sharedFolder, mode_t fileMode, mode_t folderMode)
{
    const std::string target = WithTrailingDelimiter(folder) + "images/";
    if (!ForceDirectories(target, folderMode))
        return kImagesFolderNotCreated;
    const fs::path source = WithTrailingDelimiter(sharedFolder) + "reports/images/";
    std::error_code error;
    fs::directory_iterator it(source, error);
    if (error)
        return kImagesOk;
    int result = kImagesOk;
    for (; it != fs::directory_iterator(); it.increment(error))
    {
        if (error)
            return kImagesCopyFailed;
        const fs::path& path = it->path();
        // is_regular_file follows symlinks, and an error from it counts as not regular.
        // Lower-casing the extension lets ".PNG" match as well.
        if (!it->is_regular_file(error) || LowerCase(path.extension().string()) != ".png")
            continue;
        try
        {
            CopyFileReplacing(path.string(), target + path.filename().string(), fileMode);
        }
        catch (const std::exception&)
        {
            result = kImagesCopyFailed;
        }
    }
    return result;
}

bool ZipFolder(const std::string& folder, const std::string& zipPath)
{
    std::vector<fs::path> entries;
    try
    {
        // An unreadable tree fails before any file is created at `zipPath`.
        CollectEntries(fs::path(folder), fs::path(folder), entries);
    }
    catch (const std::exception&)
    {
        return false;
    }
    bool written = false;
    bool empty = false;
    try
    {
        // The sink is declared after the file so it is destroyed first. An exception from the
        // file, libzip or the sink leaves the file uncommitted, and the catch below leads to
        // removal.
        TAtomicFile file(zipPath, kPrivateFileMode);
        TArchiveSink sink(file);
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* target = zip_source_function_create(&TArchiveSink::Callback, &sink, &error);
        // ZIP_CREATE | ZIP_TRUNCATE, together with the sink answering STAT with ENOENT, make
        // libzip build a new archive without reading anything.
        zip_t* archive = target != nullptr ? zip_open_from_source(target, ZIP_CREATE | ZIP_TRUNCATE, &error) : nullptr;
        zip_error_fini(&error);
        // When the open fails, the function source has not been handed to an archive, so it is
        // freed here.
        if (archive == nullptr)
        {
            if (target != nullptr)
                zip_source_free(target);
        }
        else if (!AddEntries(archive, folder, entries) || zip_close(archive) != 0)
            zip_discard(archive);
        else if (sink.Removed())
            empty = true;
        else
        {
            file.Commit(false);
            written = true;
        }
    }
    catch (const std::exception&)
    {
    }
    // From here on, whether the archive failed or was empty, any file at `zipPath` is removed,
    // including one that was there before this call.
    if (written)
        return true;
    // A failed archive leaves none behind; neither does one without entries (as libzip does).
    std::error_code ignored;
    fs::remove(zipPath, ignored);
    // True only for a folder with no entries.
    return empty;
}

} // namespace wardlark
