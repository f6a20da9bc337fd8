/*
 * Accepts a path taken from a request only when it names an existing regular file inside a given
 * folder. SafeSegments rejects unsafe text before the file system is touched. CanonicalPath then
 * resolves both the folder and the joined path with realpath. SafeFilePath compares the two
 * results by prefix and checks the file type.
 */
#include "server/unitSafeFilePath.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <memory>

namespace wardlark
{

namespace
{

bool CanonicalPath(const std::string& path, std::string& canonical)
{
    // With a null buffer, realpath allocates the result, which the unique_ptr frees with
    // std::free; it fails when any part of the path does not exist.
    const std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
    if (!resolved)
    {
        return false;
    }
    canonical = resolved.get();
    return true;
}

bool SafeSegments(std::string_view relativePath)
{
    // Empty paths, paths too long to resolve and absolute paths are all rejected here.
    if (relativePath.empty() || relativePath.size() >= PATH_MAX || relativePath.front() == '/')
    {
        return false;
    }
    for (const char c : relativePath)
    {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '\\' || c == '%')
        {
            return false;
        }
    }
    std::size_t start = 0;
    // Using "<=" lets a trailing slash produce a last, empty segment, so "icons/" splits into
    // "icons" and "" and is rejected. After the last segment, start becomes size + 1 and the loop
    // ends.
    while (start <= relativePath.size())
    {
        const std::size_t slash = relativePath.find('/', start);
        const std::size_t end = slash == std::string_view::npos ? relativePath.size() : slash;
        const std::string_view segment = relativePath.substr(start, end - start);
        if (segment.empty() || segment == "." || segment == "..")
        {
            return false;
        }
        start = end + 1;
    }
    return true;
}

} // namespace

bool SafeFilePath(const std::string& folder, std::string_view relativePath, std::string& path)
{
    if (!SafeSegments(relativePath))
    {
        return false;
    }
    std::string base;
    if (folder.empty() || !CanonicalPath(folder, base))
    {
        return false;
    }
    // Appending the slash makes the prefix test exact: with folder "/srv/www", the file
    // "/srv/wwwx/a" does not match "/srv/www/". When realpath returns "/", no second slash is
    // added.
    if (base.back() != '/')
    {
        base += '/';
    }
    std::string resolved;
    if (!CanonicalPath(base + std::string(relativePath), resolved))
    {
        return false;
    }
    // The resolved file must still lie below the resolved folder: a link inside the folder may
    // point anywhere.
    if (resolved.size() <= base.size() || resolved.compare(0, base.size(), base) != 0)
    {
        return false;
    }
    struct stat status
    {
    };
    // stat rejects a name that resolves to a directory, such as "icons", because only regular
    // files pass.
    if (stat(resolved.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
    {
        return false;
    }
    path = std::move(resolved);
    return true;
}

} // namespace wardlark
