// The watchdog service with real processes: the built Wardlark and WardlarkSvc run from a
// temporary installation folder, with a temporary home, through the built-in back end.
#include "config/unitMonitorOptions.h"
#include "config/unitWardlark.h"
#include "project/unitInstanceHandOver.h"
#include "project/unitServiceControl.h"
#include "support/unitSystem.h"
#include "testFixtures.h"
#include "testWait.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace wardlark;

namespace
{

// Links (or copies) a built program into `target`.
void Install(const std::string& source, const std::string& target)
{
    std::error_code error;
    std::filesystem::create_hard_link(source, target, error);
    if (error)
        std::filesystem::copy_file(source, target);
}

// The children of process `parent` that still exist, zombies included.
std::vector<pid_t> ChildrenOf(pid_t parent)
{
    std::vector<pid_t> children;
    DIR* proc = opendir("/proc");
    while (const dirent* entry = proc != nullptr ? readdir(proc) : nullptr)
    {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        const std::string stat = test::ReadWholeFile(std::string("/proc/") + entry->d_name + "/stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        // After ")": the state, then the parent.
        if (std::atoi(stat.c_str() + close + 4) == parent)
            children.push_back(static_cast<pid_t>(std::atoi(entry->d_name)));
    }
    if (proc != nullptr)
        closedir(proc);
    return children;
}

std::string CommandLine(pid_t pid)
{
    std::string text = test::ReadWholeFile("/proc/" + std::to_string(pid) + "/cmdline");
    std::replace(text.begin(), text.end(), '\0', ' ');
    return text;
}

bool Alive(pid_t pid)
{
    return kill(pid, 0) == 0 &&
           test::ReadWholeFile("/proc/" + std::to_string(pid) + "/stat").find(") Z") == std::string::npos;
}

// An installation in a temporary folder: "bin/" holds Wardlark and WardlarkSvc, "home/" is the
// user's home, "service/" the built-in back end's folder.
class ServiceInstall : public ::testing::Test
{
protected:
    void SetUp() override
    {
        bin_ = root_.Path() + "bin/";
        home_ = root_.Path() + "home/";
        registry_ = root_.Path() + "service/";
        dataFolder_ = home_ + ".local/share/corvex/Wardlark/";
        std::filesystem::create_directories(bin_);
        std::filesystem::create_directories(home_);
        Install(WARDLARK_BINARY, bin_ + "Wardlark");
        Install(WARDLARK_SERVICE_BINARY, bin_ + "WardlarkSvc");
    }

    void TearDown() override
    {
        // Whatever a failed test left running goes.
        std::string why;
        TBuiltInServiceBackEnd(registry_).Stop(why);
        for (const std::string& folder : {bin_, root_.Path() + "svc/"})
            for (const char* name : {"WardlarkSvc", "Wardlark"})
                for (const pid_t pid : FindProgramProcesses(folder, name))
                    kill(pid, SIGKILL);
        for (const pid_t pid : started_)
            waitpid(pid, nullptr, WNOHANG);
    }

    std::vector<std::string> Environment() const
    {
        return {"HOME=" + home_, "PATH=/usr/bin:/bin", "WARDLARK_SERVICE_BACKEND=builtin",
                "WARDLARK_SERVICE_DIR=" + registry_};
    }

    // Starts `program` with `arguments`, its output going to `output` and `output`.err.
    pid_t Spawn(const std::string& program, std::vector<std::string> arguments, const std::string& output)
    {
        std::vector<std::string> entries = Environment();
        std::vector<char*> envp;
        for (auto& entry : entries)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, (output + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::string path = program;
        std::vector<char*> argv{path.data()};
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        started_.push_back(pid);
        return pid;
    }

    // Waits for `pid` to end (bounded); its exit status, or -1 when it was still running and
    // had to be killed.
    static int Wait(pid_t pid)
    {
        int status = 0;
        if (!test::WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 30000))
        {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // Runs Wardlark with `arguments` to its end; the exit status, the output in `output`.
    int RunProgram(const std::vector<std::string>& arguments, std::string* output = nullptr)
    {
        const std::string file = root_.Path() + "run-" + std::to_string(++runs_) + ".txt";
        const int status = Wait(Spawn(bin_ + "Wardlark", arguments, file));
        if (output != nullptr)
            *output = test::ReadWholeFile(file) + test::ReadWholeFile(file + ".err");
        return status;
    }

    std::vector<pid_t> Instances() const { return FindProgramProcesses(bin_, "Wardlark"); }
    std::vector<pid_t> Watchdogs() const { return FindProgramProcesses(bin_, "WardlarkSvc"); }
    std::string Log() const { return test::ReadWholeFile(dataFolder_ + "assertions.dat"); }
    bool LogHas(const std::string& text) const
    {
        return test::WaitUntil([&] { return Log().find(text) != std::string::npos; }, 20000);
    }

    // The one instance the watchdog started, once there is one (0 when none comes).
    pid_t WaitForInstance(pid_t other = 0) const
    {
        pid_t found = 0;
        test::WaitUntil(
            [&]
            {
                const auto instances = Instances();
                found = instances.size() == 1 && instances[0] != other ? instances[0] : 0;
                return found != 0;
            },
            20000);
        return found;
    }

    test::TTempFolder root_;
    std::string bin_;
    std::string home_;
    std::string registry_;
    std::string dataFolder_;
    std::vector<pid_t> started_;
    int runs_ = 0;
};

// The service started from the command line keeps one hidden "/service" instance running: a
// killed one comes back, and stopping the service ends it.
TEST_F(ServiceInstall, KeepsTheProgramRunningUntilTheServiceStops)
{
    // A monitor list the instances work on; a killed instance must not lose it.
    std::filesystem::create_directories(dataFolder_);
    {
        TWardlarkList list(true);
        auto monitor = std::make_unique<TWardlark>();
        monitor->AssignNewIdentity();
        monitor->DisplayName = "Kept across a kill";
        monitor->Type = mtCustom;
        monitor->Interval = 1000;
        TOptionsList options;
        options.WriteString(mo::kHost, "127.0.0.1");
        options.WriteInteger(mo::kPort, 1);
        monitor->TypeOptions[mtCustom] = options.Text();
        list.Add(std::move(monitor));
        list.SaveToFile(dataFolder_ + "wardlarks.dat", 1, 0);
    }
    std::string output;
    ASSERT_EQ(RunProgram({"--install-service"}, &output), 0) << output;
    EXPECT_NE(output.find("is installed and runs " + bin_ + "WardlarkSvc"), std::string::npos) << output;
    TBuiltInServiceBackEnd backEnd(registry_);
    EXPECT_EQ(backEnd.State(), TServiceState::Running);

    const pid_t first = WaitForInstance();
    ASSERT_NE(first, 0) << "the watchdog started no program";
    EXPECT_EQ(CommandLine(first), bin_ + "Wardlark /service ");
    ASSERT_TRUE(LogHas("Headless monitoring started"));

    // Installing again starts nothing twice; a second watchdog on the same pid file ends.
    ASSERT_EQ(RunProgram({"--install-service"}, &output), 0) << output;
    EXPECT_NE(output.find("installed already"), std::string::npos) << output;
    EXPECT_EQ(Watchdogs().size(), 1u);
    EXPECT_EQ(Wait(Spawn(bin_ + "WardlarkSvc", {"--pid-file", backEnd.PidFile()}, root_.File("svc2.txt"))), 1);

    kill(first, SIGKILL);
    const pid_t second = WaitForInstance(first);
    ASSERT_NE(second, 0) << "the killed program did not come back";
    EXPECT_EQ(CommandLine(second), bin_ + "Wardlark /service ");
    // The new instance has loaded the list the killed one left, whole.
    ASSERT_TRUE(test::WaitUntil(
        [&]
        {
            const std::string log = Log();
            const size_t at = log.find("Headless monitoring started");
            return at != std::string::npos && log.find("Headless monitoring started", at + 1) != std::string::npos;
        },
        20000))
        << Log();
    TWardlarkList kept(true);
    ASSERT_EQ(kept.LoadFromFile(dataFolder_ + "wardlarks.dat", 10, 100), 1);
    EXPECT_EQ(kept.Monitor(0)->DisplayName, "Kept across a kill");

    ASSERT_EQ(RunProgram({"--remove-service"}, &output), 0) << output;
    EXPECT_NE(output.find("stopped and removed"), std::string::npos) << output;
    EXPECT_EQ(backEnd.State(), TServiceState::Missing);
    EXPECT_TRUE(Watchdogs().empty());
    EXPECT_TRUE(test::WaitUntil([&] { return Instances().empty(); }, 20000)) << "the hidden instance goes on";
    EXPECT_NE(Log().find("The service has stopped; the instance it started ends"), std::string::npos) << Log();
    // Nothing stays in shared memory.
    EXPECT_FALSE(std::filesystem::exists("/dev/shm" + TInstanceHandOver::BlockName(dataFolder_)));

    ASSERT_EQ(RunProgram({"--remove-service"}, &output), 0) << output;
    EXPECT_NE(output.find("not installed"), std::string::npos) << output;
}

// A user's start while the hidden instance runs hands over its arguments and "ShowMainForm"
// and ends; the instance is then the user's and no longer ends with the service.
TEST_F(ServiceInstall, SecondStartTakesTheServiceInstanceOver)
{
    ASSERT_EQ(RunProgram({"--install-service"}), 0);
    const pid_t instance = WaitForInstance();
    ASSERT_NE(instance, 0);
    ASSERT_TRUE(LogHas("Headless monitoring started"));

    // Another start by the service finds the instance and leaves it alone: it hands nothing
    // over, so the window of a desktop instance does not pop up every five seconds.
    std::string output;
    EXPECT_EQ(RunProgram({"/service"}, &output), 0) << output;
    EXPECT_EQ(RunProgram({"--headless", "extra argument"}, &output), 0) << output;
    EXPECT_EQ(output, "");
    ASSERT_TRUE(LogHas("A user's start took this instance over from the service")) << Log();
    const std::string log = Log();
    const size_t first = log.find("Handed over by another start: --headless");
    const size_t second = log.find("Handed over by another start: extra argument");
    const size_t third = log.find("Handed over by another start: ShowMainForm");
    EXPECT_TRUE(first != std::string::npos && first < second && second < third && third != std::string::npos) << log;
    EXPECT_EQ(log.find("Handed over by another start: /service"), std::string::npos) << log;
    EXPECT_EQ(log.find("Handed over by another start: ShowMainForm", third + 1), std::string::npos) << log;

    ASSERT_EQ(RunProgram({"--remove-service"}), 0);
    ASSERT_TRUE(LogHas("The service has stopped; this instance, taken over by a user, goes on")) << Log();
    EXPECT_TRUE(Alive(instance));
    kill(instance, SIGTERM);
    EXPECT_TRUE(test::WaitUntil([&] { return Instances().empty(); }, 20000));
}

// The hand-over files are written when the service is created, and only then.
TEST_F(ServiceInstall, RemovingAndCreatingAgainRewritesTheHandOverFiles)
{
    const std::string usr = bin_ + "Wardlark.usr";
    const std::string dir = bin_ + "Wardlark.dir";
    ASSERT_EQ(RunProgram({"--install-service"}), 0);
    EXPECT_EQ(test::ReadWholeFile(usr), CurrentUserName());
    EXPECT_EQ(test::ReadWholeFile(dir), home_ + ".local/share/");

    const auto scribble = [&]
    {
        test::WriteWholeFile(usr, "someone");
        test::WriteWholeFile(dir, "/nowhere/");
    };
    scribble();
    ASSERT_EQ(RunProgram({"--install-service"}), 0); // exists: started at most, files kept
    EXPECT_EQ(test::ReadWholeFile(usr), "someone");
    ASSERT_EQ(RunProgram({"--remove-service"}), 0); // removed: files kept
    EXPECT_EQ(test::ReadWholeFile(usr), "someone");
    EXPECT_EQ(test::ReadWholeFile(dir), "/nowhere/");
    ASSERT_EQ(RunProgram({"--install-service"}), 0); // created anew: files rewritten
    EXPECT_EQ(test::ReadWholeFile(usr), CurrentUserName());
    EXPECT_EQ(test::ReadWholeFile(dir), home_ + ".local/share/");
    ASSERT_EQ(RunProgram({"--remove-service"}), 0);
}

// With the service of another user running, a start ends at once and silently unless an
// instance of this installation runs already; then it hands over to that one.
TEST_F(ServiceInstall, AnotherUsersStartEndsAtOnceWhileTheServiceRuns)
{
    // A service whose watchdog has no program beside it: it runs and starts nothing.
    const std::string svc = root_.Path() + "svc/";
    std::filesystem::create_directories(svc);
    Install(WARDLARK_SERVICE_BINARY, svc + "WardlarkSvc");
    TBuiltInServiceBackEnd backEnd(registry_);
    std::string why;
    TServiceRegistration registration;
    registration.ExecStart = svc + "WardlarkSvc";
    registration.User = CurrentUserName();
    ASSERT_TRUE(backEnd.Create(registration, why)) << why;
    test::WriteWholeFile(bin_ + "Wardlark.usr", "somebody-else");
    test::WriteWholeFile(bin_ + "Wardlark.dir", home_ + ".local/share/");

    // Service stopped: the start runs.
    const pid_t running = Spawn(bin_ + "Wardlark", {"--headless"}, root_.File("running.txt"));
    ASSERT_TRUE(LogHas("Headless monitoring started"));

    // Service running, an instance of this user runs: the start hands over and ends.
    ASSERT_TRUE(backEnd.Start(why)) << why;
    std::string output;
    EXPECT_EQ(RunProgram({"--headless", "handed"}, &output), 0) << output;
    EXPECT_TRUE(LogHas("Handed over by another start: handed")) << Log();
    kill(running, SIGTERM);
    EXPECT_EQ(Wait(running), 0);

    // Service running, no instance: the start ends at once, says nothing, makes nothing.
    std::filesystem::remove_all(home_ + ".local");
    EXPECT_EQ(RunProgram({"--headless"}, &output), 0);
    EXPECT_EQ(output, "");
    EXPECT_FALSE(std::filesystem::exists(dataFolder_));

    // The installing user's own start runs.
    test::WriteWholeFile(bin_ + "Wardlark.usr", CurrentUserName());
    const pid_t own = Spawn(bin_ + "Wardlark", {"--headless"}, root_.File("own.txt"));
    ASSERT_TRUE(LogHas("Headless monitoring started"));
    kill(own, SIGTERM);
    EXPECT_EQ(Wait(own), 0);
    ASSERT_TRUE(backEnd.Stop(why)) << why;
}

// A watchdog whose program ends at once starts it again every round, from its own folder and
// with "/service", and leaves no zombie behind; a missing program is no error. SIGTERM ends it.
TEST(Watchdog, RestartsAProgramThatEndsAtOnceWithoutPilingUpProcesses)
{
    test::TTempFolder folder;
    Install(WARDLARK_SERVICE_BINARY, folder.File("WardlarkSvc"));
    const pid_t watchdog = [&]
    {
        pid_t pid = -1;
        char* argv[] = {const_cast<char*>("WardlarkSvc"), nullptr};
        EXPECT_EQ(posix_spawn(&pid, folder.File("WardlarkSvc").c_str(), nullptr, nullptr, argv, environ), 0);
        return pid;
    }();
    ASSERT_GT(watchdog, 0);
    // The program appears while the watchdog runs: until then its rounds find nothing to start.
    const std::string starts = folder.File("starts");
    test::WriteWholeFile(folder.File("Wardlark.tmp"), "#!/bin/sh\necho \"$(pwd -P) $*\" >> " + starts + "\n");
    chmod(folder.File("Wardlark.tmp").c_str(), 0755);
    std::filesystem::rename(folder.File("Wardlark.tmp"), folder.File("Wardlark"));

    const auto lines = [&]
    {
        const std::string text = test::ReadWholeFile(starts);
        return std::count(text.begin(), text.end(), '\n');
    };
    EXPECT_TRUE(test::WaitUntil([&] { return lines() >= 2; }, 30000)) << test::ReadWholeFile(starts);
    const std::string expected = folder.Path().substr(0, folder.Path().size() - 1) + " /service\n";
    EXPECT_EQ(test::ReadWholeFile(starts).substr(0, expected.size()), expected);
    EXPECT_TRUE(test::WaitUntil([&] { return ChildrenOf(watchdog).empty(); })) << "an ended program was not reaped";

    kill(watchdog, SIGTERM);
    int status = 0;
    ASSERT_TRUE(test::WaitUntil([&] { return waitpid(watchdog, &status, WNOHANG) == watchdog; }));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(std::filesystem::exists(folder.File("WardlarkSvc.key")));
}

} // namespace
