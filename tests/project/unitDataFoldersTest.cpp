/*
 * Tests how the program finds its registry files and data folders. The fixture points the config
 * and data environment variables at a temporary folder, so every registry write and
 * FormDataFolders call here works inside it. The hand-over files ".usr" and ".dir", read from
 * beside the program itself, decide whether a service start uses the installing user's folder.
 * Further tests check folder and registry-file permissions, and that without HOME nothing comes
 * from /tmp.
 */
#include "project/unitDataFolders.h"
#include "project/unitRegistry.h"
#include "support/unitSystem.h"
#include "testFixtures.h"

#include <cstdlib>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace wardlark;

namespace
{

// Points the registry files and the data folder variables at a temporary folder.
class DataFolders : public ::testing::Test
{
protected:
    // Each variable is remembered before it is overwritten, so that TearDown can put back exactly
    // what the process had.
    void SetUp() override
    {
        Remember("XDG_CONFIG_HOME");
        Remember("XDG_CONFIG_DIRS");
        Remember("XDG_DATA_HOME");
        setenv("XDG_CONFIG_HOME", (folder_.Path() + "user-config").c_str(), 1);
        setenv("XDG_CONFIG_DIRS", (folder_.Path() + "machine-config").c_str(), 1);
        setenv("XDG_DATA_HOME", (folder_.Path() + "data").c_str(), 1);
    }
    void TearDown() override
    {
        // A variable that did not exist before is unset again rather than left set to an empty
        // value.
        for (const auto& [name, value] : saved_)
            if (value.has_value())
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        // The hand-over files sit next to the test program, outside the temporary folder, so they
        // must be removed or they would steer later tests and runs.
        std::filesystem::remove(HandOver(".usr"));
        std::filesystem::remove(HandOver(".dir"));
    }
    void Remember(const std::string& name)
    {
        const char* value = std::getenv(name.c_str());
        saved_.emplace_back(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
    }
    static std::string HandOver(const std::string& extension) { return ProgramPath() + extension; }

    test::TTempFolder folder_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A value written can be read back with the key and name in any letter case, and its '=' and
// line-break bytes survive. The other hive stays empty, and its file lies under XDG_CONFIG_DIRS.
TEST_F(DataFolders, RegistryValuesRoundTrip)
{
    EXPECT_EQ(ReadRegistryString(TRegistryHive::CurrentUser, "Software\\corvex\\Wardlark", "AppData"), "");
    ASSERT_TRUE(WriteRegistryString(TRegistryHive::CurrentUser, "Software\\corvex\\Wardlark", "AppData",
                                    "/srv/data=with\r\nodd bytes"));
    EXPECT_EQ(ReadRegistryString(TRegistryHive::CurrentUser, "software\\corvex\\wardlark", "appdata"),
              "/srv/data=with\r\nodd bytes");
    EXPECT_EQ(ReadRegistryString(TRegistryHive::LocalMachine, "Software\\corvex\\Wardlark", "AppData"), "");
    EXPECT_EQ(RegistryFileName(TRegistryHive::LocalMachine), folder_.Path() + "machine-config/corvex/registry");
}

TEST_F(DataFolders, RegistryOverridesTheDataAndSharedFolders)
{
    // With no arguments, a false callback and no registry values, the data folder is XDG_DATA_HOME
    // plus "corvex/Wardlark/".
    const auto plain = FormDataFolders({}, [] { return false; });
    EXPECT_EQ(plain.data, folder_.Path() + "data/corvex/Wardlark/");
    WriteRegistryString(TRegistryHive::CurrentUser, "Software\\corvex\\Wardlark", "AppData", "/srv/appdata");
    // The user hive's value replaces the data folder and the machine hive's replaces the shared
    // one, each with "corvex/Wardlark/" added; the program folder is not affected.
    WriteRegistryString(TRegistryHive::LocalMachine, "Software\\corvex\\Wardlark", "Common AppData", "/srv/common");
    const auto overridden = FormDataFolders({}, [] { return false; });
    EXPECT_EQ(overridden.data, "/srv/appdata/corvex/Wardlark/");
    EXPECT_EQ(overridden.shared, "/srv/common/corvex/Wardlark/");
    EXPECT_EQ(overridden.program, ProgramFolder());
}

TEST_F(DataFolders, HandOverFilesApplyOnlyToTheServiceOfAnotherUser)
{
    const std::string installer = folder_.Path() + "installer/";
    std::filesystem::create_directories(installer);
    const std::string own = folder_.Path() + "data/corvex/Wardlark/";
    // The trailing CR LF in both files is dropped when they are read, as the expected folder below
    // shows.
    test::WriteWholeFile(HandOver(".usr"), "installer\r\n");
    test::WriteWholeFile(HandOver(".dir"), installer + "\r\n");
    // With "/service", a false callback keeps the user's own folder, while a true one gives the
    // installer's folder and user name.
    const auto notRunning = FormDataFolders({"/service"}, [] { return false; });
    EXPECT_EQ(notRunning.data, own);
    const auto service = FormDataFolders({"/service"}, [] { return true; });
    EXPECT_EQ(service.data, installer + "corvex/Wardlark/");
    EXPECT_EQ(service.userName, "installer");
    EXPECT_FALSE(service.endAtOnce);
    // Another user's start, with no instance of the program running, ends.
    EXPECT_TRUE(FormDataFolders({"--headless"}, [] { return true; }).endAtOnce);
    EXPECT_FALSE(FormDataFolders({"--headless"}, [] { return false; }).endAtOnce);

    // The installing user's own start by the service works in the folder written at
    // installation; any other start of theirs in their own.
    test::WriteWholeFile(HandOver(".usr"), CurrentUserName());
    EXPECT_EQ(FormDataFolders({"/service"}, [] { return true; }).data, installer + "corvex/Wardlark/");
    const auto sameUser = FormDataFolders({"--headless"}, [] { return true; });
    EXPECT_EQ(sameUser.data, own);
    EXPECT_FALSE(sameUser.endAtOnce);
}

// A ".dir" that does not name a folder of this user falls back to the user's own folder: the
// program never makes its files in a folder that is not its user's.
TEST_F(DataFolders, BadHandOverFolderFallsBackToTheUsersOwn)
{
    const std::string own = folder_.Path() + "data/corvex/Wardlark/";
    test::WriteWholeFile(folder_.File("a-file"), "");
    std::vector<std::string> bad{"", "relative/folder/", "/nonexistent/wardlark/", folder_.File("a-file"),
                                 folder_.Path() + "line\nbreak/"};
    // Only root can give a folder to another user, so the foreign-owned case is added just when
    // the test runs as root.
    if (geteuid() == 0)
    {
        const std::string foreign = folder_.Path() + "foreign/";
        std::filesystem::create_directories(foreign);
        ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
        bad.push_back(foreign);
    }
    // Each bad folder is tried with both another user's name and the current user's name in
    // ".usr", so neither branch of the hand-over may accept it.
    for (const std::string& user : {std::string("installer"), CurrentUserName()})
        for (const std::string& dir : bad)
        {
            test::WriteWholeFile(HandOver(".usr"), user);
            test::WriteWholeFile(HandOver(".dir"), dir);
            const auto folders = FormDataFolders({"/service"}, [] { return true; });
            EXPECT_EQ(folders.data, own) << user << " / " << dir;
            EXPECT_FALSE(folders.endAtOnce);
        }
    // A missing ".dir" as well.
    std::filesystem::remove(HandOver(".dir"));
    test::WriteWholeFile(HandOver(".usr"), "installer");
    EXPECT_EQ(FormDataFolders({"/service"}, [] { return true; }).data, own);
}

// The data folder holds passwords: a new one is for the user alone, and one that an earlier
// version left open to everybody is closed; a folder shared with the group only stays so.
TEST_F(DataFolders, DataFolderIsPreparedPrivate)
{
    // Under umask 022 a plain mkdir would give 0755, so 0700 shows the mode is set on purpose; the
    // parent "corvex/" made on the way is closed as well.
    const test::TScopedUmask mask(022);
    std::string note;
    ASSERT_TRUE(PrepareDataFolder(folder_.Path() + "new/corvex/Wardlark/", note));
    EXPECT_EQ(test::ModeOf(folder_.Path() + "new/corvex/Wardlark/"), 0700);
    EXPECT_EQ(test::ModeOf(folder_.Path() + "new/corvex/"), 0700);
    EXPECT_EQ(note, "");
    struct Case
    {
        int before;
        int after;
        bool noted;
    };
    // 0701 counts as open because others may enter, while 0750 keeps its group bits. The note is
    // not cleared between rows, so the unnoted rows pass only if PrepareDataFolder empties it
    // itself.
    for (const Case& c :
         {Case{0755, 0700, true}, Case{0701, 0700, true}, Case{0750, 0750, false}, Case{0700, 0700, false}})
    {
        const std::string folder = folder_.Path() + "old" + std::to_string(c.before) + "/";
        // The folder is made 0700 and then changed, so the umask cannot strip bits from the mode
        // under test.
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        chmod(folder.c_str(), static_cast<mode_t>(c.before));
        ASSERT_TRUE(PrepareDataFolder(folder, note));
        EXPECT_EQ(test::ModeOf(folder), c.after) << std::oct << c.before;
        EXPECT_EQ(note.empty(), !c.noted) << note;
    }
    test::WriteWholeFile(folder_.File("file"), "x");
    EXPECT_FALSE(PrepareDataFolder(folder_.File("file") + "/sub/", note));
}

// The registry names the data folder: a file that others may change is refused, read as empty
// and never written over.
TEST_F(DataFolders, RegistryFileOthersMayChangeIsRefused)
{
    const std::string key = "Software\\corvex\\Wardlark";
    ASSERT_TRUE(WriteRegistryString(TRegistryHive::CurrentUser, key, "AppData", "/srv/mine"));
    const std::string path = RegistryFileName(TRegistryHive::CurrentUser);
    EXPECT_EQ(test::ModeOf(path), 0600);
    EXPECT_EQ(RegistryFileRefusal(TRegistryHive::CurrentUser), "");
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    const std::string before = test::ReadWholeFile(path);
    // Stderr is captured so the refusal message can be checked below.
    testing::internal::CaptureStderr();
    EXPECT_EQ(ReadRegistryString(TRegistryHive::CurrentUser, key, "AppData"), "");
    EXPECT_FALSE(WriteRegistryString(TRegistryHive::CurrentUser, key, "AppData", "/srv/other"));
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("Refusing to load \"" + path + "\": other users may change it"), std::string::npos) << errors;
    EXPECT_EQ(test::ReadWholeFile(path), before);
    EXPECT_NE(RegistryFileRefusal(TRegistryHive::CurrentUser).find("permissions 0666"), std::string::npos);
    // With the user hive refused, the data folder falls back to the one under XDG_DATA_HOME.
    EXPECT_EQ(FormDataFolders({}, [] { return false; }).data, folder_.Path() + "data/corvex/Wardlark/");
}

TEST_F(DataFolders, RegistryFileOfAnotherUserIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "giving a file to another user needs root";
    const std::string key = "Software\\corvex\\Wardlark";
    ASSERT_TRUE(WriteRegistryString(TRegistryHive::CurrentUser, key, "AppData", "/srv/theirs"));
    // The uid and gid 65534 make the file another user's; the read still gives an empty string,
    // and the owner is named on stderr.
    ASSERT_EQ(chown(RegistryFileName(TRegistryHive::CurrentUser).c_str(), 65534, 65534), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(ReadRegistryString(TRegistryHive::CurrentUser, key, "AppData"), "");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("it belongs to user "), std::string::npos);
}

// Without HOME the folders come from the password database. An earlier version fell back to
// /tmp, where another user could plant a registry file naming a data folder of theirs. The
// code runs in a child process without HOME (as "nobody" when the test runs as root, so that
// a write has somewhere to fail); the planted file must neither be read nor changed.
TEST(HomeFolder, WithoutHomeNothingIsReadFromOrWrittenToTmp)
{
    const std::string planted = "/tmp/.config/corvex/registry";
    std::vector<std::string> made;
    // The folders this test creates, and the planted file, go to the front of "made", so the file
    // is removed before its folders and the inner folder before the outer one.
    for (const char* folder : {"/tmp/.config", "/tmp/.config/corvex"})
        if (mkdir(folder, 0777) == 0)
            made.insert(made.begin(), folder);
    // A registry file already at that path is left as it is and only compared afterwards;
    // otherwise, one naming /tmp/planted-data is planted.
    const bool plantedHere = !std::filesystem::exists(planted);
    if (plantedHere)
    {
        test::WriteWholeFile(planted, "Software\\corvex\\Wardlark\\AppData=/tmp/planted-data\r\n");
        chmod(planted.c_str(), 0644);
        made.insert(made.begin(), planted);
    }
    const std::string before = test::ReadWholeFile(planted);

    // The child reports its failures as text over this pipe, since EXPECT calls in a forked child
    // would not reach the parent's results.
    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        close(channel[0]);
        std::string failures;
        unsetenv("HOME");
        unsetenv("XDG_CONFIG_HOME");
        unsetenv("XDG_DATA_HOME");
        const bool wasRoot = geteuid() == 0;
        // The group is changed first, because after giving up root the process could no longer
        // change it.
        if (wasRoot && (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0))
            failures += "cannot become nobody; ";
        const passwd* entry = getpwuid(geteuid());
        const std::string home = entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "";
        if (home.empty() || HomeFolder() != home)
            failures += "home folder \"" + HomeFolder() + "\" instead of \"" + home + "\"; ";
        const std::string data = UserApplicationDataFolder();
        if (data != WithTrailingDelimiter(home) + ".local/share/")
            failures += "data folder " + data + "; ";
        const std::string registry = RegistryFileName(TRegistryHive::CurrentUser);
        if (registry != WithTrailingDelimiter(home) + ".config/corvex/registry")
            failures += "registry " + registry + "; ";
        // Only the child that became uid 65534 writes; in any other case, the registry would be
        // the tester's own in their real home.
        if (wasRoot)
            WriteRegistryString(TRegistryHive::CurrentUser, "Software\\corvex\\Wardlark", "AppData", "/x");
        if (!failures.empty() && write(channel[1], failures.data(), failures.size()) < 0)
            _exit(2);
        // _exit skips the atexit handlers and stream flushes inherited from the parent, which
        // would otherwise run a second time.
        _exit(0);
    }
    // The parent closes its write end so that read sees end of file once the child exits.
    close(channel[1]);
    std::string failures;
    char buffer[512];
    for (ssize_t got = 0; (got = read(channel[0], buffer, sizeof buffer)) > 0;)
        failures.append(buffer, static_cast<size_t>(got));
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(failures, "");
    // The planted file is unchanged, so the child's write did not go to /tmp.
    EXPECT_EQ(test::ReadWholeFile(planted), before);
    for (const std::string& path : made)
        std::filesystem::remove(path);
}

} // namespace
