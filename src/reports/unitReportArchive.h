#pragma once

#include "support/unitSystem.h"

#include <string>

namespace wardlark
{

// Results of CopyReportImages.
inline constexpr int kImagesOk = 0;
inline constexpr int kImagesFolderNotCreated = -103;
inline constexpr int kImagesCopyFailed = -104;

// Creates `folder` + "images/" (missing folders with `folderMode`) and copies every "*.png" of
// `sharedFolder` + "reports/images/" into it, replacing files of the same names (new ones with
// `fileMode`, both less the umask). Returns kImagesOk (also when there is nothing to copy),
// kImagesFolderNotCreated or kImagesCopyFailed (a copy failed; the others were made).
int CopyReportImages(const std::string& folder, const std::string& sharedFolder, mode_t fileMode = kPrivateFileMode,
                     mode_t folderMode = kPrivateFolderMode);

// Writes every file and folder below `folder` into a new ZIP archive at `zipPath` (replacing a
// file there; a new archive is private to the user), with paths relative to `folder` and "/"
// between their parts. PNG images are
// stored, everything else deflated. Returns false, leaving no archive, when `folder` cannot be
// read or the archive cannot be written.
bool ZipFolder(const std::string& folder, const std::string& zipPath);

} // namespace wardlark
