#include "reports/unitReportArchive.h"

#include "support/unitSystem.h"
#include "support/unitTextRoutines.h"

#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

namespace wardlark
{
namespace
{

namespace fs = std::filesystem;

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

} // namespace

int CopyReportImages(const std::string& folder, const std::string& sharedFolder)
{
    const std::string target = WithTrailingDelimiter(folder) + "images/";
    if (!ForceDirectories(target))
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
        if (!it->is_regular_file(error) || LowerCase(path.extension().string()) != ".png")
            continue;
        std::error_code copyError;
        fs::copy_file(path, target + path.filename().string(), fs::copy_options::overwrite_existing, copyError);
        if (copyError)
            result = kImagesCopyFailed;
    }
    return result;
}

bool ZipFolder(const std::string& folder, const std::string& zipPath)
{
    std::vector<fs::path> entries;
    try
    {
        CollectEntries(fs::path(folder), fs::path(folder), entries);
    }
    catch (const std::exception&)
    {
        return false;
    }
    int error = 0;
    zip_t* archive = zip_open(zipPath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr)
        return false;
    bool ok = true;
    for (const fs::path& relative : entries)
    {
        const std::string name = relative.generic_string();
        const std::string full = WithTrailingDelimiter(folder) + name;
        std::error_code statusError;
        const fs::file_status status = fs::symlink_status(full, statusError);
        if (statusError)
        {
            ok = false;
            break;
        }
        if (fs::is_directory(status))
        {
            if (zip_dir_add(archive, name.c_str(), ZIP_FL_ENC_UTF_8) < 0)
            {
                ok = false;
                break;
            }
            continue;
        }
        if (!fs::is_regular_file(status))
            continue;
        zip_source_t* source = zip_source_file(archive, full.c_str(), 0, -1);
        if (source == nullptr)
        {
            ok = false;
            break;
        }
        const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
        if (index < 0)
        {
            zip_source_free(source);
            ok = false;
            break;
        }
        // Images are compressed already; deflating them again only costs time.
        if (LowerCase(relative.extension().string()) == ".png")
            zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    }
    if (ok && zip_close(archive) == 0)
        return true;
    zip_discard(archive);
    std::error_code ignored;
    fs::remove(zipPath, ignored);
    return false;
}

} // namespace wardlark
