#pragma once

#include "support/unitStreams.h"

#include <string>

namespace wardlark
{

// Files that steer the program (the registry store that names the data folder, the settings,
// the monitor lists) must come from its own user: one that another user owns or may change
// could point the program at a monitor list whose console monitors then run as our user. Such
// files are refused, never loaded.
//
// Thread safety: every function may be called from any thread.

// Why the open file `fd` must not be trusted: empty when it is a regular file that belongs to
// the process's user (or to root) and neither its group nor other users may write; otherwise
// a short reason, such as "it belongs to user nobody" or "other users may change it
// (permissions 0666)".
std::string UntrustedFileReason(int fd);

// The message that refuses `path` for `reason`.
std::string UntrustedFileMessage(const std::string& path, const std::string& reason);

// Says that a file is refused: `message` goes to the application log and to standard error.
void ReportUntrustedFile(const std::string& message);

// Opens `path` as TDirectMemoryStream::LoadFromFile does (`attempts` tries `delayMs` apart,
// EFileError on failure), then refuses it with EUntrustedFileError (UntrustedFileMessage) when
// UntrustedFileReason finds a reason, or loads the whole file into `target`. The check and the
// load use one descriptor, so the file cannot be swapped in between.
void LoadTrustedFile(TDirectMemoryStream& target, const std::string& path, int attempts, int delayMs);

} // namespace wardlark
