#include "support/unitAtomicFile.h"
#include "support/unitErrors.h"
#include "support/unitStreams.h"
#include "support/unitSystem.h"
#include "testFixtures.h"

#include <filesystem>
#include <sys/stat.h>

using namespace wardlark;

namespace
{

int CountEntries(const std::string& folder)
{
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
        ++entries;
    return entries;
}

TEST(AtomicFile, CommitReplacesWholeAndDroppingLeavesTheOldFile)
{
    test::TTempFolder folder;
    const std::string path = folder.File("target");
    test::WriteWholeFile(path, std::string(1000, 'o'));
    {
        TAtomicFile file(path, 0600);
        file.Write("half");
        EXPECT_EQ(ExtractFilePath(file.TemporaryPath()), folder.Path());
        EXPECT_EQ(test::ReadWholeFile(path), std::string(1000, 'o')); // nothing visible before Commit
    }
    EXPECT_EQ(test::ReadWholeFile(path), std::string(1000, 'o'));
    EXPECT_EQ(CountEntries(folder.Path()), 1);

    ReplaceFileContent(path, "new", 0600);
    EXPECT_EQ(test::ReadWholeFile(path), "new");
    EXPECT_EQ(CountEntries(folder.Path()), 1);

    CopyFileReplacing(path, folder.File("copy"), 0600);
    EXPECT_EQ(test::ReadWholeFile(folder.File("copy")), "new");
    EXPECT_THROW(CopyFileReplacing(folder.File("missing"), folder.File("copy"), 0600), EFileError);
    EXPECT_EQ(test::ReadWholeFile(folder.File("copy")), "new");
    EXPECT_THROW(ReplaceFileContent(folder.File("no/such/folder/file"), "x", 0600), EFileError);
    EXPECT_EQ(CountEntries(folder.Path()), 2);
}

// A crash leaves a temporary beside its target; the sweep removes exactly such names and
// leaves the user's files that only look alike.
TEST(AtomicFile, StrayTemporariesAreRemovedAndNothingElse)
{
    test::TTempFolder folder;
    std::string stray;
    {
        TAtomicFile file(folder.File("wardlarks.dat"), 0600);
        stray = file.TemporaryPath();
    }
    // What a killed save leaves: the temporary under its own name, half written.
    test::WriteWholeFile(stray, "half");
    std::filesystem::create_symlink("/nonexistent", folder.File("link.Ab3dE9xQ.wltmp"));
    const char* kept[] = {"wardlarks.dat",    "notes.Ab3dE9xQ.tmp", "a.Ab3dE9x.wltmp",
                          "a.Ab3dE9x!.wltmp", "Ab3dE9xQ.wltmp",     "x.Ab3dE9xQ.wltmp.old"};
    for (const char* name : kept)
        test::WriteWholeFile(folder.File(name), "mine");
    std::filesystem::create_directory(folder.File("d.Ab3dE9xQ.wltmp"));

    EXPECT_EQ(RemoveStrayTemporaries(folder.Path()), 2);
    EXPECT_FALSE(std::filesystem::exists(stray));
    for (const char* name : kept)
        EXPECT_EQ(test::ReadWholeFile(folder.File(name)), "mine") << name;
    EXPECT_TRUE(std::filesystem::is_directory(folder.File("d.Ab3dE9xQ.wltmp")));
    EXPECT_EQ(RemoveStrayTemporaries(folder.File("missing")), 0);
}

// A link planted at the target is replaced by the new file; what it points to stays as it was.
TEST(AtomicFile, LinkAtTheTargetIsReplacedNotFollowed)
{
    test::TTempFolder folder;
    const std::string victim = folder.File("victim");
    test::WriteWholeFile(victim, "precious");
    chmod(victim.c_str(), 0640);
    const std::string linked = folder.File("page.htm");
    std::filesystem::create_symlink(victim, linked);
    ReplaceFileContent(linked, "page", 0644);
    CopyFileReplacing(linked, folder.File("copy.htm"), 0644);
    std::filesystem::create_symlink(victim, folder.File("copy2.htm"));
    CopyFileReplacing(linked, folder.File("copy2.htm"), 0644);

    EXPECT_TRUE(test::ReadWholeFile(victim) == "precious") << "a planted link was written through";
    for (const char* name : {"page.htm", "copy2.htm"})
    {
        EXPECT_FALSE(std::filesystem::is_symlink(folder.File(name))) << name;
        EXPECT_EQ(test::ReadWholeFile(folder.File(name)), "page") << name;
    }
    struct stat info
    {
    };
    ASSERT_EQ(stat(victim.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

// What the program creates under the common umask 022: its own files and folders for the user
// alone, published ones with the usual permissions; a file that exists keeps its permissions.
TEST(FileModes, NewFilesArePrivateUnlessPublished)
{
    const test::TScopedUmask mask(022);
    test::TTempFolder folder;
    TMemoryStream content;
    content.LoadFromString("secret");
    content.SaveToFile(folder.File("saved"), 1, 0);
    {
        TFileStream created(folder.File("created"), TFileMode::Create);
        TFileStream appended(folder.File("appended"), TFileMode::OpenOrCreate);
        TFileStream rewritten(folder.File("rewritten"), TFileMode::Rewrite);
    }
    ReplaceFileContent(folder.File("published"), "page", kPublishedFileMode);
    test::WriteWholeFile(folder.File("chosen"), "old");
    chmod(folder.File("chosen").c_str(), 0640);
    ReplaceFileContent(folder.File("chosen"), "new", kPrivateFileMode);
    ReplaceFileContent(folder.File("exact"), "x", 0640, TFileModeRule::Exactly);
    // A private file that others could change would be refused when loaded again: the write
    // permissions for group and others go; a published one keeps what the user gave it.
    for (const char* name : {"shared", "shared-page"})
    {
        test::WriteWholeFile(folder.File(name), "old");
        chmod(folder.File(name).c_str(), 0664);
    }
    ReplaceFileContent(folder.File("shared"), "new", kPrivateFileMode);
    ReplaceFileContent(folder.File("shared-page"), "new", kPublishedFileMode);
    ASSERT_TRUE(ForceDirectories(folder.File("a/b/c")));
    ASSERT_TRUE(ForceDirectories(folder.File("site/images"), kPublishedFolderMode));

    const std::pair<const char*, int> expected[] = {
        {"saved", 0600},  {"created", 0600},     {"appended", 0600}, {"rewritten", 0600},   {"published", 0644},
        {"chosen", 0640}, {"exact", 0640},       {"a", 0700},        {"a/b", 0700},         {"a/b/c", 0700},
        {"site", 0755},   {"site/images", 0755}, {"shared", 0644},   {"shared-page", 0664},
    };
    for (const auto& [name, mode] : expected)
        EXPECT_EQ(test::ModeOf(folder.File(name)), mode) << name;
}

} // namespace
