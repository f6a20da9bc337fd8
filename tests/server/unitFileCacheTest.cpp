/*
 * Tests for TFileCache. The fixture makes an "images/" folder inside a temporary folder and a file
 * beside that folder. Read turns each Find outcome into one comparable string: the bytes
 * themselves, "<missing>" or "<too large>". One test puts a single file through a series of
 * changes and asks for it twice after each change, so both a fresh answer and a repeated one must
 * show the change. The other test reads many small files through a small cache and checks its byte
 * total after every lookup.
 */
#include "server/unitFileCache.h"
#include "testFixtures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

using namespace wardlark;

namespace
{

using TFind = TFileCache::TFind;

// A folder of files below a temporary folder, beside a file outside it.
class FileCache : public testing::Test
{
protected:
    FileCache()
    {
        // outside.png lives one level above the served folder, so the link and "../" cases have a
        // real file to reach.
        std::filesystem::create_directories(Folder());
        test::WriteWholeFile(temp.File("outside.png"), "OUTSIDE");
    }
    std::string Folder() const { return temp.File("images/"); }
    void Write(const std::string& name, const std::string& bytes) { test::WriteWholeFile(Folder() + name, bytes); }
    // The bytes the cache answers for `name`, or "<missing>" / "<too large>".
    std::string Read(TFileCache& cache, const std::string& name)
    {
        std::shared_ptr<const std::string> bytes;
        std::string path;
        // `bytes` is dereferenced only on Found, the one outcome that carries content.
        switch (cache.Find(name, bytes, path))
        {
        case TFind::Found:
            return *bytes;
        case TFind::TooLarge:
            // TooLarge still fills `path`, and it must be the canonical path of the file inside
            // the folder.
            EXPECT_EQ(path, std::filesystem::canonical(Folder() + name).string());
            return "<too large>";
        case TFind::Missing:
            break;
        }
        return "<missing>";
    }

    test::TTempFolder temp;
};

// A file changed in any way must be answered with its new bytes by the very next lookup.
TEST_F(FileCache, ChangedFilesAreReadAgainAtOnce)
{
    // A total capacity of 1 MiB and a per-file limit of 64 KiB, so the 1 << 17 byte (128 KiB)
    // version of a.png is over the per-file limit while every other version fits.
    TFileCache cache(Folder(), 1 << 20, 1 << 16);
    const struct
    {
        const char* change;
        std::function<void()> make;
        const char* expected;
    } cases[] = {
        {"rewritten in place, other size", [&] { Write("a.png", "second version"); }, "second version"},
        {"replaced by a rename, same size",
         [&]
         {
             // "third  version" has two spaces so that it is 14 bytes, the same size as "second
             // version". The cache therefore cannot see this change by size alone.
             Write("new.tmp", "third  version");
             std::filesystem::rename(Folder() + "new.tmp", Folder() + "a.png");
         },
         "third  version"},
        {"replaced by a link out of the folder",
         [&]
         {
             std::filesystem::remove(Folder() + "a.png");
             // The link's target exists and is readable, but it lies outside the folder, so the
             // lookup must report it as missing.
             std::filesystem::create_symlink(temp.File("outside.png"), Folder() + "a.png");
         },
         "<missing>"},
        {"a regular file again",
         [&]
         {
             std::filesystem::remove(Folder() + "a.png");
             Write("a.png", "4");
         },
         "4"},
        {"grown past the per-file limit", [&] { Write("a.png", std::string(1 << 17, 'x')); }, "<too large>"},
        {"small again", [&] { Write("a.png", "5"); }, "5"},
        {"removed", [&] { std::filesystem::remove(Folder() + "a.png"); }, "<missing>"},
    };
    Write("a.png", "first");
    // The first read loads the file and the second reads it back from the cache, so every case
    // below starts from a cached entry.
    ASSERT_EQ(Read(cache, "a.png"), "first");
    ASSERT_EQ(Read(cache, "a.png"), "first");
    for (const auto& c : cases)
    {
        c.make();
        EXPECT_EQ(Read(cache, "a.png"), c.expected) << c.change;
        EXPECT_EQ(Read(cache, "a.png"), c.expected) << c.change << " (asked again)";
    }
    // A name that climbs out of the folder is missing even though outside.png exists.
    EXPECT_EQ(Read(cache, "../outside.png"), "<missing>");
    EXPECT_EQ(Read(cache, "nosuch.png"), "<missing>");
}

// Many files, or one huge one, must not make the cache hold more than its capacity.
TEST_F(FileCache, StaysWithinItsCapacity)
{
    constexpr size_t kCapacity = 4096;
    // A total capacity of 4096 bytes with a per-file limit of 1024 bytes: each 1000-byte file fits
    // on its own, but at most four fit at once.
    TFileCache cache(Folder(), kCapacity, 1024);
    // 40 files of 1000 bytes make 40000 bytes, nearly ten times the capacity, so the cache must
    // evict entries as it goes.
    for (int i = 0; i < 40; ++i)
        Write("f" + std::to_string(i) + ".png", std::string(1000, static_cast<char>('a' + i % 26)));
    Write("huge.png", std::string(100000, 'h'));
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 40; ++i)
        {
            const std::string name = "f" + std::to_string(i) + ".png";
            EXPECT_EQ(Read(cache, name), std::string(1000, static_cast<char>('a' + i % 26))) << name;
            // Checked after every lookup, not only at the end, so the limit holds while entries
            // are being added.
            EXPECT_LE(cache.Bytes(), kCapacity);
        }
    EXPECT_GE(cache.Count(), 1u);
    // 4096 / 1000 = 4 entries at most.
    EXPECT_LE(cache.Count(), kCapacity / 1000);
    const size_t before = cache.Bytes();
    // The 100000-byte file is over the 1024-byte per-file limit; it must be refused without being
    // added or evicting anything, so Bytes stays the same.
    EXPECT_EQ(Read(cache, "huge.png"), "<too large>");
    EXPECT_EQ(cache.Bytes(), before);
}

} // namespace
