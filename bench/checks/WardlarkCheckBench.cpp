// Runs COUNT checks of one kind through the real worker cycle, CONC at a time, the way the
// scheduler hands monitors to pooled workers (an idle worker takes the next monitor from its
// OnCheckDone), and prints wall time, CPU and context switches per check, peak threads and
// memory. Exits 0 when every check passed.
//
//   WardlarkCheckBench tcp HOST:PORT COUNT CONC [options]
//   WardlarkCheckBench ping HOST COUNT CONC [options]
//   WardlarkCheckBench console "COMMAND" COUNT CONC [options]
//   WardlarkCheckBench http URL COUNT CONC [MATCH] [options]
//   WardlarkCheckBench https URL COUNT CONC [MATCH] [options]
//   WardlarkCheckBench ftp|pop3|imap|smtp URL COUNT CONC [options]
//   WardlarkCheckBench telnet telnet://HOST:PORT COUNT CONC [MATCH] --user U --pass P [--script TEXT]
//   WardlarkCheckBench ssh ssh://HOST:PORT COUNT CONC [MATCH] --user U --pass P [--script TEXT]
//   WardlarkCheckBench sftp sftp://HOST:PORT/PATH COUNT CONC [MATCH] --user U --pass P
//
// The mail and FTP login kinds take "SCHEME://[USER:PASSWORD@]HOST:PORT[/FILE]", SCHEME ending
// in "s" for implicit TLS (ftps, pop3s, imaps, smtps); an FTP URL with a file downloads it
// (passive).
//
// MATCH, for the HTTP, terminal and SFTP checks, is a content filter the downloaded page, the
// session log or the file must pass. An SFTP target without a path only logs in.
//
// Options: --timeout MS (check time-out, default 10000), --expiry MS (worker expiry, default
// 60000; the program waits for the pool to empty), --idle S (measure the CPU the idle pool
// uses over S seconds before it expires).
#include "config/unitMonitorOptions.h"
#include "config/unitOptionsSnapshot.h"
#include "engine/unitMonitorThread.h"
#include "support/unitMainThread.h"
#include "support/unitMemory.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <vector>

using namespace wardlark;

namespace
{

using Clock = std::chrono::steady_clock;

long StatusField(const char* name)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t length = std::strlen(name);
    while (std::getline(status, line))
        if (line.compare(0, length, name) == 0)
            return std::atol(line.c_str() + length + 1);
    return 0;
}

// Voluntary and involuntary context switches of every thread of the process so far.
long ContextSwitches()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw + usage.ru_nivcsw;
}

double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The settings of a login check from "scheme://user:password@host:port/file"; false when the
// URL does not parse.
bool LoginOptions(const std::string& kind, const std::string& url, TOptionsList& options)
{
    const size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string::npos)
        return false;
    const std::string scheme = url.substr(0, schemeEnd);
    if (scheme != kind && scheme != kind + "s")
        return false;
    std::string rest = url.substr(schemeEnd + 3);
    std::string file;
    const size_t slash = rest.find('/');
    if (slash != std::string::npos)
    {
        file = rest.substr(slash + 1);
        rest.resize(slash);
    }
    const size_t at = rest.rfind('@');
    if (at != std::string::npos)
    {
        const std::string userInfo = rest.substr(0, at);
        const size_t colon = userInfo.find(':');
        options.WriteString(mo::kUser, userInfo.substr(0, colon));
        options.WritePassword(mo::kPass, colon == std::string::npos ? "" : userInfo.substr(colon + 1));
        rest = rest.substr(at + 1);
    }
    const size_t colon = rest.rfind(':');
    if (colon == std::string::npos)
        return false;
    std::string host = rest.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    options.WriteString(mo::kHost, host);
    options.WriteString(mo::kPort, rest.substr(colon + 1));
    options.WriteBool(mo::kUseSSL, scheme != kind);
    if (!file.empty())
    {
        options.WriteString(mo::kAction, "Download");
        options.WriteString(mo::kServerFile, file);
    }
    options.WriteBool(mo::kPassiveMode, true);
    return true;
}

int Usage()
{
    std::fprintf(stderr, "usage: WardlarkCheckBench tcp HOST:PORT | ping HOST | console COMMAND | http URL | https URL "
                         "| ftp|pop3|imap|smtp URL | telnet telnet://HOST:PORT | ssh ssh://HOST:PORT "
                         "| sftp sftp://HOST:PORT[/PATH] COUNT CONC [MATCH] [--timeout MS] [--expiry MS] [--idle S] "
                         "[--user U --pass P] [--script TEXT]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    TuneAllocator(); // as the program does
    if (argc < 5)
        return Usage();
    const std::string kind = argv[1];
    const std::string target = argv[2];
    const int count = std::atoi(argv[3]);
    const int concurrency = std::atoi(argv[4]);
    int timeoutMs = 10000;
    uint32_t expiryMs = kWorkerExpiryMs;
    int idleSeconds = 0;
    std::string user;
    std::string password;
    std::string script;
    int first = 5;
    std::string match;
    if (argc > 5 && std::strncmp(argv[5], "--", 2) != 0)
    {
        match = argv[5];
        first = 6;
    }
    for (int i = first; i + 1 < argc; i += 2)
    {
        if (std::strcmp(argv[i], "--timeout") == 0)
            timeoutMs = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--expiry") == 0)
            expiryMs = static_cast<uint32_t>(std::atol(argv[i + 1]));
        else if (std::strcmp(argv[i], "--idle") == 0)
            idleSeconds = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--user") == 0)
            user = argv[i + 1];
        else if (std::strcmp(argv[i], "--pass") == 0)
            password = argv[i + 1];
        else if (std::strcmp(argv[i], "--script") == 0)
            script = argv[i + 1];
        else
            return Usage();
    }
    if (count <= 0 || concurrency <= 0)
        return Usage();

    TWardlark monitor;
    monitor.AssignNewIdentity();
    monitor.DisplayName = "bench";
    monitor.Timeout = timeoutMs;
    TOptionsList options;
    if (kind == "tcp")
    {
        const size_t colon = target.rfind(':');
        if (colon == std::string::npos)
            return Usage();
        monitor.Type = mtCustom;
        options.WriteString(mo::kHost, target.substr(0, colon));
        options.WriteString(mo::kPort, target.substr(colon + 1));
    }
    else if (kind == "ping")
    {
        monitor.Type = mtPing;
        options.WriteString(mo::kHost, target);
    }
    else if (kind == "console")
    {
        monitor.Type = mtConsole;
        options.WriteString(mo::kCommandLine, target);
    }
    else if (kind == "http" || kind == "https")
    {
        monitor.Type = mtHTTP;
        options.WriteString(mo::kURL, target);
        options.WriteString(mo::kRequestType, "GET");
        options.WriteBool(mo::kUseSSL, kind == "https");
        options.WriteString(mo::kContentFilter, match);
    }
    else if (kind == "ftp" || kind == "pop3" || kind == "imap" || kind == "smtp")
    {
        monitor.Type = kind == "ftp" ? mtFTP : kind == "pop3" ? mtPOP3 : kind == "imap" ? mtIMAP : mtSMTP;
        if (!LoginOptions(kind, target, options))
            return Usage();
    }
    else if (kind == "telnet" || kind == "ssh" || kind == "sftp")
    {
        // kind://HOST:PORT[/PATH]
        const std::string prefix = kind + "://";
        if (target.compare(0, prefix.size(), prefix) != 0)
            return Usage();
        const std::string rest = target.substr(prefix.size());
        const size_t slash = rest.find('/');
        const std::string address = rest.substr(0, slash);
        const size_t colon = address.rfind(':');
        if (colon == std::string::npos)
            return Usage();
        monitor.Type = kind == "sftp" ? mtSFTP : mtTelnet;
        options.WriteString(mo::kHost, address.substr(0, colon));
        options.WriteString(mo::kPort, address.substr(colon + 1));
        options.WriteString(mo::kUser, user);
        options.WritePassword(mo::kPass, password);
        options.WriteString(mo::kContentFilter, match);
        if (kind == "sftp" && slash != std::string::npos)
        {
            options.WriteString(mo::kAction, "Download");
            options.WriteString(mo::kServerFile, rest.substr(slash));
        }
        if (kind == "ssh")
            options.WriteBool(mo::kUseSSH, true);
        if (!script.empty())
        {
            options.WriteBool(mo::kExecuteScript, true);
            options.WriteString(mo::kScriptText, script);
        }
    }
    else
        return Usage();
    monitor.TypeOptions[static_cast<size_t>(monitor.Type)] = options.Text();

    char folderPattern[] = "/tmp/wardlark-checkbench-XXXXXX";
    const std::string dataFolder = std::string(mkdtemp(folderPattern)) + "/";

    THeadlessLoop loop;
    TOptionsSnapshot globalOptions;
    std::vector<std::unique_ptr<TMonitorThread>> workers;
    std::vector<TMonitorThread*> idle;
    int started = 0;
    int finished = 0;
    int failed = 0;
    std::string firstFailure;
    size_t peakWorkers = 0;
    long peakThreads = 0;

    // Every check is of a monitor of its own, as in a real list: each has its own log file.
    const auto startOne = [&]
    {
        monitor.AssignNewIdentity();
        while (!idle.empty())
        {
            TMonitorThread* worker = idle.back();
            idle.pop_back();
            if (worker->AssignMonitor(monitor, "", "", "", "") == kAssignAccepted)
            {
                ++started;
                return;
            }
        }
        auto worker = std::make_unique<TMonitorThread>(loop, dataFolder, expiryMs);
        worker->SetGlobalOptions(&globalOptions);
        worker->OnCheckDone = [&](TMonitorThread& from, TWardlark& result)
        {
            idle.push_back(&from);
            ++finished;
            if (result.Status != msOK)
            {
                ++failed;
                if (firstFailure.empty())
                    firstFailure = result.Reason;
            }
        };
        worker->AssignMonitor(monitor, "", "", "", "");
        workers.push_back(std::move(worker));
        ++started;
    };

    const long baselineRss = StatusField("VmRSS:");
    const double cpuBefore = CpuSeconds();
    const long switchesBefore = ContextSwitches();
    const Clock::time_point begin = Clock::now();
    Clock::time_point nextSample = begin;
    while (started < std::min(count, concurrency))
        startOne();
    loop.RunUntil(
        [&]
        {
            while (started < count && started - finished < concurrency)
                startOne();
            peakWorkers = std::max(peakWorkers, workers.size());
            // Sampled, so that reading /proc does not weigh on the CPU measured.
            if (Clock::now() >= nextSample)
            {
                peakThreads = std::max(peakThreads, StatusField("Threads:"));
                nextSample = Clock::now() + std::chrono::milliseconds(100);
            }
            return finished == count;
        },
        24 * 3600 * 1000);
    const double wall = std::chrono::duration<double>(Clock::now() - begin).count();
    const double cpu = CpuSeconds() - cpuBefore;
    const long switches = ContextSwitches() - switchesBefore;
    const long peakRss = StatusField("VmHWM:");

    std::printf("%s %s: %d checks, concurrency %d\n", kind.c_str(), target.c_str(), count, concurrency);
    std::printf("wall time        %.3f s (%.0f checks/s)\n", wall, count / wall);
    std::printf("CPU              %.3f s, %.3f ms per check\n", cpu, cpu * 1000.0 / count);
    std::printf("context switches %ld, %.2f per check\n", switches, static_cast<double>(switches) / count);
    std::printf("failed checks    %d%s%s\n", failed, failed > 0 ? ", first: " : "", firstFailure.c_str());
    std::printf("workers          %zu (peak threads %ld)\n", peakWorkers, peakThreads);
    std::printf("RSS              baseline %ld KiB, peak %ld KiB, %.1f KiB per check in flight\n", baselineRss, peakRss,
                static_cast<double>(peakRss - baselineRss) / std::min(count, concurrency));

    if (idleSeconds > 0)
    {
        const double idleBefore = CpuSeconds();
        loop.RunUntil([] { return false; }, idleSeconds * 1000);
        const double idleCpu = CpuSeconds() - idleBefore;
        std::printf("idle pool        %zu workers, %.3f s CPU in %d s (%.3f %% of one core)\n", workers.size(), idleCpu,
                    idleSeconds, 100.0 * idleCpu / idleSeconds);
    }

    // Free expired workers once a second, as the scheduler does, until the pool is empty.
    const Clock::time_point drainStart = Clock::now();
    loop.RunUntil(
        [&]
        {
            std::erase_if(idle, [](const TMonitorThread* worker) { return worker->State() == wsExpired; });
            std::erase_if(workers, [](const auto& worker) { return worker->State() == wsExpired; });
            return workers.empty();
        },
        static_cast<int>(expiryMs) + 10000);
    std::printf("pool after expiry %zu workers (%.1f s)\n", workers.size(),
                std::chrono::duration<double>(Clock::now() - drainStart).count());
    std::string cleanup = "rm -rf '" + dataFolder + "'";
    if (std::system(cleanup.c_str()) != 0)
        std::fprintf(stderr, "could not remove %s\n", dataFolder.c_str());
    return failed == 0 && workers.empty() ? 0 : 1;
}
