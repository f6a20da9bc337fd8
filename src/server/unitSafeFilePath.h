#pragma once

#include <string>
#include <string_view>

namespace wardlark
{

// Maps `relativePath`, a path below `folder` as taken from a request URL ("normal.png",
// "icons/normal.png"), to an existing regular file inside `folder`, for serving files from one
// folder without ever reaching outside it.
//
// Returns true and sets `path` to the file's canonical absolute path (symbolic links resolved)
// when the file lies inside the canonical form of `folder`. Returns false, leaving `path`
// unchanged, when:
//   - `relativePath` is empty or absolute (begins with "/"), or holds a segment that is empty,
//     "." or "..";
//   - it holds a backslash, a "%" (escapes are never decoded, so no encoded dot, slash or NUL
//     can slip through), a NUL byte or any other control byte;
//   - `folder` or the file does not exist, or the file is not a regular file;
//   - the resolved file lies outside the resolved folder (a symbolic link pointing out of it).
// The check is made once: a caller must not let others replace files in `folder` between the
// check and the read. Never raises. Safe to call from any thread.
bool SafeFilePath(const std::string& folder, std::string_view relativePath, std::string& path);

} // namespace wardlark
