/*
 * Exercises the in-memory streams TMemoryStream and TBlockStream and the file-backed TFileStream:
 * size limits, growth, reserve, seeks past the end, zero-filled gaps, a byte cursor, truncation,
 * file saving and loading, locking and open modes. A typed suite runs the shared behaviour against
 * both memory stream types. Limits show up as short write counts plus a LastError code that a
 * later write resets, while misuse and file problems throw EStreamError or EFileError.
 */
#include "support/unitStreams.h"
#include "support/unitErrors.h"
#include "support/unitFileStream.h"
#include "testFixtures.h"

#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace wardlark;

namespace
{

const std::string kBytes150(150, 'x');

TEST(MemoryStream, LimitCutsWriteToMaximum)
{
    // In these tests the first argument is the starting capacity, the second the size limit, and a
    // third of -1 leaves the buffer unable to grow.
    TMemoryStream stream(0, 100, 0);
    // The write is cut rather than refused: 100 of 150 bytes are stored, and LastError, not an
    // exception, reports the limit.
    EXPECT_EQ(stream.Write(kBytes150.data(), 150), 100);
    EXPECT_EQ(stream.LastError(), kStreamLimitReached);
    EXPECT_EQ(stream.Size(), 100);
}

TEST(MemoryStream, LimitCutsGrowthRequestButWriteCompletes)
{
    // Automatic growth asks for 10 + 8192 bytes, which the limit cuts to 100.
    TMemoryStream stream(0, 100, 0);
    EXPECT_EQ(stream.Write("0123456789", 10), 10);
    EXPECT_EQ(stream.Size(), 10);
    // Capacity is already at the limit with only 10 bytes stored, and the cut growth request alone
    // sets the limit code.
    EXPECT_EQ(stream.Capacity(), 100);
    EXPECT_EQ(stream.LastError(), kStreamLimitReached);
    // The next operation resets the code.
    EXPECT_EQ(stream.Write("ab", 2), 2);
    EXPECT_EQ(stream.LastError(), kStreamOk);
}

TEST(MemoryStream, FixedBufferWritesNothingWhenItWouldOverflow)
{
    TMemoryStream stream(10, 0, -1);
    // Eleven bytes exceed the fixed capacity of 10, so nothing is written; exactly 10 then fit.
    EXPECT_EQ(stream.Write("01234567890", 11), 0);
    EXPECT_EQ(stream.LastError(), kStreamCannotGrow);
    EXPECT_EQ(stream.Size(), 0);
    EXPECT_EQ(stream.Write("0123456789", 10), 10);
}

TEST(MemoryStream, ReserveAllocatesOnceWithinTheLimit)
{
    TMemoryStream stream(0, 100000, 0);
    ASSERT_TRUE(stream.Reserve(50000));
    const uint8_t* memory = stream.Memory();
    for (int i = 0; i < 5000; ++i)
        ASSERT_EQ(stream.Write("0123456789", 10), 10);
    // 5000 ten-byte writes fill the 50000 reserved bytes exactly, and the unchanged Memory()
    // pointer shows no reallocation happened.
    EXPECT_EQ(stream.Memory(), memory); // no growth moved the buffer
    EXPECT_EQ(stream.Capacity(), 50000);
    // A reserve beyond the limit is cut to it and still succeeds, whereas a fixed buffer's Reserve
    // fails and keeps its capacity.
    EXPECT_TRUE(stream.Reserve(500000)); // cut to the limit
    EXPECT_EQ(stream.Capacity(), 100000);
    EXPECT_EQ(stream.Size(), 50000);
    EXPECT_EQ(stream.LastError(), kStreamOk);

    TMemoryStream fixed(10, 0, -1);
    EXPECT_FALSE(fixed.Reserve(20));
    EXPECT_EQ(fixed.Capacity(), 10);
}

TEST(MemoryStream, GrowsGeometricallyAndKeepsContent)
{
    TMemoryStream stream;
    std::string expected;
    for (int i = 0; i < 5000; ++i)
    {
        const std::string piece = std::to_string(i) + ",";
        expected += piece;
        ASSERT_EQ(stream.Write(piece.data(), static_cast<int32_t>(piece.size())), static_cast<int32_t>(piece.size()));
    }
    EXPECT_EQ(stream.AsString(), expected);
    // The pieces total 10×2 + 90×3 + 900×4 + 4000×5 = 23890 bytes, so the content had to survive
    // growth well past 8192 bytes.
    EXPECT_GE(stream.Capacity(), 8192);
}

// Both concrete streams must behave alike for reads, seeks and gaps.
template <typename T>
class AnyMemoryStream : public ::testing::Test
{
};
using StreamTypes = ::testing::Types<TMemoryStream, TBlockStream>;
TYPED_TEST_SUITE(AnyMemoryStream, StreamTypes);

TYPED_TEST(AnyMemoryStream, SeekRules)
{
    TypeParam stream;
    stream.Write("hello", 5);
    EXPECT_EQ(stream.Seek(-1, soBeginning), -1);
    EXPECT_EQ(stream.Position(), 5);
    EXPECT_EQ(stream.Seek(0, 7), -1);
    // Seeking past the end is allowed (5 + 10 = 15), but reading there yields nothing.
    EXPECT_EQ(stream.Seek(10, soEnd), 15);
    char buffer[4];
    EXPECT_EQ(stream.Read(buffer, 4), 0);
    // Four back from the end of 5 bytes is position 1, so the read gets "ello".
    EXPECT_EQ(stream.Seek(-4, soEnd), 1);
    EXPECT_EQ(stream.Read(buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), "ello");
}

TYPED_TEST(AnyMemoryStream, WriteBeyondEndFillsGapWithZeros)
{
    TypeParam stream;
    stream.Write("ab", 2);
    stream.Seek(5, soBeginning);
    stream.Write("cd", 2);
    // Writing at 5 in a 2-byte stream zero-fills positions 2 to 4 before the new bytes.
    EXPECT_EQ(stream.AsString(), std::string("ab\0\0\0cd", 7));
}

TYPED_TEST(AnyMemoryStream, CursorWalksEveryByteThenPointsNowhere)
{
    TypeParam stream;
    const std::string text = "cursor walks";
    stream.Write(text.data(), static_cast<int32_t>(text.size()));
    std::string walked;
    // Cursor() points at the current byte and becomes nullptr past the last one, as it also does
    // for a position equal to Size() or below 0.
    for (stream.SetCursor(0); stream.Cursor() != nullptr; stream.NextByte())
        walked += static_cast<char>(*stream.Cursor());
    EXPECT_EQ(walked, text);
    stream.SetCursor(stream.Size());
    EXPECT_EQ(stream.Cursor(), nullptr);
    stream.SetCursor(-1);
    EXPECT_EQ(stream.Cursor(), nullptr);
}

TYPED_TEST(AnyMemoryStream, SetSizePullsPositionBack)
{
    TypeParam stream;
    stream.Write("0123456789", 10);
    // Shrinking below the position pulls it back to the new end, 10 to 4; a negative size throws
    // EStreamError.
    stream.SetSize(4);
    EXPECT_EQ(stream.Position(), 4);
    EXPECT_EQ(stream.AsString(), "0123");
    EXPECT_THROW(stream.SetSize(-1), EStreamError);
}

TYPED_TEST(AnyMemoryStream, FileRoundTripAndLoadLimits)
{
    test::TTempFolder folder;
    TypeParam stream;
    stream.Write(kBytes150.data(), 150);
    stream.SaveToFile(folder.File("data"), 1, 0);
    EXPECT_EQ(test::ReadWholeFile(folder.File("data")), kBytes150);

    TypeParam loaded;
    // A load replaces the content and leaves the position at 0, and a missing file throws
    // EFileError.
    loaded.LoadFromFile(folder.File("data"), 1, 0);
    EXPECT_EQ(loaded.AsString(), kBytes150);
    EXPECT_EQ(loaded.Position(), 0);
    EXPECT_THROW(loaded.LoadFromFile(folder.File("missing"), 2, 1), EFileError);
}

TEST(BlockStream, HoldsWholeBlocksAndFreesSurplus)
{
    // 10000 bytes need three 4096-byte blocks (12288); shrinking to 4096 frees the two surplus
    // ones, so only whole blocks are kept.
    TBlockStream stream(4096);
    const std::string data(10000, 'b');
    EXPECT_EQ(stream.Write(data.data(), 10000), 10000);
    EXPECT_EQ(stream.BlockCount(), 3);
    stream.SetSize(4096);
    EXPECT_EQ(stream.BlockCount(), 1);
    EXPECT_EQ(stream.Size(), 4096);
}

TEST(BlockStream, LimitIsRoundedToWholeBlocks)
{
    // The limit of 100 rounds up to two 64-byte blocks, so a 200-byte write stores 128.
    TBlockStream stream(64, 100); // limit becomes 128
    const std::string data(200, 'c');
    EXPECT_EQ(stream.Write(data.data(), 200), 128);
    EXPECT_EQ(stream.LastError(), kStreamLimitReached);

    TMemoryStream source;
    source.Write(data.data(), 200);
    TBlockStream small(64, 100);
    try
    {
        // LoadFromStream throws instead of returning a short count, yet keeps the 128 bytes that
        // fit, as the size check after the catch shows.
        small.LoadFromStream(source);
        FAIL() << "expected the load to report missing room";
    }
    catch (const EStreamError& error)
    {
        EXPECT_STREQ(error.what(), "Insufficient memory. 200 bytes needed. Only 128 bytes available.");
    }
    EXPECT_EQ(small.Size(), 128);
}

TEST(BlockStream, ZeroBlockSizeUsesOne)
{
    TBlockStream stream(0);
    EXPECT_EQ(stream.BlockSize(), 1);
    stream.Write("abc", 3);
    EXPECT_EQ(stream.AsString(), "abc");
}

TEST(BlockStream, SaveFromOffset)
{
    TBlockStream stream(4);
    stream.Write("0123456789", 10);
    TMemoryStream target;
    // With 4-byte blocks, offset 6 starts inside the second block (4..7) and runs into the third
    // (8..9).
    stream.SaveToStream(target, 6);
    EXPECT_EQ(target.AsString(), "6789");
}

TEST(FileStream, LockedFileFailsAfterAttempts)
{
    test::TTempFolder folder;
    const std::string path = folder.File("locked");
    test::WriteWholeFile(path, "x");
    // Another descriptor holds an exclusive flock, so opening with ReadDenyWrite throws
    // EFileError; once unlocked, opening succeeds.
    const int holder = open(path.c_str(), O_RDWR);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    EXPECT_THROW(TFileStream(path, TFileMode::ReadDenyWrite, 3, 1), EFileError);
    flock(holder, LOCK_UN);
    EXPECT_NO_THROW(TFileStream(path, TFileMode::ReadDenyWrite, 1, 0));
    close(holder);
}

// What each write mode does to an existing file and to a missing one, writing "new" after a
// seek to the start: only Append adds at the end; Rewrite, like the modes that keep the file,
// leaves cutting the rest to the writer.
TEST(FileStream, WriteModesOnExistingAndMissingFiles)
{
    test::TTempFolder folder;
    const struct
    {
        TFileMode mode;
        const char* name;
        const char* existing;
        const char* missing; // nullptr: the mode does not create the file
    } cases[] = {
        {TFileMode::Create, "create", "new", "new"},
        {TFileMode::Rewrite, "rewrite", "newer", "new"},
        {TFileMode::OpenOrCreate, "open-or-create", "newer", "new"},
        {TFileMode::Append, "append", "oldernew", "new"},
        {TFileMode::ReadWrite, "read-write", "newer", nullptr},
    };
    for (const auto& c : cases)
    {
        const std::string existing = folder.File(std::string(c.name) + ".old");
        test::WriteWholeFile(existing, "older");
        {
            TFileStream file(existing, c.mode);
            file.Seek(0, soBeginning);
            file.WriteBuffer("new", 3);
        }
        EXPECT_EQ(test::ReadWholeFile(existing), c.existing) << c.name;

        const std::string missing = folder.File(c.name);
        if (c.missing == nullptr)
        {
            EXPECT_THROW(TFileStream(missing, c.mode), EFileError) << c.name;
            continue;
        }
        {
            TFileStream file(missing, c.mode);
            file.WriteBuffer("new", 3);
        }
        EXPECT_EQ(test::ReadWholeFile(missing), c.missing) << c.name;
        struct stat info
        {
        };
        ASSERT_EQ(stat(missing.c_str(), &info), 0);
        // A file the stream creates gets owner-only permissions, 0600.
        EXPECT_EQ(info.st_mode & 0777, 0600u) << c.name;
    }
}

TEST(FileStream, SaveReplacesWholeFileAndLeavesNoTemporary)
{
    test::TTempFolder folder;
    const std::string path = folder.File("target");
    test::WriteWholeFile(path, std::string(1000, 'o'));
    // Permissions other than 0600 let the check below tell a kept mode from a freshly created
    // file's.
    chmod(path.c_str(), 0640);
    TMemoryStream stream;
    stream.LoadFromString("new");
    stream.SaveToFile(path, 1, 0);
    EXPECT_EQ(test::ReadWholeFile(path), "new");
    struct stat info
    {
    };
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u); // permissions survive the replacement
    // Exactly one entry means the save left no temporary file next to the target.
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.Path()))
        ++entries;
    EXPECT_EQ(entries, 1);
    // A path through folders that do not exist makes the save throw EFileError.
    EXPECT_THROW(stream.SaveToFile(folder.File("no/such/folder/file"), 1, 0), EFileError);
}

} // namespace
