// The headless program end to end: a data folder prepared the way another program would
// write it is monitored, and SIGTERM ends the run in order.
#include "config/unitMonitorOptions.h"
#include "config/unitWardlark.h"
#include "reports/unitMaintenance.h"
#include "reports/unitStatistics.h"
#include "support/unitTextRoutines.h"
#include "testFixtures.h"
#include "testWait.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

using namespace wardlark;

namespace
{

std::unique_ptr<TWardlark> TcpMonitor(const std::string& name, int port)
{
    auto monitor = std::make_unique<TWardlark>();
    monitor->AssignNewIdentity();
    monitor->DisplayName = name;
    monitor->Type = mtCustom;
    monitor->Interval = 1000;
    TOptionsList options;
    options.WriteString(mo::kHost, "127.0.0.1");
    options.WriteInteger(mo::kPort, port);
    monitor->TypeOptions[mtCustom] = options.Text();
    return monitor;
}

class HeadlessProgram : public ::testing::Test
{
protected:
    void SetUp() override
    {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(listen(listener_, 64), 0);
        socklen_t length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        dataFolder_ = home_.Path() + "corvex/Wardlark/";
        std::filesystem::create_directories(dataFolder_);
    }
    void TearDown() override { close(listener_); }

    // Starts the program on the prepared folder with its output going to a file.
    pid_t Start(const std::string& outputFile, std::vector<std::string> arguments = {})
    {
        const std::string environment = "XDG_DATA_HOME=" + home_.Path();
        std::vector<std::string> entries{environment, "HOME=" + home_.Path(), "PATH=/usr/bin:/bin"};
        std::vector<char*> envp;
        for (auto& entry : entries)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, (outputFile + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        char program[] = WARDLARK_BINARY;
        std::vector<char*> argv{program};
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, program, &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    // The port of the "Remote viewing: http://HOST:PORT/" line the program prints; 0 when it
    // does not come within ten seconds.
    int WaitForViewingPort(const std::string& outputFile, const std::string& host = "127.0.0.1")
    {
        const std::string start = "Remote viewing: http://" + host + ":";
        int port = 0;
        test::WaitUntil(
            [&]
            {
                const std::string text = test::ReadWholeFile(outputFile);
                const size_t at = text.find(start);
                port = at == std::string::npos ? 0 : std::atoi(text.c_str() + at + start.size());
                return port > 0;
            },
            10000);
        EXPECT_GT(port, 0) << test::ReadWholeFile(outputFile) << test::ReadWholeFile(outputFile + ".err");
        return port;
    }

    // Whether a TCP connection to `address`:`port` is accepted.
    static bool Connects(const char* address, int port)
    {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, address, &target.sin_addr);
        const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0;
        close(fd);
        return connected;
    }

    // Stops the program with SIGTERM and expects a clean exit within the test's wait.
    static void Stop(pid_t pid)
    {
        kill(pid, SIGTERM);
        int status = 0;
        EXPECT_TRUE(Reaped(pid, status)) << "the program did not stop on SIGTERM";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }

    // Waits for `pid` to end and reaps it; false (and the program killed) when it does not end
    // within the test's wait.
    static bool Reaped(pid_t pid, int& status)
    {
        if (test::WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }))
            return true;
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return false;
    }

    test::TTempFolder home_;
    std::string dataFolder_;
    int listener_ = -1;
    int port_ = 0;
};

TEST_F(HeadlessProgram, MonitorsAForeignListAndStopsInOrder)
{
    TWardlarkList list(true);
    TWardlark* up = static_cast<TWardlark*>(list.Add(TcpMonitor("Loopback up", port_)));
    TWardlark* paused = static_cast<TWardlark*>(list.Add(TcpMonitor("Loopback paused", port_)));
    list.SaveToFile(dataFolder_ + "wardlarks.dat", 1, 0);
    const std::string upUin = LowerCase(up->Name);
    const std::string pausedUin = LowerCase(paused->Name);
    {
        // A window that is active all day, every day, for the second monitor.
        TMaintenanceList windows(true);
        auto window = std::make_unique<TMaintenance>();
        window->Name = "window";
        window->StartDate = 40000; // in 2009
        window->Recurrence = rcDaily;
        window->DailyMode = dmEveryDay;
        window->StartTime = 0;
        window->EndTime = 86399.0 / 86400.0;
        window->SetMonitors(paused->Name);
        windows.Add(std::move(window));
        windows.SaveToFile(dataFolder_ + "maintenances.dat", 1, 0);
    }

    const std::string output = home_.File("output.txt");
    const pid_t pid = Start(output);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(test::WaitUntil(
        [&] { return test::ReadWholeFile(output).find("Connection established.") != std::string::npos; }, 10000))
        << test::ReadWholeFile(output) << test::ReadWholeFile(output + ".err");

    // A second start on the same data folder hands its arguments and "ShowMainForm" over to
    // the running instance and ends.
    const pid_t second = Start(home_.File("second.txt"), {"--headless"});
    int secondStatus = 0;
    EXPECT_TRUE(Reaped(second, secondStatus)) << "the second instance did not end";
    EXPECT_TRUE(WIFEXITED(secondStatus) && WEXITSTATUS(secondStatus) == 0)
        << secondStatus << test::ReadWholeFile(home_.File("second.txt.err"));
    EXPECT_TRUE(test::WaitUntil(
        [&]
        {
            const std::string log = test::ReadWholeFile(dataFolder_ + "assertions.dat");
            const size_t argument = log.find("Handed over by another start: --headless");
            return argument != std::string::npos &&
                   log.find("Handed over by another start: ShowMainForm", argument) != std::string::npos;
        }))
        << test::ReadWholeFile(dataFolder_ + "assertions.dat");

    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_TRUE(Reaped(pid, status)) << "the program did not stop on SIGTERM";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    // Statistics: started (0), then results (4) or maintenance (9), and stopped (1) last.
    const auto kinds = [this](const std::string& uin)
    {
        TStatistics statistics;
        statistics.SetFolder(dataFolder_ + "stats/");
        statistics.SelectMonitor(uin);
        std::vector<int> found;
        TStatRecord record;
        for (int32_t i = 0; statistics.RecordAt(i, record); ++i)
            found.push_back(record.Kind);
        return found;
    };
    const std::vector<int> upKinds = kinds(up->Name);
    ASSERT_GE(upKinds.size(), 3u);
    EXPECT_EQ(upKinds.front(), seStarted);
    EXPECT_EQ(upKinds[1], seOK);
    EXPECT_EQ(upKinds.back(), seStopped);
    const std::vector<int> pausedKinds = kinds(paused->Name);
    ASSERT_GE(pausedKinds.size(), 3u);
    EXPECT_EQ(pausedKinds.front(), seStarted);
    EXPECT_EQ(pausedKinds[1], seMaintenance);
    EXPECT_EQ(pausedKinds.back(), seStopped);
    EXPECT_NE(test::ReadWholeFile(dataFolder_ + "logs/" + upUin + ".log").find("|Connection established."),
              std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dataFolder_ + "logs/" + pausedUin + ".log"));

    TWardlarkList saved(true);
    ASSERT_EQ(saved.LoadFromFile(dataFolder_ + "wardlarks.dat", 1, 0), 2);
    const auto* savedPaused = static_cast<TWardlark*>(saved.FindByName(paused->Name));
    ASSERT_NE(savedPaused, nullptr);
    EXPECT_EQ(savedPaused->Status, msMaintenance);
    EXPECT_EQ(savedPaused->Reason, "Scheduled maintenance");
    EXPECT_NE(test::ReadWholeFile(output).find("Loopback up  OK  Connection established."), std::string::npos)
        << test::ReadWholeFile(output);
}

// Run-time status is saved on an interval, configuration at once: a process killed right
// after changes made through the command line keeps every one of them in an intact file.
TEST_F(HeadlessProgram, KillKeepsEveryConfigurationChange)
{
    TWardlarkList list(true);
    const auto* renamed = static_cast<TWardlark*>(list.Add(TcpMonitor("Before the rename", port_)));
    const auto* disabled = static_cast<TWardlark*>(list.Add(TcpMonitor("To be disabled", port_)));
    list.SaveToFile(dataFolder_ + "wardlarks.dat", 1, 0);
    const std::string output = home_.File("output.txt");
    const pid_t pid = Start(output);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(test::WaitUntil(
        [&] { return test::ReadWholeFile(output).find("Connection established.") != std::string::npos; }))
        << test::ReadWholeFile(output) << test::ReadWholeFile(output + ".err");
    const std::vector<std::vector<std::string>> commands = {{"set", renamed->Name, "--name", "After the rename"},
                                                            {"disable", disabled->Name}};
    for (const auto& command : commands)
    {
        const std::string answer = home_.File("command.txt");
        const pid_t commandPid = Start(answer, command);
        int status = 0;
        ASSERT_TRUE(Reaped(commandPid, status));
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << command[0] << ": " << test::ReadWholeFile(answer) << test::ReadWholeFile(answer + ".err");
    }
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);

    const std::string file = dataFolder_ + "wardlarks.dat";
    EXPECT_EQ(test::ReadWholeFile(file), test::ReadWholeFile(file + ".bkp"));
    TWardlarkList saved(true);
    ASSERT_EQ(saved.LoadFromFile(file, 1, 0), 2);
    const auto* first = static_cast<const TWardlark*>(saved.FindByName(renamed->Name));
    const auto* second = static_cast<const TWardlark*>(saved.FindByName(disabled->Name));
    ASSERT_TRUE(first != nullptr && second != nullptr);
    EXPECT_EQ(first->DisplayName, "After the rename");
    EXPECT_EQ(first->Enabled, 1);
    EXPECT_EQ(first->TypeOptions[mtCustom], renamed->TypeOptions[mtCustom]);
    EXPECT_EQ(second->DisplayName, "To be disabled");
    EXPECT_EQ(second->Enabled, 0);
}

// A client that sends bad request lines without end cannot fill the disk through the
// application log, nor forge lines in it with a bare CR.
TEST_F(HeadlessProgram, BadRequestFloodLeavesTheLogSmall)
{
    const std::string output = home_.File("output.txt");
    const pid_t pid = Start(output, {"--web-server=0"});
    ASSERT_GT(pid, 0);
    const int port = WaitForViewingPort(output);
    ASSERT_GT(port, 0);
    const std::string log = dataFolder_ + "assertions.dat";
    const size_t before = test::ReadWholeFile(log).size();
    for (int i = 0; i < 1000; ++i)
    {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        const std::string request = "XX /" + std::string(i % 2 == 0 ? 8000 : 1, 'a') + "\rforged line\r\n\r\n";
        ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
        // The server closes the connection once it has read the line.
        char sink[256];
        timeval wait{10, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        while (recv(fd, sink, sizeof sink, 0) > 0)
        {
        }
        close(fd);
    }
    Stop(pid);
    const std::string content = test::ReadWholeFile(log);
    EXPECT_LT(content.size() - before, 16384u) << content.substr(content.size() > 2000 ? content.size() - 2000 : 0);
    EXPECT_NE(content.find("more refused"), std::string::npos);
    for (size_t at = content.find('\r'); at != std::string::npos; at = content.find('\r', at + 1))
        EXPECT_EQ(content.compare(at, 2, "\r\n"), 0) << "a bare CR reached the log at " << at;
}

// Remote viewing turned on from the command line serves this computer only, unless the user
// names an address to listen on.
TEST_F(HeadlessProgram, CommandLineRemoteViewingListensOnLoopbackUnlessAsked)
{
    {
        const std::string output = home_.File("loopback.txt");
        const pid_t pid = Start(output, {"--web-server=0"});
        ASSERT_GT(pid, 0);
        const int port = WaitForViewingPort(output);
        EXPECT_NE(test::ReadWholeFile(output).find("(this computer only;"), std::string::npos);
        EXPECT_TRUE(Connects("127.0.0.1", port));
        EXPECT_FALSE(Connects("127.0.0.2", port));
        Stop(pid);
    }
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--web-server=0", "--web-bind", "0.0.0.0"},
          std::vector<std::string>{"--web-bind=0.0.0.0", "--web-server=0"}})
    {
        const std::string output = home_.File("every.txt");
        const pid_t pid = Start(output, arguments);
        ASSERT_GT(pid, 0);
        const int port = WaitForViewingPort(output);
        EXPECT_NE(test::ReadWholeFile(output).find("(listening on 0.0.0.0)"), std::string::npos);
        EXPECT_TRUE(Connects("127.0.0.2", port));
        Stop(pid);
    }
}

// Under the common umask 022 everything the program leaves in its data folder is for its user
// alone; a data folder an earlier version left open to everybody is closed.
TEST_F(HeadlessProgram, DataFolderIsPrivateUnderUmask022)
{
    const test::TScopedUmask mask(022);
    ASSERT_EQ(chmod(dataFolder_.c_str(), 0755), 0);
    TWardlarkList list(true);
    list.Add(TcpMonitor("Loopback up", port_));
    list.SaveToFile(dataFolder_ + "wardlarks.dat", 1, 0);
    const std::string dataBefore = test::ReadWholeFile(dataFolder_ + "wardlarks.dat");

    const std::string output = home_.File("output.txt");
    const pid_t pid = Start(output);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(test::WaitUntil(
        [&] { return test::ReadWholeFile(output).find("Connection established.") != std::string::npos; }, 10000))
        << test::ReadWholeFile(output) << test::ReadWholeFile(output + ".err");
    Stop(pid);
    // The status of the run is written at the stop: the files checked below are the program's.
    EXPECT_NE(test::ReadWholeFile(dataFolder_ + "wardlarks.dat"), dataBefore);

    EXPECT_EQ(test::ModeOf(dataFolder_), 0700);
    int files = 0;
    int folders = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dataFolder_))
    {
        const bool folder = entry.is_directory();
        (folder ? folders : files) += 1;
        EXPECT_EQ(test::ModeOf(entry.path().string()), folder ? 0700 : 0600) << entry.path();
    }
    // At least the lists with their companions, the log, the lock, the check log and statistics.
    EXPECT_GE(files, 7);
    EXPECT_GE(folders, 2);
    EXPECT_NE(test::ReadWholeFile(dataFolder_ + "assertions.dat").find("was open to other users"), std::string::npos);
}

// A registry file and a monitor list that other users may change are refused: neither is
// loaded or written over, and both refusals reach the application log and standard error.
TEST_F(HeadlessProgram, FilesOthersMayChangeAreRefused)
{
    TWardlarkList list(true);
    list.Add(TcpMonitor("Planted", port_));
    list.SaveToFile(dataFolder_ + "wardlarks.dat", 1, 0);
    ASSERT_EQ(chmod((dataFolder_ + "wardlarks.dat").c_str(), 0666), 0);
    const std::string monitorsBefore = test::ReadWholeFile(dataFolder_ + "wardlarks.dat");
    const std::string registry = home_.Path() + ".config/corvex/registry";
    std::filesystem::create_directories(home_.Path() + ".config/corvex");
    test::WriteWholeFile(registry, "Software\\corvex\\Wardlark\\AppData=" + home_.Path() + "elsewhere\r\n");
    ASSERT_EQ(chmod(registry.c_str(), 0622), 0);

    const std::string output = home_.File("output.txt");
    const pid_t pid = Start(output);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(test::WaitUntil(
        [&] { return test::ReadWholeFile(output).find("Monitoring 0 of 0") != std::string::npos; }, 10000))
        << test::ReadWholeFile(output) << test::ReadWholeFile(output + ".err");
    kill(pid, SIGTERM);
    int status = 0;
    Reaped(pid, status);

    const std::string errors = test::ReadWholeFile(output + ".err");
    const std::string log = test::ReadWholeFile(dataFolder_ + "assertions.dat");
    for (const std::string& path : {registry, dataFolder_ + "wardlarks.dat"})
    {
        const std::string refusal = "Refusing to load \"" + path + "\": other users may change it";
        EXPECT_NE(errors.find(refusal), std::string::npos) << errors;
        EXPECT_NE(log.find(refusal), std::string::npos) << log;
    }
    EXPECT_FALSE(std::filesystem::exists(home_.Path() + "elsewhere"));
    EXPECT_EQ(test::ReadWholeFile(dataFolder_ + "wardlarks.dat"), monitorsBefore);
}

} // namespace
