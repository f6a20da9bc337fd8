#pragma once

#include <string>
#include <vector>

namespace wardlark
{

// The sound files offered for alerts: "sounds.dat" in the data folder, plain text with one
// full path per line, kept sorted without regard to case and without duplicates.
//
// Reading the list drops the entries whose file no longer exists and adds every "*.wav" file
// of the system sound folders (found down to a few levels, at most a few thousand), then
// writes the list back (0600, whatever mode an older file had). Adding a file keeps the list
// as it was when the file does not exist. A list that cannot be written stays as it is on
// disk; the calls still answer the list they built.
//
// Thread safety: none; called on the main thread by the settings dialogs.
class TKnownSounds
{
public:
    // `dataFolder` ends with "/"; `mediaFolders` are searched for WAV files (the system sound
    // folders by default, see SystemSoundFolders).
    explicit TKnownSounds(std::string dataFolder, std::vector<std::string> mediaFolders = SystemSoundFolders());

    // Reads "sounds.dat", drops missing files, adds the media folders' WAV files, writes the
    // list back and answers it.
    const std::vector<std::string>& Load();
    // Adds `path` when the file exists and no entry equals it ignoring case, and writes the list
    // back. True when the path is in the list afterwards.
    bool Add(const std::string& path);
    const std::vector<std::string>& Files() const { return files_; }
    // The entry equal to `path` ignoring case, or "" when none is.
    std::string Find(const std::string& path) const;

    // "/usr/share/sounds/" and "/usr/local/share/sounds/".
    static std::vector<std::string> SystemSoundFolders();
    // At most this many WAV files are taken from the media folders.
    static constexpr size_t kMaxMediaFiles = 2000;

private:
    void Normalise();
    void Save() const;

    std::string dataFolder_;
    std::vector<std::string> mediaFolders_;
    std::vector<std::string> files_;
};

} // namespace wardlark
