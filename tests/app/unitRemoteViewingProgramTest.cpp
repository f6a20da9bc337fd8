// The real program with real clients: a password set from the command line, the warning about
// remote viewing open to the network, the example monitors of a first run, and a Prometheus
// server scraping /metrics.
#include "config/unitGlobalSettings.h"
#include "config/unitWardlark.h"
#include "testFixtures.h"
#include "testServers.h"
#include "testWait.h"

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>

extern char** environ;

using namespace wardlark;

namespace
{

// Runs "<program> --version" through the shell with all output discarded. It is true only when the
// shell's status is 0, so a missing program and one that fails on --version both count as not
// installed.
bool Installed(const char* program)
{
    return std::system((std::string(program) + " --version >/dev/null 2>&1").c_str()) == 0;
}

// Standard output (and error) of a shell command.
std::string Output(const std::string& command)
{
    // Standard error is merged into the pipe by the appended "2>&1". The output is read in
    // 4096-byte chunks until fread returns 0; when popen fails the result is empty.
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    std::string output;
    char buffer[4096];
    std::size_t got = 0;
    while (pipe != nullptr && (got = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        output.append(buffer, got);
    if (pipe != nullptr)
        pclose(pipe);
    return output;
}

// Each test gets its own temporary home; the program finds its data folder there as
// "<home>corvex/Wardlark/". running_ holds the pids of spawned children not yet reaped, so that
// TearDown can kill those a failed assertion left behind.
class RemoteViewingProgram : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Status and the Prometheus queries run curl, so without it every test here is skipped.
        if (!Installed("curl"))
            WARDLARK_SKIP_WITHOUT("curl is not installed");
        dataFolder_ = home_.Path() + "corvex/Wardlark/";
        std::filesystem::create_directories(dataFolder_);
    }
    void TearDown() override
    {
        // RunToEnd and Stop take the pids they reaped out of running_; only children still listed
        // get SIGKILL here.
        for (const pid_t pid : running_)
            Kill(pid);
    }

    // Starts the program on the folder with `arguments`, standard input from `inputFile` (or
    // /dev/null) and its output in `outputFile` (and ".err").
    pid_t Start(const std::string& outputFile, std::vector<std::string> arguments, const std::string& inputFile = "")
    {
        // These entries are the child's whole environment, so nothing of the test runner's
        // environment reaches the program and its data folder lies under the temporary home.
        std::vector<std::string> entries{"XDG_DATA_HOME=" + home_.Path(), "HOME=" + home_.Path(),
                                         "PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
        std::vector<char*> envp;
        for (auto& entry : entries)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Standard input is the given file, or /dev/null by default. A program that reads a
        // password from standard input then meets end of file instead of waiting.
        posix_spawn_file_actions_addopen(&actions, 0, inputFile.empty() ? "/dev/null" : inputFile.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, (outputFile + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        // argv needs non-const char pointers, so the binary's path is copied into a writable
        // array.
        char program[] = WARDLARK_BINARY;
        std::vector<char*> argv{program};
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, program, &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        // A pid is recorded only when the spawn succeeded.
        if (pid > 0)
            running_.push_back(pid);
        return pid;
    }

    // Runs the program to its end; its exit code (-1 when it did not end within the wait).
    int RunToEnd(const std::string& outputFile, std::vector<std::string> arguments, const std::string& inputFile = "")
    {
        const pid_t pid = Start(outputFile, std::move(arguments), inputFile);
        int status = 0;
        // When the wait runs out, the child stays in running_ for TearDown to kill and the result
        // is -1. A child ended by a signal also yields -1.
        if (!test::WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }))
            return -1;
        std::erase(running_, pid);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The port of the "Remote viewing: SCHEME://HOST:PORT/" line; 0 when it does not come.
    int WaitForViewingPort(const std::string& outputFile)
    {
        int port = 0;
        test::WaitUntil(
            [&]
            {
                const std::string text = test::ReadWholeFile(outputFile);
                const size_t at = text.find("Remote viewing: http");
                const size_t colon = at == std::string::npos ? at : text.find(':', text.find("//", at));
                port = colon == std::string::npos ? 0 : std::atoi(text.c_str() + colon + 1);
                return port > 0 && text.find("Monitoring ") != std::string::npos;
            });
        EXPECT_GT(port, 0) << test::ReadWholeFile(outputFile) << test::ReadWholeFile(outputFile + ".err");
        return port;
    }

    // SIGTERM and a clean exit.
    void Stop(pid_t pid)
    {
        kill(pid, SIGTERM);
        int status = 0;
        EXPECT_TRUE(test::WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        std::erase(running_, pid);
    }
    static void Kill(pid_t pid)
    {
        // The blocking waitpid after SIGKILL reaps the child, so no zombie remains.
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }

    // The HTTP status curl got for `url` with `arguments`.
    static int Status(const std::string& arguments, const std::string& url)
    {
        // curl prints only the three-digit code and discards the body; a failed connection prints
        // "000", which gives 0. `arguments` is pasted in unquoted, so it carries its own quoting,
        // as in "-u 'viewer:...'".
        return std::atoi(
            Output("curl -s --max-time 20 -o /dev/null -w '%{http_code}' " + arguments + " '" + url + "'").c_str());
    }

    test::TTempFolder home_;
    std::string dataFolder_;
    std::vector<pid_t> running_;
};

// The password set from the command line protects the pages of the next run; it is stored
// scrambled, and cannot be set under a running instance.
TEST_F(RemoteViewingProgram, PasswordSetFromTheCommandLineProtectsEveryRoute)
{
    const std::string input = home_.File("password.txt");
    test::WriteWholeFile(input, "");
    // An empty standard input sets nothing: exit code 2 and "no password given" on standard error.
    EXPECT_EQ(RunToEnd(home_.File("empty.txt"), {"--set-web-password"}, input), 2);
    EXPECT_NE(test::ReadWholeFile(home_.File("empty.txt.err")).find("no password given"), std::string::npos);

    // The password holds a space and the UTF-8 bytes of an accented letter. curl later sends it
    // without the trailing newline and gets 200, so the newline that ends the input line is not
    // part of the password.
    test::WriteWholeFile(input, "correct horse \xC3\xA9\n");
    ASSERT_EQ(RunToEnd(home_.File("set.txt"), {"--set-web-password", "--web-user", "viewer"}, input), 0)
        << test::ReadWholeFile(home_.File("set.txt.err"));
    EXPECT_NE(test::ReadWholeFile(home_.File("set.txt")).find("asks for the user \"viewer\""), std::string::npos);
    // The configuration names the user and has a password entry, yet never holds the password as
    // typed; its mode must be exactly owner read and write.
    const std::string config = test::ReadWholeFile(dataFolder_ + "config.dat");
    EXPECT_NE(config.find("WebServer User=viewer"), std::string::npos) << config;
    EXPECT_NE(config.find("WebServer Password="), std::string::npos) << config;
    EXPECT_EQ(config.find("correct horse"), std::string::npos) << config;
    EXPECT_EQ(std::filesystem::status(dataFolder_ + "config.dat").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    const std::string output = home_.File("run.txt");
    const pid_t pid = Start(output, {"--headless", "--web-server=0"});
    const int port = WaitForViewingPort(output);
    ASSERT_GT(port, 0);
    EXPECT_NE(test::ReadWholeFile(output).find("asks for a password"), std::string::npos);
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    // The page, the style sheet, the metrics and an icon all answer 401 without credentials and
    // 200 with them.
    for (const char* path : {"/", "/default.css", "/metrics", "/images/normal.png"})
    {
        EXPECT_EQ(Status("", base + path), 401) << path;
        EXPECT_EQ(Status("-u 'viewer:correct horse \xC3\xA9'", base + path), 200) << path;
    }
    EXPECT_EQ(Status("-u viewer:wrong", base + "/"), 401);

    // Not while an instance runs on the folder.
    EXPECT_EQ(RunToEnd(home_.File("busy.txt"), {"--set-web-password"}, input), 1);
    // This runs while the instance started above is still up, which is why setting the password
    // fails with exit code 1.
    EXPECT_NE(test::ReadWholeFile(home_.File("busy.txt.err")).find("already running"), std::string::npos);
    Stop(pid);
    // The wrong password is in the application log, with the user, without the password.
    const std::string log = test::ReadWholeFile(dataFolder_ + "assertions.dat");
    // The failed "viewer:wrong" login is logged with the client address and the user name. Neither
    // the right password nor the wrong one may appear in the log.
    EXPECT_NE(log.find("Wrong user name or password from 127.0.0.1 (user \"viewer\")"), std::string::npos) << log;
    EXPECT_EQ(log.find("correct horse"), std::string::npos);
    EXPECT_EQ(log.find(":wrong"), std::string::npos);
}

TEST_F(RemoteViewingProgram, WarnsWhenOpenToTheNetworkWithoutAPassword)
{
    const struct
    {
        std::vector<std::string> arguments;
        bool password;
        bool warned;
        bool noted;
    } cases[] = {
        {{"--headless", "--web-server=0"}, false, false, false},
        {{"--headless", "--web-server=0", "--web-bind", "0.0.0.0"}, false, true, false},
        {{"--headless", "--web-server=0", "--web-bind", "0.0.0.0"}, true, false, true},
    };
    int run = 0;
    for (const auto& c : cases)
    {
        // The cases share one data folder and run in order, so the password set for the third case
        // cannot affect the first two.
        if (c.password)
        {
            test::WriteWholeFile(home_.File("password.txt"), "secret\n");
            ASSERT_EQ(RunToEnd(home_.File("set.txt"), {"--set-web-password"}, home_.File("password.txt")), 0);
        }
        // Each run writes to its own numbered output file, so the checks read only that run's
        // text.
        const std::string output = home_.File("run" + std::to_string(++run) + ".txt");
        const pid_t pid = Start(output, c.arguments);
        ASSERT_GT(WaitForViewingPort(output), 0);
        Stop(pid);
        const std::string text = test::ReadWholeFile(output);
        EXPECT_EQ(text.find("WARNING: remote viewing is open to the network without a password") != std::string::npos,
                  c.warned)
            << text;
        EXPECT_EQ(text.find("crosses the network unencrypted") != std::string::npos, c.noted) << text;
    }
}

// The first run with --example-monitors watches this computer, and every example passes; later
// runs add nothing.
TEST_F(RemoteViewingProgram, ExampleMonitorsOfAFirstRunPass)
{
    const std::string output = home_.File("first.txt");
    const pid_t pid = Start(output, {"--headless", "--web-server=0", "--example-monitors"});
    ASSERT_GT(WaitForViewingPort(output), 0);
    // These are the status lines as the program prints them: the monitor name, two spaces, the
    // status, two spaces.
    const char* lines[] = {"  This computer (ping 127.0.0.1)  OK  ", "  Remote viewing page  OK  ",
                           "  Free disk space on /  OK  "};
    // The checks must all have passed within 30 seconds.
    EXPECT_TRUE(test::WaitUntil(
        [&]
        {
            const std::string text = test::ReadWholeFile(output);
            for (const char* line : lines)
                if (text.find(line) == std::string::npos)
                    return false;
            return true;
        },
        30000))
        << test::ReadWholeFile(output) << test::ReadWholeFile(output + ".err");
    const std::string text = test::ReadWholeFile(output);
    EXPECT_NE(text.find("Added 3 example monitors of this computer."), std::string::npos) << text;
    EXPECT_NE(text.find("Monitoring 3 of 3 monitors"), std::string::npos) << text;
    Stop(pid);
    // The disk check parsed its figure and judged it.
    bool parsed = false;
    // It is enough that the log of one monitor holds both the parsed "free=" figure and the
    // positive evaluation.
    for (const auto& entry : std::filesystem::directory_iterator(dataFolder_ + "logs/"))
    {
        const std::string log = test::ReadWholeFile(entry.path().string());
        parsed = parsed || (log.find("|free=") != std::string::npos &&
                            log.find("|Evaluation returned true.") != std::string::npos);
    }
    EXPECT_TRUE(parsed);

    const std::string second = home_.File("second.txt");
    // This second run uses the same folder without a web server. The examples already exist, so
    // the program must report "nothing added" and still monitor 3 of 3.
    const pid_t again = Start(second, {"--headless", "--example-monitors"});
    EXPECT_TRUE(test::WaitUntil([&] { return test::ReadWholeFile(second).find("Monitoring ") != std::string::npos; }));
    Stop(again);
    EXPECT_NE(test::ReadWholeFile(second).find("nothing added"), std::string::npos);
    EXPECT_NE(test::ReadWholeFile(second).find("Monitoring 3 of 3 monitors"), std::string::npos);
}

// A real Prometheus server scrapes the program, with the password, until the target is up and
// a metric of the program has a value.
TEST_F(RemoteViewingProgram, PrometheusScrapesTheMetrics)
{
    if (!Installed("prometheus"))
        WARDLARK_SKIP_WITHOUT("prometheus is not installed");
    // The password contains double quotes. Prometheus gets the same text from a file written
    // without the trailing newline.
    test::WriteWholeFile(home_.File("password.txt"), "scrape \"me\"\n");
    ASSERT_EQ(RunToEnd(home_.File("set.txt"), {"--set-web-password", "--web-user", "prom"}, home_.File("password.txt")),
              0);
    const std::string output = home_.File("run.txt");
    const pid_t pid = Start(output, {"--headless", "--web-server=0", "--example-monitors"});
    const int port = WaitForViewingPort(output);
    ASSERT_GT(port, 0);

    const int prometheusPort = test::FreeLoopbackPort();
    std::filesystem::create_directories(home_.File("prometheus"));
    test::WriteWholeFile(home_.File("prometheus/password"), "scrape \"me\"");
    // The generated configuration scrapes the program's port every second with basic
    // authentication as user "prom".
    std::ofstream(home_.File("prometheus/prometheus.yml"))
        << "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
        << "scrape_configs:\n  - job_name: wardlark\n    basic_auth:\n      username: prom\n"
        << "      password_file: " << home_.File("prometheus/password") << "\n"
        << "    static_configs:\n      - targets: ['127.0.0.1:" << port << "']\n";
    test::TChildProcess prometheus;
    ASSERT_TRUE(prometheus.Start({"prometheus", "--config.file=" + home_.File("prometheus/prometheus.yml"),
                                  "--storage.tsdb.path=" + home_.File("prometheus/data"),
                                  "--web.listen-address=127.0.0.1:" + std::to_string(prometheusPort)},
                                 home_.File("prometheus/output.txt")));
    const std::string api = "http://127.0.0.1:" + std::to_string(prometheusPort) + "/api/v1/query?query=";
    // Every byte except letters, digits and "_" is percent-encoded as two upper-case hex digits.
    // For example, up{job="wardlark"} becomes up%7Bjob%3D%22wardlark%22%7D.
    const auto query = [&](const std::string& expression)
    {
        std::string encoded;
        for (const char signedChar : expression)
        {
            const auto c = static_cast<unsigned char>(signedChar);
            char escape[4];
            std::snprintf(escape, sizeof(escape), "%%%02X", c);
            encoded += std::isalnum(c) || c == '_' ? std::string(1, static_cast<char>(c)) : std::string(escape);
        }
        return Output("curl -s --max-time 5 '" + api + encoded + "'");
    };
    std::string answer;
    EXPECT_TRUE(test::WaitUntil(
        [&]
        {
            answer = query("up{job=\"wardlark\"}");
            // The target counts as up once the query answer holds a value pair whose sample is the
            // string "1".
            return answer.find("\"value\":[") != std::string::npos && answer.find("\"1\"]") != std::string::npos;
        },
        60000))
        << answer << "\n"
        << test::ReadWholeFile(home_.File("prometheus/output.txt"));
    EXPECT_TRUE(test::WaitUntil(
        [&]
        {
            // The examples leave out the page of a server that asks for a password.
            answer = query("wardlark_monitors");
            return answer.find("\"2\"]") != std::string::npos;
        },
        30000))
        << answer;
    // The per-monitor series carry the monitor's name.
    EXPECT_TRUE(test::WaitUntil(
        [&]
        {
            // The disk-space example's series must have the label type="console" and the value 1.
            answer = query("wardlark_monitor_up{name=\"Free disk space on /\"}");
            return answer.find("\"type\":\"console\"") != std::string::npos &&
                   answer.find("\"1\"]") != std::string::npos;
        },
        60000))
        << answer;
    // Prometheus is stopped first, then the program is stopped with SIGTERM and expected to exit
    // cleanly.
    prometheus.Stop();
    Stop(pid);
}

} // namespace
