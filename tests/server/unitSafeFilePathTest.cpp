#include "server/unitSafeFilePath.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "testFixtures.h"

namespace wardlark
{
namespace
{

// A served folder "images/" with files and links, a sibling folder holding a secret, and the
// secret beside the served folder.
class SafeFilePathTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(mkdir(folder_.File("images").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(folder_.File("images/sub").c_str(), 0755), 0);
        ASSERT_EQ(mkdir(folder_.File("images-private").c_str(), 0755), 0);
        test::WriteWholeFile(folder_.File("images/normal.png"), "png");
        test::WriteWholeFile(folder_.File("images/sub/deep.png"), "deep");
        test::WriteWholeFile(folder_.File("images/a..b.png"), "dots");
        test::WriteWholeFile(folder_.File("secret.txt"), "secret");
        test::WriteWholeFile(folder_.File("images-private/key.png"), "key");
        ASSERT_EQ(symlink("../secret.txt", folder_.File("images/out.png").c_str()), 0);
        ASSERT_EQ(symlink(folder_.File("secret.txt").c_str(), folder_.File("images/absolute.png").c_str()), 0);
        ASSERT_EQ(symlink("../images-private", folder_.File("images/private").c_str()), 0);
        ASSERT_EQ(symlink("normal.png", folder_.File("images/alias.png").c_str()), 0);
        ASSERT_EQ(symlink("missing.png", folder_.File("images/dangling.png").c_str()), 0);
    }

    std::string Images() const { return folder_.File("images/"); }

    test::TTempFolder folder_;
};

TEST_F(SafeFilePathTest, FilesInsideTheFolderAreFound)
{
    struct TCase
    {
        const char* url;
        const char* content;
    };
    for (const TCase& c : {TCase{"normal.png", "png"}, TCase{"sub/deep.png", "deep"}, TCase{"a..b.png", "dots"},
                           TCase{"alias.png", "png"}})
    {
        std::string path;
        ASSERT_TRUE(SafeFilePath(Images(), c.url, path)) << c.url;
        EXPECT_EQ(path.rfind(Images(), 0), 0u) << path;
        EXPECT_EQ(test::ReadWholeFile(path), c.content) << c.url;
    }
    // The folder may be given without its trailing slash.
    std::string path;
    EXPECT_TRUE(SafeFilePath(folder_.File("images"), "normal.png", path));
}

TEST_F(SafeFilePathTest, TraversalAttemptsAreRefused)
{
    const std::string secret = folder_.File("secret.txt");
    const std::string attempts[] = {
        "../secret.txt",
        "sub/../../secret.txt",
        "sub/../normal.png", // ".." is refused even where it would stay inside
        "..",
        ".",
        "./normal.png",
        "%2e%2e/secret.txt",
        "%2E%2E%2Fsecret.txt",
        "..%2fsecret.txt",
        "..%5csecret.txt",
        "normal%2epng",
        "..\\secret.txt",
        "sub\\deep.png",
        "/etc/passwd",
        secret,
        "//etc/passwd",
        "sub//deep.png",
        std::string("normal.png\0.txt", 15),
        "normal.png%00",
        "out.png",         // a link out of the folder
        "absolute.png",    // an absolute link out of the folder
        "private/key.png", // a linked folder out of the folder
        "dangling.png",
        "missing.png",
        "sub", // not a regular file
        "",
        "sub/",
        "normal.png\n",
    };
    for (const std::string& attempt : attempts)
    {
        std::string path = "unchanged";
        EXPECT_FALSE(SafeFilePath(Images(), attempt, path)) << attempt;
        EXPECT_EQ(path, "unchanged") << attempt;
    }
    std::string path;
    EXPECT_FALSE(SafeFilePath(folder_.File("no-such-folder/"), "normal.png", path));
    EXPECT_FALSE(SafeFilePath("", "normal.png", path));
}

} // namespace
} // namespace wardlark
