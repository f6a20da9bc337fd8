/*
 * Tests the logging support: the line format with its date stamp and optional user tag, where the
 * log file is placed, that nothing is written before configuration or after FinishLog, that
 * concurrent writers produce whole lines, a bounded wait on a file locked with flock, trimming to
 * a byte cap on demand and while running, escaping, call-stack text, and the start-up banner with
 * its parsing helpers. Each LogTest gets a fresh temporary folder and calls InitializeLog in both
 * SetUp and TearDown, so each test starts from an unconfigured log. Helpers read and write whole
 * files in binary mode and split on CR LF, so checks see the exact bytes the log wrote. Stamps are
 * matched against digit shapes, not exact times.
 */
#include "support/unitLog.h"
#include "support/unitDateRoutines.h"
#include "support/unitSystem.h"
#include "support/unitSystemInfo.h"
#include "testBlocking.h"
#include "testWait.h"
#include "unitVersion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <execinfo.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <sys/file.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace wardlark
{
namespace
{

std::string ReadWholeFile(const std::string& path)
{
    // Binary mode keeps CR LF as raw bytes so the tests can check line endings; a file that cannot
    // be opened yields an empty string.
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void WriteWholeFile(const std::string& path, const std::string& content)
{
    // Truncation replaces any earlier content, so each round of TrimKeepsTheLastBytes starts from
    // exactly the bytes given.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << content;
}

// The lines of a log file, each without its CR LF; a last line without CR LF is kept as is.
std::vector<std::string> SplitLines(const std::string& content)
{
    std::vector<std::string> lines;
    size_t start = 0;
    // For example, "a\r\nb" gives {"a","b"} and "a\r\n" gives {"a"}, because the loop stops once
    // start reaches the end; empty content gives no lines.
    while (start < content.size())
    {
        const size_t end = content.find("\r\n", start);
        if (end == std::string::npos)
        {
            lines.push_back(content.substr(start));
            break;
        }
        lines.push_back(content.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// True when `text` has the shape `shape`, where '9' stands for any decimal digit and every
// other character for itself.
bool MatchesShape(const std::string& text, const std::string& shape)
{
    if (text.size() != shape.size())
        return false;
    for (size_t i = 0; i < text.size(); ++i)
    {
        // For example, "12:05:09 " matches "99:99:99 " but "1a:05:09 " does not. The cast keeps
        // isdigit defined for bytes above 127.
        if (shape[i] == '9' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != shape[i])
            return false;
    }
    return true;
}

// A line stamp when the date is not in the file name: day-month-year, the time and a space, 20
// characters. With the date in the name, the stamp is only the 9-character time part.
constexpr const char* kFullStampShape = "99-99-9999 99:99:99 ";
constexpr const char* kTimeStampShape = "99:99:99 ";

bool IsAddress(const std::string& text)
{
    // Uppercase hex digits only, at least eight of them, so lowercase text, a "0x" prefix or an
    // empty piece fails.
    return text.size() >= 8 && text.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

std::string DateText(const TDateParts& parts)
{
    char text[16];
    // Two-digit day and month and a four-digit year, 10 characters, in the same order as the log's
    // stamp, so it can be compared with the first 10 bytes of a line.
    std::snprintf(text, sizeof text, "%02d-%02d-%04d", parts.day, parts.month, parts.year);
    return text;
}

class LogTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X's in place; the ASSERT stops the test if the folder could not be
        // created.
        char pattern[] = "/tmp/wardlark-log-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        // The trailing slash lets tests build paths by plain concatenation.
        folder_ = std::string(pattern) + "/";
        // Starting unconfigured is what NothingIsWrittenWithoutFileOrAfterFinish relies on to see
        // an empty file name.
        InitializeLog();
    }

    void TearDown() override
    {
        // Later tests must not write into the removed folder.
        InitializeLog();
        std::filesystem::remove_all(folder_);
    }

    std::string folder_;
};

struct TLineFormatCase
{
    // When set, the date goes into the file name and each line carries only the time.
    bool dateInName;
    // When set, each line carries a "(user) " tag after the stamp.
    bool withUser;
};

class LogLineFormatTest : public LogTest, public testing::WithParamInterface<TLineFormatCase>
{
};

TEST_P(LogLineFormatTest, WritesTimestampTagAndTextWithCrLf)
{
    const TLineFormatCase& param = GetParam();
    // Dates read before and after the write bracket it, so the check still passes if the day
    // changes during the test.
    const std::string before = DateText(DecodeDateTime(Now()));
    ConfigureDefaultLog(folder_ + "app.log", param.dateInName, param.withUser);
    const std::string fileName = DefaultLogFileName();
    LogMessage("Cannot delete file: /data/report/a.png");
    const std::string after = DateText(DecodeDateTime(Now()));

    if (param.dateInName)
    {
        // With the date in the name, "app.log" becomes "app(" + date + ").log", using either
        // bracketing date.
        EXPECT_TRUE(fileName == folder_ + "app(" + before + ").log" || fileName == folder_ + "app(" + after + ").log")
            << fileName;
    }
    else
    {
        EXPECT_EQ(fileName, folder_ + "app.log");
    }

    const std::string content = ReadWholeFile(fileName);
    const std::string shape = param.dateInName ? kTimeStampShape : kFullStampShape;
    ASSERT_GT(content.size(), shape.size()) << content;
    EXPECT_TRUE(MatchesShape(content.substr(0, shape.size()), shape)) << content;
    if (!param.dateInName)
    {
        const std::string date = content.substr(0, 10);
        EXPECT_TRUE(date == before || date == after) << date;
    }
    const std::string userName = CurrentUserName();
    // An empty user name gives no tag, the same as withUser being false.
    const std::string tag = param.withUser && !userName.empty() ? "(" + userName + ") " : "";
    EXPECT_EQ(content.substr(shape.size()), tag + "Cannot delete file: /data/report/a.png\r\n");
}

INSTANTIATE_TEST_SUITE_P(Forms, LogLineFormatTest,
                         testing::Values(TLineFormatCase{false, true}, TLineFormatCase{false, false},
                                         TLineFormatCase{true, true}, TLineFormatCase{true, false}));

TEST_F(LogTest, UnknownUserGivesNoTag)
{
    // Only root can setuid to an arbitrary uid.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to switch to a user without a password entry";
    // Scanning upward from 54321 finds the first uid that has no password entry, so the log has no
    // user name to put in the tag.
    uid_t unknown = 54321;
    while (getpwuid(unknown) != nullptr)
        ++unknown;
    // The child runs under the unknown uid and must create a file in a folder that mkdtemp made
    // with mode 0700.
    ASSERT_EQ(chmod(folder_.c_str(), 0777), 0);
    const std::string path = folder_ + "nobody.log";
    // EXPECT_EXIT runs the block in a child process, so setuid does not change the test process.
    // Exit code 2 reports a failed setuid and fails the expectation, and InitializeLog clears the
    // log state the child inherited.
    EXPECT_EXIT(
        {
            if (setuid(unknown) != 0)
                _exit(2);
            InitializeLog();
            ConfigureDefaultLog(path, false, true);
            LogMessage("line without tag");
            _exit(0);
        },
        testing::ExitedWithCode(0), "");
    const std::string content = ReadWholeFile(path);
    const size_t stamp = std::strlen(kFullStampShape);
    ASSERT_GT(content.size(), stamp) << content;
    EXPECT_TRUE(MatchesShape(content.substr(0, stamp), kFullStampShape)) << content;
    EXPECT_EQ(content.substr(stamp), "line without tag\r\n");
}

TEST_F(LogTest, ConfigureChoosesFolder)
{
    // Missing parents are created.
    ConfigureDefaultLog(folder_ + "a/b/first.dat", false, false);
    EXPECT_EQ(DefaultLogFileName(), folder_ + "a/b/first.dat");
    EXPECT_TRUE(std::filesystem::is_directory(folder_ + "a/b"));

    // A bare name keeps the current folder.
    ConfigureDefaultLog("second.txt", false, false);
    EXPECT_EQ(DefaultLogFileName(), folder_ + "a/b/second.txt");

    // A folder that cannot be created falls back to the program folder.
    WriteWholeFile(folder_ + "plain", "x");
    ConfigureDefaultLog(folder_ + "plain/sub/third.log", false, false);
    EXPECT_EQ(DefaultLogFileName(), ProgramFolder() + "third.log");

    // With no folder configured yet, a bare name goes to the program folder.
    InitializeLog();
    ConfigureDefaultLog("fourth.log", false, false);
    EXPECT_EQ(DefaultLogFileName(), ProgramFolder() + "fourth.log");
}

TEST_F(LogTest, NothingIsWrittenWithoutFileOrAfterFinish)
{
    LogMessage("before configuration");
    EXPECT_EQ(DefaultLogFileName(), "");

    const std::string path = folder_ + "finished.log";
    ConfigureDefaultLog(path, false, false);
    // After FinishLog the log stays off: the message is dropped, and the later configuration
    // creates no file either.
    FinishLog();
    LogMessage("after finish");
    ConfigureDefaultLog(folder_ + "other.log", false, false);
    EXPECT_FALSE(FileExists(path));
    EXPECT_FALSE(FileExists(folder_ + "other.log"));
}

TEST_F(LogTest, TwoThreadsWriteWholeLines)
{
    const std::string path = folder_ + "threads.log";
    ConfigureDefaultLog(path, false, false);
    // Long lines make a torn or interleaved write show up as a line that fails the shape or text
    // check.
    constexpr int kLinesPerThread = 300;
    const auto writer = [](char letter)
    {
        for (int i = 0; i < kLinesPerThread; ++i)
            LogMessage(std::string(300, letter) + " #" + std::to_string(i));
    };
    std::thread first(writer, 'A');
    std::thread second(writer, 'B');
    first.join();
    second.join();

    const std::vector<std::string> lines = SplitLines(ReadWholeFile(path));
    // Every line from both threads must be present, with none lost or merged.
    ASSERT_EQ(lines.size(), 2u * kLinesPerThread);
    const size_t stamp = std::strlen(kFullStampShape);
    // next[i] counts the lines already seen from writer i, which gives the number that writer's
    // next line must carry.
    int next[2] = {0, 0};
    for (const std::string& line : lines)
    {
        ASSERT_GT(line.size(), stamp + 300) << line;
        ASSERT_TRUE(MatchesShape(line.substr(0, stamp), kFullStampShape)) << line;
        const char letter = line[stamp];
        ASSERT_TRUE(letter == 'A' || letter == 'B') << line;
        const int writerIndex = letter == 'A' ? 0 : 1;
        // Each thread's lines arrive whole and in its own order.
        EXPECT_EQ(line.substr(stamp), std::string(300, letter) + " #" + std::to_string(next[writerIndex]++));
    }
}

struct TLockedCase
{
    const char* name;
    bool releasedWhileWaiting; // else held until the call has returned
    // The expected outcome: whether the line is in the file after the call.
    bool lineArrives;
};

class LogLockedFileTest : public LogTest, public testing::WithParamInterface<TLockedCase>
{
};

// A lock released while the writer waits to try again lets the line through; one held
// through all its attempts loses the line instead of blocking the caller.
TEST_P(LogLockedFileTest, WaitsBrieflyForALockedFile)
{
    const std::string path = folder_ + "locked.log";
    ConfigureDefaultLog(path, false, false);
    // flock locks belong to an open file description, so the lock taken on this descriptor
    // conflicts with the log's own open of the same file.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    std::atomic<bool> returned{false};
    std::atomic<bool> releasedInAPause{false};
    // The id of the thread that calls LogMessage, so the holder can tell when that thread sleeps.
    const pid_t writer = test::CurrentThreadId();
    std::thread holder(
        [&, fd]
        {
            if (GetParam().releasedWhileWaiting)
                releasedInAPause = test::WaitUntil([&] { return test::IsBlockedInSleep(writer); });
            else
                test::WaitUntil([&] { return returned.load(); });
            flock(fd, LOCK_UN);
        });
    {
        test::TReturnsWithin guard("writing to a locked log");
        LogMessage("written past the lock");
    }
    // Lets the holder in the held case unlock, so the join can finish.
    returned = true;
    holder.join();
    close(fd);
    if (GetParam().releasedWhileWaiting)
    {
        EXPECT_TRUE(releasedInAPause) << "the writer never paused to try again";
    }
    const bool arrived = ReadWholeFile(path).find("written past the lock\r\n") != std::string::npos;
    EXPECT_EQ(arrived, GetParam().lineArrives);
}

INSTANTIATE_TEST_SUITE_P(Holds, LogLockedFileTest,
                         testing::Values(TLockedCase{"ReleasedWhileTheWriterWaits", true, true},
                                         TLockedCase{"HeldThroughEveryAttempt", false, false}),
                         [](const testing::TestParamInfo<TLockedCase>& param)
                         { return std::string(param.param.name); });

TEST_F(LogTest, TrimKeepsTheLastBytes)
{
    const std::string path = folder_ + "assertions.dat";
    ConfigureDefaultLog(path, false, true);
    // Sizes above the cap, one byte over, exactly at it, and below it.
    for (const size_t size : {size_t{300000}, size_t{262145}, size_t{262144}, size_t{1000}})
    {
        SCOPED_TRACE(size);
        std::string content(size, '\0');
        // Each byte depends on its index, so a cut at the wrong offset gives different text.
        for (size_t i = 0; i < size; ++i)
            content[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
        WriteWholeFile(path, content);
        TrimLogFile(262144);
        // For example, 300000 bytes keep the last 262144, which start at offset 37856; 262145
        // loses only its first byte.
        const std::string expected = size > 262144 ? content.substr(size - 262144) : content;
        EXPECT_EQ(ReadWholeFile(path), expected);
        // The replacement leaves no temporary file behind.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_), std::filesystem::directory_iterator()),
                  1);
    }
}

// A program that logs without end must not fill the disk: past its cap the log is cut back to
// whole recent lines while it runs, not only at the next start.
TEST_F(LogTest, RunningCapKeepsTheLogSmallAndWhole)
{
    const std::string path = folder_ + "assertions.dat";
    ConfigureDefaultLog(path, false, false);
    SetLogFileCap(4096, 1024);
    for (int i = 0; i < 2000; ++i)
        LogMessage("line " + std::to_string(i) + " " + std::string(60, 'x'));
    const std::string content = ReadWholeFile(path);
    EXPECT_LE(content.size(), 4096u + 100u);
    const std::vector<std::string> lines = SplitLines(content);
    ASSERT_GE(lines.size(), 5u);
    for (const std::string& line : lines)
        EXPECT_TRUE(MatchesShape(line.substr(0, 20), kFullStampShape)) << line;
    EXPECT_NE(lines.back().find("line 1999 "), std::string::npos) << lines.back();
    // The file ends with a whole line.
    EXPECT_EQ(content.substr(content.size() - 2), "\r\n");

    // Off, the file grows as before.
    SetLogFileCap(0, 0);
    for (int i = 0; i < 100; ++i)
        LogMessage(std::string(60, 'y'));
    // 100 lines of 82 bytes add about 8200 bytes, more than the 6000 checked.
    EXPECT_GT(ReadWholeFile(path).size(), 6000u);
}

TEST(EscapeForLogTest, CutsAndEscapes)
{
    struct TCase
    {
        std::string text;
        size_t maxBytes;
        std::string expected;
    };
    // Control bytes and DEL become uppercase \xHH escapes, and backslashes are doubled so that
    // logged text cannot pass for an escape. A cut at maxBytes appends "..."; at 3 bytes, "ab"
    // plus the two-byte UTF-8 character would split that character, so only "ab" is kept.
    const TCase cases[] = {
        {"plain text", 200, "plain text"},
        {"a\rforged\r\nline\x7F", 200, "a\\x0Dforged\\x0D\\x0Aline\\x7F"},
        {"back\\slash\\x41", 200, "back\\\\slash\\\\x41"},
        {"tab\there\x01", 200, "tab\\x09here\\x01"},
        {"abcdef", 3, "abc..."},
        // A cut never splits a UTF-8 character.
        {"ab\xC3\xA4xy", 3, "ab..."},
        {"ab\xC3\xA4xy", 4, "ab\xC3\xA4..."},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(EscapeForLog(c.text, c.maxBytes), c.expected) << c.text;
}

TEST_F(LogTest, TrimWithoutFileDoesNothing)
{
    ConfigureDefaultLog(folder_ + "missing.log", false, true);
    // With no file to trim, the call must not create one.
    TrimLogFile(10);
    EXPECT_FALSE(FileExists(folder_ + "missing.log"));
}

uintptr_t ParseAddress(const std::string& text)
{
    // Parses as base 16 and throws on text that is not a number.
    return static_cast<uintptr_t>(std::stoull(text, nullptr, 16));
}

std::vector<std::string> SplitAddresses(const std::string& text)
{
    std::vector<std::string> parts;
    size_t start = 0;
    // The <= keeps an empty last piece: "" gives {""} and "A, " gives {"A",""}, which IsAddress
    // then rejects.
    while (start <= text.size())
    {
        const size_t end = text.find(", ", start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            break;
        start = end + 2;
    }
    return parts;
}

struct TStackPair
{
    std::string text;
    // Room for the first 12 frames of the test's own walk.
    void* walk[12] = {};
    int walkCount = 0;
    void* returnAddress = nullptr;
};

// Calls CallStackText and walks the stack itself, so that both views of the same frames can be
// compared.
[[gnu::noinline]] TStackPair CallStackFromHere()
{
    TStackPair pair;
    // Walking first, in this same frame, lets the walk and CallStackText see the same callers.
    pair.walkCount = backtrace(pair.walk, 12);
    pair.text = CallStackText();
    // The point in the test body just after the call; finding it in the walk marks where the
    // callers start.
    pair.returnAddress = __builtin_return_address(0);
    // Keeps the calls from becoming tail calls.
    asm volatile("" : : "r"(pair.text.data()) : "memory");
    return pair;
}

TEST(CallStackTextTest, ListsTheCallersReturnAddresses)
{
    const TStackPair pair = CallStackFromHere();
    const std::vector<std::string> addresses = SplitAddresses(pair.text);
    ASSERT_GE(addresses.size(), 3u) << pair.text;
    // The text is expected to list at most seven addresses.
    EXPECT_LE(addresses.size(), 7u);
    for (const std::string& address : addresses)
        EXPECT_TRUE(IsAddress(address)) << pair.text;
    // The walk of the test itself, from the frame of CallStackFromHere on (a sanitizer's walker
    // may add frames of its own in front).
    const auto* found = std::find(pair.walk, pair.walk + pair.walkCount, pair.returnAddress);
    ASSERT_NE(found, pair.walk + pair.walkCount);
    const auto own = found - pair.walk;
    ASSERT_GE(own, 1);
    ASSERT_GE(pair.walkCount, own + 2);
    // The first address lies in the calling function, close to the test's own walk there; the
    // next ones are the same callers the test's walk sees.
    const uintptr_t first = ParseAddress(addresses[0]);
    // Both addresses lie in CallStackFromHere at nearby call sites, one for backtrace and one for
    // CallStackText, so they are compared by distance, not equality.
    const auto here = reinterpret_cast<uintptr_t>(pair.walk[own - 1]);
    EXPECT_LT(first > here ? first - here : here - first, 4096u) << pair.text; // instrumented builds spread code
    EXPECT_EQ(ParseAddress(addresses[1]), reinterpret_cast<uintptr_t>(pair.walk[own]));
    EXPECT_EQ(ParseAddress(addresses[2]), reinterpret_cast<uintptr_t>(pair.walk[own + 1]));
}

TEST(FormatLogAddressTest, PadsToEightUpperCaseDigits)
{
    char text[20];
    // The returned length is used to build the string. Values shorter than eight digits are
    // zero-padded; longer ones are not cut, as the twelve-digit case shows.
    EXPECT_EQ(std::string(text, FormatLogAddress(0x45a1c3, text)), "0045A1C3");
    EXPECT_EQ(std::string(text, FormatLogAddress(0, text)), "00000000");
    EXPECT_EQ(std::string(text, FormatLogAddress(0xDEADBEEF, text)), "DEADBEEF");
    if constexpr (sizeof(uintptr_t) == 8)
    {
        EXPECT_EQ(std::string(text, FormatLogAddress(static_cast<uintptr_t>(0x7FFF0012ABCDull), text)), "7FFF0012ABCD");
    }
}

// --- Start-up banner ---------------------------------------------------------------------

struct TTextCase
{
    const char* input;
    const char* expected;
};

class ProcessorTextTest : public testing::TestWithParam<TTextCase>
{
};

TEST_P(ProcessorTextTest, NamesModelAndClock)
{
    // The first model name and cpu MHz are used, with MHz rounded (2199.998 gives 2200, 2449.4
    // gives 2449). Without MHz only the name is shown, and without a model name the text is
    // "Unknown".
    EXPECT_EQ(ProcessorTextFrom(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    CpuInfo, ProcessorTextTest,
    testing::Values(
        TTextCase{"processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Xeon(R) CPU @ 2.20GHz\n"
                  "cpu MHz\t\t: 2199.998\n\nprocessor\t: 1\nmodel name\t: Other\ncpu MHz\t\t: 800.000\n",
                  "Intel(R) Xeon(R) CPU @ 2.20GHz 2200 MHz"},
        TTextCase{"model name\t: AMD EPYC 7B13\ncpu MHz\t\t: 2449.4\n", "AMD EPYC 7B13 2449 MHz"},
        TTextCase{"model name\t: Virtual CPU\n", "Virtual CPU"},
        TTextCase{"processor\t: 0\nBogoMIPS\t: 50.00\nCPU part\t: 0xd0c\n", "Unknown"}, TTextCase{"", "Unknown"}));

class MemoryTextTest : public testing::TestWithParam<TTextCase>
{
};

TEST_P(MemoryTextTest, GroupsKibibytes)
{
    // MemTotal and SwapTotal in kB, grouped by commas in threes; 999 has no comma, and a missing
    // field counts as 0.
    EXPECT_EQ(MemoryTextFrom(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    MemInfo, MemoryTextTest,
    testing::Values(TTextCase{"MemTotal:       16318040 kB\nMemFree:         1234567 kB\nSwapCached:  12 kB\n"
                              "SwapTotal:       2097148 kB\n",
                              "16,318,040 Kb (Page File: 2,097,148 Kb)"},
                    TTextCase{"MemTotal: 999 kB\nSwapTotal: 1000 kB\n", "999 Kb (Page File: 1,000 Kb)"},
                    TTextCase{"MemTotal: 1000000 kB\n", "1,000,000 Kb (Page File: 0 Kb)"},
                    TTextCase{"", "0 Kb (Page File: 0 Kb)"}));

TEST(SystemTextTest, NamesKernelAndDistribution)
{
    // PRETTY_NAME may be unquoted, or in double or single quotes, with backslash escapes undone;
    // without it only the kernel is named.
    EXPECT_EQ(SystemTextFrom("6.1.0-18-amd64", "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 "
                                               "(bookworm)\"\nVERSION_ID=\"12\"\n"),
              "Linux 6.1.0-18-amd64 (Debian GNU/Linux 12 (bookworm))");
    EXPECT_EQ(SystemTextFrom("6.6.0", "PRETTY_NAME=Alpine\n"), "Linux 6.6.0 (Alpine)");
    EXPECT_EQ(SystemTextFrom("6.6.0", "PRETTY_NAME='Single quoted'\n"), "Linux 6.6.0 (Single quoted)");
    EXPECT_EQ(SystemTextFrom("6.6.0", "PRETTY_NAME=\"Say \\\"hi\\\" \\\\o/\"\n"), "Linux 6.6.0 (Say \"hi\" \\o/)");
    EXPECT_EQ(SystemTextFrom("6.6.0", "NAME=Nameless\n"), "Linux 6.6.0");
}

TEST_F(LogTest, BannerIsOneEntryInOrder)
{
    const std::string path = folder_ + "assertions.dat";
    ConfigureDefaultLog(path, false, false);
    LogStartupBanner();
    const std::string content = ReadWholeFile(path);
    const size_t stamp = std::strlen(kFullStampShape);
    ASSERT_GT(content.size(), stamp) << content;
    EXPECT_TRUE(MatchesShape(content.substr(0, stamp), kFullStampShape)) << content;
    // The banner is split after a single stamp, so the whole banner must be one log entry.
    const std::vector<std::string> lines = SplitLines(content.substr(stamp));
    // Two blank lines, the application header, the name with version, the build, the system
    // header, CPU, Memory, OS, the closing rule and two blank lines.
    ASSERT_EQ(lines.size(), 12u) << content;
    const std::vector<std::string> fixedLines = {"",
                                                 "",
                                                 "== Application Info ===========",
                                                 std::string("Wardlark ") + kVersionText,
                                                 "Build: " + std::to_string(kVersionBuild),
                                                 "== System Info ================"};
    for (size_t i = 0; i < fixedLines.size(); ++i)
        EXPECT_EQ(lines[i], fixedLines[i]);
    EXPECT_EQ(lines[6].rfind("CPU: ", 0), 0u) << lines[6];
    EXPECT_GT(lines[6].size(), 5u);
    EXPECT_EQ(lines[7].rfind("Memory: ", 0), 0u) << lines[7];
    EXPECT_NE(lines[7].find(" Kb (Page File: "), std::string::npos) << lines[7];
    EXPECT_EQ(lines[8].rfind("OS: Linux ", 0), 0u) << lines[8];
    EXPECT_EQ(lines[9], "===============================");
    EXPECT_EQ(lines[10], "");
    EXPECT_EQ(lines[11], "");
    // Blank lines close the entry: the banner's own two and the line end.
    EXPECT_EQ(content.substr(content.size() - 6), "\r\n\r\n\r\n");
}

} // namespace
} // namespace wardlark
