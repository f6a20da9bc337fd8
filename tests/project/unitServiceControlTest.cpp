// The service-control layer's pieces that need no running service: the systemd unit and its
// back end (against a unit folder and a systemctl of the test's own), the instance hand-over
// between two claims, and the data folders of a start by the service.
#include "project/unitServiceControl.h"
#include "project/unitDataFolders.h"
#include "project/unitInstanceHandOver.h"
#include "support/unitSystem.h"
#include "testFixtures.h"
#include "testWait.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace wardlark;

namespace
{

// Runs a shell command; its exit status and output.
int RunShell(const std::string& command, std::string& output)
{
    output.clear();
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return -1;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, got);
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SystemdUnit, NamesTheWatchdogTheUserAndTheRestartRule)
{
    TServiceRegistration registration;
    registration.ExecStart = "/opt/war dlark/100%/$HOME/WardlarkSvc";
    registration.User = "alice";
    const std::string text = SystemdUnitText(registration);
    EXPECT_NE(text.find("Description=Wardlark\n"), std::string::npos) << text;
    EXPECT_NE(text.find("ExecStart=\"/opt/war dlark/100%%/$$HOME/WardlarkSvc\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("User=alice\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Restart=on-failure\n"), std::string::npos) << text;
    EXPECT_NE(text.find("KillMode=process\n"), std::string::npos) << text;
    EXPECT_NE(text.find("WantedBy=multi-user.target\n"), std::string::npos) << text;

    // What cannot stand in a unit is refused rather than written.
    for (const auto& [path, user] :
         std::vector<std::pair<std::string, std::string>>{{"/opt/x\n[Service]\nExecStartPre=/bin/rm -rf /", "alice"},
                                                          {"relative/WardlarkSvc", "alice"},
                                                          {"", "alice"},
                                                          {"/opt/WardlarkSvc", "alice\nUser=root"},
                                                          {"/opt/WardlarkSvc", "two words"}})
    {
        registration.ExecStart = path;
        registration.User = user;
        EXPECT_THROW(SystemdUnitText(registration), std::invalid_argument) << path << " / " << user;
    }
}

// systemd's own checker accepts the unit, also for a program path with blanks and "%".
TEST(SystemdUnit, PassesSystemdAnalyzeVerify)
{
    std::string output;
    if (RunShell("command -v systemd-analyze", output) != 0)
        WARDLARK_SKIP_WITHOUT("systemd-analyze is not installed");
    test::TTempFolder folder;
    const std::string programFolder = folder.Path() + "war dlark 100%/";
    std::filesystem::create_directories(programFolder);
    std::filesystem::copy_file("/bin/true", programFolder + "WardlarkSvc");
    TServiceRegistration registration;
    registration.ExecStart = programFolder + "WardlarkSvc";
    registration.User = CurrentUserName();
    const std::string unit = folder.File("WardlarkService.service");
    test::WriteWholeFile(unit, SystemdUnitText(registration));
    const int status = RunShell("SYSTEMD_LOG_LEVEL=warning systemd-analyze verify --man=no '" + unit + "'", output);
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(output.find("WardlarkService.service:"), std::string::npos) << output;
}

// The systemd back end writes its unit into the folder it is given and drives systemctl in
// order; a failing systemctl leaves no unit behind and tells why.
TEST(SystemdBackEnd, CreatesStartsAndDeletesThroughSystemctl)
{
    test::TTempFolder folder;
    const std::string calls = folder.File("calls");
    const std::string systemctl = folder.File("systemctl");
    const auto fakeSystemctl = [&](const std::string& body)
    {
        test::WriteWholeFile(systemctl, "#!/bin/sh\necho \"$*\" >> '" + calls + "'\n" + body);
        chmod(systemctl.c_str(), 0755);
    };
    fakeSystemctl("case \"$1\" in is-active) echo active; exit 0;; esac\nexit 0\n");
    TSystemdServiceBackEnd backEnd(folder.Path() + "units", systemctl);
    std::filesystem::create_directories(folder.Path() + "units");
    EXPECT_EQ(backEnd.State(), TServiceState::Missing);
    TServiceRegistration registration;
    registration.ExecStart = "/opt/wardlark/WardlarkSvc";
    registration.User = "alice";
    std::string why;
    ASSERT_TRUE(backEnd.Create(registration, why)) << why;
    EXPECT_EQ(test::ReadWholeFile(backEnd.UnitFile()), SystemdUnitText(registration));
    EXPECT_EQ(test::ModeOf(backEnd.UnitFile()), 0644);
    EXPECT_FALSE(backEnd.Create(registration, why)); // never twice
    ASSERT_TRUE(backEnd.Start(why)) << why;
    EXPECT_EQ(backEnd.State(), TServiceState::Running);
    ASSERT_TRUE(backEnd.Stop(why)) << why;
    ASSERT_TRUE(backEnd.Delete(why)) << why;
    EXPECT_FALSE(std::filesystem::exists(backEnd.UnitFile()));
    EXPECT_EQ(test::ReadWholeFile(calls), "daemon-reload\nenable WardlarkService.service\n"
                                          "start WardlarkService.service\nis-active WardlarkService.service\n"
                                          "stop WardlarkService.service\ndisable WardlarkService.service\n"
                                          "daemon-reload\n");

    fakeSystemctl("case \"$1\" in enable) echo \"Access denied\"; exit 1;; is-active) echo inactive; exit 3;; esac\n");
    EXPECT_FALSE(backEnd.Create(registration, why));
    EXPECT_NE(why.find("Access denied"), std::string::npos) << why;
    EXPECT_FALSE(std::filesystem::exists(backEnd.UnitFile()));
}

// SetRunAsService over the built-in back end with a watchdog that is missing: nothing is
// created, and the reason names the program.
TEST(SetRunAsService, MissingWatchdogChangesNothing)
{
    test::TTempFolder folder;
    TBuiltInServiceBackEnd backEnd(folder.Path() + "service");
    TServiceContext context;
    context.ProgramPath = folder.File("Wardlark");
    context.WatchdogPath = folder.File("WardlarkSvc");
    context.UserName = CurrentUserName();
    context.UserDataFolder = folder.Path();
    std::string why;
    EXPECT_FALSE(SetRunAsService(true, backEnd, context, &why));
    EXPECT_NE(why.find(context.WatchdogPath), std::string::npos) << why;
    EXPECT_EQ(backEnd.State(), TServiceState::Missing);
    EXPECT_FALSE(std::filesystem::exists(folder.File("Wardlark.usr")));
    // Off with no service is done.
    EXPECT_TRUE(SetRunAsService(false, backEnd, context, &why));
}

class HandOver : public ::testing::Test
{
protected:
    test::TTempFolder data_;
};

// A later start's messages reach the first instance in order, cut to 255 bytes; an empty
// argument is not passed (it would read as a free block).
TEST_F(HandOver, MessagesArriveInOrder)
{
    TInstanceHandOver first(data_.Path());
    ASSERT_EQ(first.Claim(), TInstanceHandOver::TClaim::First);
    EXPECT_EQ(test::ModeOf("/dev/shm" + TInstanceHandOver::BlockName(data_.Path())), 0600);
    TInstanceHandOver later(data_.Path());
    ASSERT_EQ(later.Claim(), TInstanceHandOver::TClaim::Other);

    const std::vector<std::string> sent{"/path with blanks/file.txt", "", std::string(255, 'x'), std::string(300, 'y'),
                                        "ShowMainForm"};
    bool delivered = false;
    std::string why;
    std::thread sender([&] { delivered = later.Send(sent, &why); });
    std::vector<std::string> received;
    test::WaitUntil(
        [&]
        {
            if (auto message = first.Take())
                received.push_back(*message);
            return received.size() == 4;
        });
    sender.join();
    EXPECT_TRUE(delivered) << why;
    EXPECT_EQ(received, (std::vector<std::string>{sent[0], sent[2], std::string(255, 'y'), "ShowMainForm"}));
    EXPECT_FALSE(first.Take().has_value());
}

// Nobody takes the messages: the later start gives up after about a second instead of
// waiting for ever, and says why.
TEST_F(HandOver, UnreadBlockEndsTheSending)
{
    TInstanceHandOver first(data_.Path());
    ASSERT_EQ(first.Claim(), TInstanceHandOver::TClaim::First);
    TInstanceHandOver later(data_.Path());
    ASSERT_EQ(later.Claim(), TInstanceHandOver::TClaim::Other);
    std::string why;
    EXPECT_FALSE(later.Send({"one", "two", "ShowMainForm"}, &why));
    EXPECT_NE(why.find("did not take the message \"two\""), std::string::npos) << why;
    EXPECT_EQ(first.Take(), "one");
}

// What a killed instance leaves (its block with an unread message; the lock file) never blocks
// the next start, and its message is not taken for the new run's. An instance that ends
// removes its block.
TEST_F(HandOver, LeftoversOfAKilledInstanceDoNotBlock)
{
    const std::string name = TInstanceHandOver::BlockName(data_.Path());
    {
        const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, 256), 0);
        const char stale[] = "\x05hello";
        ASSERT_EQ(pwrite(fd, stale, 6, 0), 6);
        close(fd);
        test::WriteWholeFile(data_.File("wardlark.lock"), "");
    }
    {
        TInstanceHandOver first(data_.Path());
        ASSERT_EQ(first.Claim(), TInstanceHandOver::TClaim::First);
        EXPECT_FALSE(first.Take().has_value());
    }
    EXPECT_FALSE(std::filesystem::exists("/dev/shm" + name));
}

// A block others may open is not trusted by a later start: the first instance's messages could
// come from anybody.
TEST_F(HandOver, BlockOpenToOthersIsRefused)
{
    TInstanceHandOver first(data_.Path());
    ASSERT_EQ(first.Claim(), TInstanceHandOver::TClaim::First);
    ASSERT_EQ(chmod(("/dev/shm" + TInstanceHandOver::BlockName(data_.Path())).c_str(), 0666), 0);
    TInstanceHandOver later(data_.Path());
    std::string why;
    EXPECT_EQ(later.Claim(&why), TInstanceHandOver::TClaim::Failed);
    EXPECT_NE(why.find("open to others"), std::string::npos) << why;
}

// Two data folders, or two users, never share a block.
TEST(HandOverNames, DependOnTheDataFolder)
{
    EXPECT_NE(TInstanceHandOver::BlockName("/home/a/data/"), TInstanceHandOver::BlockName("/home/b/data/"));
    EXPECT_EQ(TInstanceHandOver::BlockName("/home/a/data"), TInstanceHandOver::BlockName("/home/a/data/"));
    EXPECT_EQ(TInstanceHandOver::BlockName("/x/").rfind("/wardlark-" + std::to_string(geteuid()) + "-", 0), 0u);
}

} // namespace
