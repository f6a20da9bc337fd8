#include "engine/unitMonitorThread.h"
#include "config/unitGlobalSettings.h"
#include "config/unitMonitorOptions.h"
#include "engine/engineFixtures.h"
#include "engine/unitConsoleRunner.h"
#include "engine/unitInternetCheck.h"
#include "net/unitPingSend.h"
#include "support/unitTextRoutines.h"
#include "testBlocking.h"
#include "testFixtures.h"
#include "testServers.h"
#include "testWait.h"

#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace wardlark;

namespace
{

// A ping client whose requests never get an answer, as during a local outage.
class TSilentPing : public TPINGSend
{
public:
    explicit TSilentPing(std::atomic<int>& calls) : calls_(calls) {}
    bool Ping(const std::string&) override
    {
        ++calls_;
        return false;
    }

private:
    std::atomic<int>& calls_;
};

// A ping client that waits on its lent token as a real one waits for a reply that never comes.
class TWaitingPing : public TPINGSend
{
public:
    explicit TWaitingPing(std::atomic<int>& waiting) : waiting_(waiting) {}
    bool Ping(const std::string&) override
    {
        ++waiting_;
        pollfd abort{AbortToken().Fd(), POLLIN, 0};
        poll(&abort, 1, 60000);
        return false;
    }

private:
    std::atomic<int>& waiting_;
};

using MonitorThread = test::TWorkerTest;

TEST_F(MonitorThread, RecordProblemsEndTheCheckBeforeAnyTypeCheck)
{
    const struct
    {
        const char* name;
        int enabled;
        int type;
        int status;
        const char* reason;
    } cases[] = {
        {"", 1, mtCustom, msConfigError, "Monitor name is not specified."},
        {"Disabled", 0, mtCustom, msConfigError, "Monitor is disabled."},
        {"Strange", 1, 42, msFailure, "Unknown monitor type."},
    };
    for (const auto& c : cases)
    {
        auto monitor = Monitor(mtCustom, "Host=127.0.0.1\r\nPort=1\r\nCheckInet=TRUE");
        monitor->DisplayName = c.name;
        monitor->Enabled = c.enabled;
        monitor->Type = c.type;
        const TWardlark& result = Check(*monitor);
        EXPECT_EQ(result.Status, c.status) << c.reason;
        EXPECT_EQ(result.Reason, c.reason);
        EXPECT_FALSE(HasLine(result, "Connecting")) << result.LastCheckLog;
        EXPECT_FALSE(HasLine(result, "Internet")) << result.LastCheckLog;
        EXPECT_TRUE(result.LastCheckLog.ends_with("|Operation failed.")) << result.LastCheckLog;
        EXPECT_EQ(result.InProgress, 0);
    }
}

TEST_F(MonitorThread, LogLinesCarryKindIndentAndTime)
{
    auto monitor = Monitor(mtConsole, "CommandLine=printf 'one\\ntwo\\r\\nthree\\n'");
    // The log of an earlier, longer check is rewritten in place: nothing of it may be left.
    std::filesystem::create_directories(folder_.File("logs"));
    test::WriteWholeFile(folder_.File("logs/" + LowerCase(monitor->Name) + ".log"), std::string(100000, '#'));
    const TWardlark& result = Check(*monitor);
    EXPECT_EQ(result.Status, msOK);
    EXPECT_EQ(result.Reason, "Application successfully executed.");
    EXPECT_GE(result.ResponseTime, 0);
    EXPECT_NE(result.LastCheckTick, 0u);
    // Debug lines reach the log file but not the short log kept in the monitor.
    const std::string file = LogFile(result);
    EXPECT_TRUE(
        std::regex_search(file, std::regex("\r\n3\\|2\\|[0-9]{2}:[0-9]{2}:[0-9]{2}\\|one\r\n3\\|2\\|[^|]+\\|two\r\n"
                                           "3\\|2\\|[^|]+\\|three\r\n")))
        << file;
    EXPECT_EQ(file.find('#'), std::string::npos);
    EXPECT_TRUE(file.ends_with("|Operation complete.\r\n")) << file;
    EXPECT_FALSE(HasLine(result, "|one"));
    EXPECT_TRUE(std::regex_search(result.LastCheckLog, std::regex("^0\\|0\\|[0-9:]{8}\\|Launching printf")))
        << result.LastCheckLog;
    EXPECT_TRUE(result.LastCheckLog.ends_with("|Operation complete."));
}

TEST_F(MonitorThread, CustomCheckAgainstOpenAndClosedPorts)
{
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 16), 0);
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string openPort = std::to_string(ntohs(address.sin_port));

    const TWardlark& open = Check(*Monitor(mtCustom, "Host=127.0.0.1\r\nPort=" + openPort));
    EXPECT_EQ(open.Status, msOK);
    EXPECT_EQ(open.Reason, "Connection established.");
    EXPECT_TRUE(HasLine(open, "|Connecting to 127.0.0.1:" + openPort));
    close(listener); // the port is closed now

    const TWardlark& closed = Check(*Monitor(mtCustom, "Host=127.0.0.1\r\nPort=" + openPort));
    EXPECT_EQ(closed.Status, msFailure);
    EXPECT_EQ(closed.Reason, "Socket error 111: Connection refused");

    const TWardlark& noHost = Check(*Monitor(mtCustom, "Host=  \r\nPort=80"));
    EXPECT_EQ(noHost.Status, msConfigError);
    EXPECT_EQ(noHost.Reason, "Host is not specified.");
}

// A custom check waits no longer than the monitor's time-out, for the connect, the name lookup
// or the TLS handshake, and says that it timed out. Without its own limit it would wait for
// the system's (about two minutes) on a host that drops the connection.
TEST(CustomCheckTimeOut, EndsWithinTheMonitorsTimeOut)
{
    const bool ran = test::RunInBlackhole(
        [](bool resolverRedirected)
        {
            const struct
            {
                const char* what;
                std::string options;
                int timeout;
            } cases[] = {
                {"connect to a silent address", "Host=10.99.0.3\r\nPort=80", 500},
                {"connect with TLS to a silent address", "Host=10.99.0.3\r\nPort=443\r\nUseSSL=TRUE", 700},
                {"name lookup nobody answers", "Host=unanswered.wardlark.test\r\nPort=80", 800},
            };
            for (const auto& c : cases)
            {
                if (!resolverRedirected && c.options.find("unanswered") != std::string::npos)
                    continue;
                test::TTempFolder folder;
                THeadlessLoop loop; // made here, so that the worker's thread joins the namespace
                TMonitorThread worker(loop, folder.Path());
                std::unique_ptr<TWardlark> done;
                worker.OnCheckDone = [&](TMonitorThread&, TWardlark& monitor)
                {
                    done = std::make_unique<TWardlark>();
                    done->Assign(monitor);
                };
                auto monitor = test::TWorkerTest::Monitor(mtCustom, c.options);
                monitor->Timeout = c.timeout;
                ASSERT_EQ(worker.AssignMonitor(*monitor, "", "", "", ""), kAssignAccepted);
                ASSERT_TRUE(loop.RunUntil([&] { return done != nullptr; }, 20000)) << c.what;
                EXPECT_EQ(done->Status, msFailure) << c.what;
                EXPECT_EQ(done->Reason, "Socket error 10001: Operation timed out") << c.what;
                EXPECT_GE(done->ResponseTime, c.timeout - 5) << c.what;
                EXPECT_LT(done->ResponseTime, c.timeout + 2000) << c.what;
            }
        });
    if (!ran)
        GTEST_SKIP() << "no private network namespace (needs root)";
}

TEST_F(MonitorThread, PingCheck)
{
    const TWardlark& local = Check(*Monitor(mtPing, "Host=localhost"));
    EXPECT_FALSE(HasLine(local, "Resolving")) << local.LastCheckLog;
    EXPECT_TRUE(local.Status == msOK) << local.LastCheckLog;
    EXPECT_TRUE(
        std::regex_search(local.Reason, std::regex("^Reply from 127\\.0\\.0\\.1: bytes=32 time=[0-9]+ms TTL=[0-9]+$")))
        << local.Reason;

    const TWardlark& v6 = Check(*Monitor(mtPing, "Host=::1\r\nPacketSize=100"));
    EXPECT_EQ(v6.Status, msOK) << v6.LastCheckLog;
    EXPECT_TRUE(HasLine(v6, "|Pinging ::1 with 100 bytes of data:"));

    const TWardlark& unknown = Check(*Monitor(mtPing, "Host=no-such-host.invalid"));
    EXPECT_EQ(unknown.Status, msFailure);
    EXPECT_EQ(unknown.Reason, "Host \"no-such-host.invalid\" not found.");
    EXPECT_TRUE(HasLine(unknown, "Resolving the host name \"no-such-host.invalid\"."));
    EXPECT_FALSE(HasLine(unknown, "Pinging"));
}

// A console command that writes without end is capped like an HTTP body: the check reads past
// the cap, judges what it kept and says that the output was cut.
TEST_F(MonitorThread, ConsoleOutputIsCappedLikeAnHTTPBody)
{
    auto monitor = Monitor(mtConsole, "CommandLine=head -c " + std::to_string(kConsoleOutputLimit + 4096) +
                                          " /dev/zero | tr '\\0' '\\n'; echo PAST_$((1+1))");
    monitor->Timeout = 60000;
    const TWardlark& capped = Check(*monitor);
    EXPECT_EQ(capped.Status, msOK) << capped.LastCheckLog;
    EXPECT_EQ(capped.Reason, "Application successfully executed.");
    const std::string log = LogFile(capped);
    EXPECT_NE(log.find("The output was cut at " + std::to_string(kConsoleOutputLimit) + " bytes."), std::string::npos)
        << log.substr(0, 2000);
    EXPECT_EQ(log.find("PAST_2"), std::string::npos);

    const TWardlark& small = Check(*Monitor(mtConsole, "CommandLine=echo within the cap"));
    EXPECT_NE(LogFile(small).find("within the cap"), std::string::npos);
    EXPECT_EQ(LogFile(small).find("was cut"), std::string::npos);
}

TEST_F(MonitorThread, ConsoleTimeOutAndAbort)
{
    auto slowMonitor = Monitor(mtConsole, "CommandLine=sleep 5");
    TWardlark& slow = *slowMonitor;
    slow.Timeout = 300;
    const TWardlark& timedOut = Check(slow);
    EXPECT_EQ(timedOut.Reason, "Operation timed out.");

    // Aborted once the command runs and the worker waits for its output.
    slow.TypeOptions[mtConsole] = "CommandLine=echo started; sleep 20";
    slow.Timeout = 20000;
    auto worker = NewWorker();
    bool started = false;
    worker->OnLog = [&started](TMonitorThread&, const std::string& message, int, bool, int)
    { started = started || message == "started"; };
    ASSERT_EQ(worker->AssignMonitor(slow, "", "", "", ""), kAssignAccepted);
    EXPECT_EQ(worker->AssignMonitor(slow, "", "", "", ""), kAssignBusy);
    EXPECT_EQ(worker->MonitorUIN(), slow.Name);
    ASSERT_TRUE(loop_.RunUntil([&] { return started; }, test::kWaitMs));
    {
        // The loop stands still from here on, so the aborted check's result waits for it.
        test::TAbortWhenBlocked aborter([&worker] { worker->Abort(); }, WorkerThread(*worker));
        EXPECT_TRUE(aborter.Join()) << "the worker never waited for the command's output";
    }
    // No assignment is tried here: the worker becomes idle before it posts its result (so that
    // the owner finds it ready), and it may already have done so.
    ASSERT_TRUE(loop_.RunUntil([&] { return !results_.empty() && results_.back()->Reason == "Aborted by the user."; },
                               test::kWaitMs));
    EXPECT_TRUE(loop_.RunUntil([&] { return worker->State() == wsIdle; }, test::kWaitMs));
}

// A worker destroyed on the main thread while its OnCheckDone is still queued must not hang,
// and the event, which refers to the worker, must not run afterwards.
TEST_F(MonitorThread, DestroyedWhileItsResultIsQueued)
{
    auto worker = NewWorker();
    ASSERT_EQ(worker->AssignMonitor(*Monitor(mtConsole, "CommandLine=true"), "", "", "", ""), kAssignAccepted);
    // The loop does not run: the result waits for it.
    ASSERT_TRUE(test::WaitUntil([&] { return loop_.PendingCalls() == 1; }));
    {
        test::TReturnsWithin guard("destroying the worker");
        worker.reset();
    }
    // The queued call runs now and finds itself cancelled.
    EXPECT_TRUE(loop_.RunUntil([&] { return loop_.PendingCalls() == 0; }, test::kWaitMs));
    EXPECT_TRUE(results_.empty());
}

// A check needs nothing from the main thread: the worker reads the settings from its snapshot
// and posts its events without waiting. They run later in order (start, the log lines as the
// log file has them, the result), and each result is its own check's copy although the worker
// checked the next monitor before the main thread came round.
TEST_F(MonitorThread, EventsArePostedInOrderWithoutWaitingForTheMainThread)
{
    auto worker = NewWorker();
    std::vector<std::string> events;
    worker->OnCheckStart = [&](TMonitorThread&, TWardlark& monitor)
    { events.push_back("start " + monitor.DisplayName); };
    worker->OnLog = [&](TMonitorThread&, const std::string& message, int, bool append, int)
    { events.push_back((append ? "append " : "log ") + message); };
    worker->OnCheckDone = [&](TMonitorThread&, TWardlark& monitor)
    { events.push_back("done " + monitor.DisplayName + ": " + monitor.Reason); };
    std::vector<std::unique_ptr<TWardlark>> monitors;
    for (const char* name : {"first", "second"})
    {
        monitors.push_back(Monitor(mtConsole, std::string("CommandLine=echo ") + name));
        monitors.back()->DisplayName = name;
        ASSERT_EQ(worker->AssignMonitor(*monitors.back(), "", "", "", ""), kAssignAccepted);
        // The loop does not run, yet the check ends.
        ASSERT_TRUE(test::WaitUntil([&] { return worker->State() == wsIdle; })) << name;
    }
    EXPECT_TRUE(events.empty());
    ASSERT_TRUE(
        loop_.RunUntil([&] { return !events.empty() && events.back().starts_with("done second"); }, test::kWaitMs));

    std::vector<std::string> expected;
    for (const auto& monitor : monitors)
    {
        expected.push_back("start " + monitor->DisplayName);
        // "kind|indent|time|message" lines
        std::istringstream file(LogFile(*monitor));
        for (std::string line; std::getline(file, line);)
            expected.push_back("log " + std::regex_replace(line, std::regex("^[0-9]+\\|[0-9]+\\|[0-9:]+\\||\r$"), ""));
        expected.push_back("done " + monitor->DisplayName + ": Application successfully executed.");
    }
    EXPECT_EQ(events, expected);
}

TEST_F(MonitorThread, IdleWorkerExpires)
{
    auto worker = NewWorker(200);
    EXPECT_TRUE(loop_.RunUntil([&] { return worker->State() == wsExpired; }, 5000));
    EXPECT_EQ(worker->AssignMonitor(*Monitor(mtConsole, "CommandLine=true"), "", "", "", ""), kAssignExpired);
}

TEST_F(MonitorThread, InternetCheckWithoutServersAssumesTheInternetIsUp)
{
    const TWardlark& result = Check(*Monitor(mtCustom, "Host=127.0.0.1\r\nPort=1\r\nCheckInet=TRUE"));
    EXPECT_EQ(result.Status, msFailure);
    EXPECT_TRUE(HasLine(result, "2|2|"));
    EXPECT_TRUE(HasLine(result, "|Always accessible servers are not specified.\r\n0|2|"));
    EXPECT_TRUE(HasLine(result, "|Assuming that the Internet is available."));
}

TEST_F(MonitorThread, InternetCheckSeesAnOutage)
{
    std::atomic<int> pings{0};
    SetInternetCheckPingFactory([&pings] { return std::make_unique<TSilentPing>(pings); });
    SetUpServers("192.0.2.10\r\n  \r\n192.0.2.11");
    for (const bool alerts : {true, false})
    {
        ResetInternetCheckResult();
        globals_.WriteBool(gs::kICFAlerts, alerts);
        const TWardlark& result = Check(*Monitor(mtCustom, "Host=127.0.0.1\r\nPort=1\r\nCheckInet=TRUE"));
        EXPECT_EQ(result.Status, alerts ? msInetFailure : msInetFailureQuiet);
        EXPECT_EQ(result.Reason, "Internet connection is not available.");
        EXPECT_TRUE(HasLine(result, "0|2|"));
        EXPECT_TRUE(HasLine(result, "|Pinging 192.0.2.11 with 32 bytes of data:"));
    }
    EXPECT_EQ(pings, 4); // two servers each time; the blank line is dropped
}

// The worker lends its token to the HTTP client: an abort while the check waits for the
// server's answer ends the check at once, and the next check on the same worker is not aborted.
TEST_F(MonitorThread, AbortReachesTheBlockedRequestAndNotTheNextCheck)
{
    test::TScriptedServer server(
        [](test::TScriptedConnection& connection)
        {
            if (!connection.ReadRequest().empty())
                connection.NotifyTest();
            connection.WaitForClose();
        });
    TOptionsList options;
    options.WriteString(mo::kURL, server.Url("/"));
    options.WriteString(mo::kRequestType, "GET");
    auto monitor = Monitor(mtHTTP, options.Text());
    monitor->Timeout = 60000;
    auto worker = NewWorker();
    ASSERT_EQ(worker->AssignMonitor(*monitor, "", "", "", ""), kAssignAccepted);
    ASSERT_TRUE(loop_.RunUntil([&] { return server.Notifications() == 1; }, test::kWaitMs));
    {
        test::TAbortWhenBlocked aborter([&worker] { worker->Abort(); }, WorkerThread(*worker));
        EXPECT_TRUE(aborter.Join()) << "the request never waited for the answer";
    }
    ASSERT_TRUE(loop_.RunUntil([&] { return !results_.empty(); }, test::kWaitMs));
    EXPECT_EQ(results_.back()->Reason, "Aborted by the user.");
    ASSERT_TRUE(loop_.RunUntil([&] { return worker->State() == wsIdle; }, test::kWaitMs));

    auto closed = Monitor(mtCustom, "Host=127.0.0.1\r\nPort=" + std::to_string(test::FreeLoopbackPort()));
    ASSERT_EQ(worker->AssignMonitor(*closed, "", "", "", ""), kAssignAccepted);
    ASSERT_TRUE(loop_.RunUntil([&] { return results_.size() == 2; }, 10000));
    EXPECT_EQ(results_.back()->Reason, "Socket error 111: Connection refused");
}

// A ping the Internet check makes through the factory gets the worker's token too.
TEST_F(MonitorThread, AbortReachesTheInternetCheckPing)
{
    std::atomic<int> waiting{0};
    SetInternetCheckPingFactory([&waiting] { return std::make_unique<TWaitingPing>(waiting); });
    SetUpServers("192.0.2.10");
    auto worker = NewWorker();
    ASSERT_EQ(worker->AssignMonitor(*Monitor(mtCustom, "Host=127.0.0.1\r\nPort=1\r\nCheckInet=TRUE"), "", "", "", ""),
              kAssignAccepted);
    ASSERT_TRUE(loop_.RunUntil([&] { return waiting.load() == 1; }, test::kWaitMs));
    {
        test::TAbortWhenBlocked aborter([&worker] { worker->Abort(); }, WorkerThread(*worker));
        EXPECT_TRUE(aborter.Join()) << "the ping never waited";
    }
    ASSERT_TRUE(loop_.RunUntil([&] { return !results_.empty(); }, test::kWaitMs));
    EXPECT_TRUE(
        std::regex_search(results_.back()->LastCheckLog, std::regex("1\\|2\\|[0-9:]{8}\\|Aborted by the user\\.")))
        << results_.back()->LastCheckLog;
    EXPECT_FALSE(HasLine(*results_.back(), "Internet connection is not available.")) << results_.back()->LastCheckLog;
}

TEST_F(MonitorThread, SimultaneousFailuresShareOneRoundOfPings)
{
    std::atomic<int> pings{0};
    SetInternetCheckPingFactory([&pings] { return std::make_unique<TSilentPing>(pings); });
    SetUpServers("192.0.2.10");
    auto first = NewWorker();
    auto second = NewWorker();
    const auto monitor = Monitor(mtCustom, "Host=127.0.0.1\r\nPort=1\r\nCheckInet=TRUE");
    ASSERT_EQ(first->AssignMonitor(*monitor, "", "", "", ""), kAssignAccepted);
    ASSERT_EQ(second->AssignMonitor(*monitor, "", "", "", ""), kAssignAccepted);
    ASSERT_TRUE(loop_.RunUntil([&] { return results_.size() == 2; }, 20000));
    EXPECT_EQ(pings, 1);
    for (const auto& result : results_)
        EXPECT_EQ(result->Status, msInetFailureQuiet) << result->LastCheckLog;
}

} // namespace
