#include "project/unitSoundFiles.h"

#include "testFixtures.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace wardlark
{
namespace
{

void Touch(const std::string& path)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << "RIFF";
}

TEST(KnownSounds, LoadDropsMissingFilesAddsMediaWavsSortedWithoutDuplicates)
{
    test::TTempFolder folder;
    const std::string media = folder.Path() + "media/";
    Touch(media + "b.wav");
    Touch(media + "deep/A.WAV");
    Touch(media + "notes.txt");
    Touch(folder.Path() + "mine/c.wav");
    // A kept entry, a vanished file, a duplicate of a media file in other case, a blank line.
    std::ofstream(folder.File("sounds.dat")) << folder.Path() << "mine/c.wav\r\n"
                                             << folder.Path() << "gone.wav\r\n"
                                             << media << "B.wav\r\n\r\n";
    Touch(media + "B.wav"); // the same name in other case is another file on Linux

    TKnownSounds sounds(folder.Path(), {media});
    // "b.wav" and "B.wav" compare equal ignoring case: one of them stays.
    ASSERT_EQ(sounds.Load().size(), 3u);
    EXPECT_EQ(sounds.Files()[1], media + "deep/A.WAV");
    EXPECT_EQ(sounds.Files()[2], folder.Path() + "mine/c.wav");
    EXPECT_TRUE(sounds.Files()[0] == media + "b.wav" || sounds.Files()[0] == media + "B.wav");

    // Written back, private, and read back the same.
    struct stat info
    {
    };
    ASSERT_EQ(stat(folder.File("sounds.dat").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    TKnownSounds again(folder.Path(), {});
    EXPECT_EQ(again.Load(), sounds.Files());
}

TEST(KnownSounds, AddKeepsOnlyExistingFilesAndFindsIgnoringCase)
{
    test::TTempFolder folder;
    Touch(folder.Path() + "x/Alarm.wav");
    TKnownSounds sounds(folder.Path(), {});
    sounds.Load();
    EXPECT_FALSE(sounds.Add(folder.Path() + "x/none.wav"));
    EXPECT_FALSE(sounds.Add(""));
    EXPECT_TRUE(sounds.Files().empty());
    EXPECT_TRUE(sounds.Add(folder.Path() + "x/Alarm.wav"));
    EXPECT_TRUE(sounds.Add(folder.Path() + "X/ALARM.wav")); // already there ignoring case
    ASSERT_EQ(sounds.Files().size(), 1u);
    EXPECT_EQ(sounds.Find(folder.Path() + "x/alarm.WAV"), folder.Path() + "x/Alarm.wav");
    TKnownSounds again(folder.Path(), {});
    EXPECT_EQ(again.Load(), sounds.Files());
}

} // namespace
} // namespace wardlark
