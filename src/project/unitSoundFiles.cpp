/*
 * Keeps a list of sound file paths in memory, sorted without regard to case and free of
 * duplicates, and mirrors it to a CRLF text file in the data folder. Load rebuilds the list from
 * that file, keeping only the entries whose file still exists, then walks the media folders for
 * WAV files. Load and Add both normalise and save the list, while Find and Files only read it.
 * Save swallows write failures, so callers still get the list as built.
 */
#include "project/unitSoundFiles.h"

#include "support/unitAtomicFile.h"
#include "support/unitSystem.h"
#include "support/unitTextRoutines.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace wardlark
{

namespace
{

constexpr const char* kSoundsFile = "sounds.dat";
// A list file larger than this is not read: it was not written by the program.
constexpr std::uintmax_t kMaxListBytes = 4 * 1024 * 1024;
constexpr int kMaxMediaDepth = 4;

bool IsWav(const std::filesystem::path& path)
{
    return SameText(path.extension().string(), ".wav");
}

} // namespace

TKnownSounds::TKnownSounds(std::string dataFolder, std::vector<std::string> mediaFolders)
    : dataFolder_(WithTrailingDelimiter(dataFolder)), mediaFolders_(std::move(mediaFolders))
{
}

std::vector<std::string> TKnownSounds::SystemSoundFolders()
{
    return {"/usr/share/sounds/", "/usr/local/share/sounds/"};
}

const std::vector<std::string>& TKnownSounds::Load()
{
    files_.clear();
    const std::string listPath = dataFolder_ + kSoundsFile;
    std::error_code error;
    const auto size = std::filesystem::file_size(listPath, error);
    if (!error && size <= kMaxListBytes)
    {
        std::ifstream in(listPath, std::ios::binary);
        std::string line;
        while (std::getline(in, line))
        {
            // Save ends each line with "\r\n". getline leaves the "\r" in place, so it is stripped
            // here for the path to name the real file.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (!line.empty() && FileExists(line))
                files_.push_back(line);
        }
    }
    // One count covers all media folders, so kMaxMediaFiles caps the total rather than each
    // folder.
    size_t taken = 0;
    for (const std::string& folder : mediaFolders_)
    {
        namespace fs = std::filesystem;
        fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
        for (; !error && it != fs::recursive_directory_iterator() && taken < kMaxMediaFiles; it.increment(error))
        {
            // Entries at depth 4 are still listed, but directories at that depth are not entered.
            if (it.depth() >= kMaxMediaDepth)
                it.disable_recursion_pending();
            if (it->is_regular_file(error) && IsWav(it->path()))
            {
                files_.push_back(it->path().string());
                ++taken;
            }
        }
        // An error ends the walk of that folder only; clearing it lets the next folder be
        // searched.
        error.clear();
    }
    Normalise();
    Save();
    return files_;
}

bool TKnownSounds::Add(const std::string& path)
{
    // An entry equal ignoring case counts as present, and the list is then neither changed nor
    // saved.
    if (!Find(path).empty())
        return true;
    if (path.empty() || !FileExists(path))
        return false;
    files_.push_back(path);
    Normalise();
    Save();
    return true;
}

std::string TKnownSounds::Find(const std::string& path) const
{
    for (const std::string& file : files_)
        if (SameText(file, path))
            return file;
    return "";
}

void TKnownSounds::Normalise()
{
    // The stable sort by lower case puts case variants side by side in their earlier order, so
    // unique keeps the first. In Load, a sounds.dat spelling of a path wins over a media-folder
    // spelling of the same path.
    std::stable_sort(files_.begin(), files_.end(),
                     [](const std::string& a, const std::string& b) { return LowerCase(a) < LowerCase(b); });
    files_.erase(std::unique(files_.begin(), files_.end(),
                             [](const std::string& a, const std::string& b) { return SameText(a, b); }),
                 files_.end());
}

void TKnownSounds::Save() const
{
    std::string text;
    for (const std::string& file : files_)
        text += file + "\r\n";
    try
    {
        ReplaceFileContent(dataFolder_ + kSoundsFile, text, kPrivateFileMode, TFileModeRule::Exactly);
    }
    catch (...)
    {
        // The list is a convenience: the dialog still offers what it found.
    }
}

} // namespace wardlark
