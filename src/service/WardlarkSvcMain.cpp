// The watchdog service: keeps the monitoring program beside it running (see
// WardlarkSvcThread.h) until SIGTERM or SIGINT, which stop the watchdog in order.
//
//   WardlarkSvc [--pid-file PATH]
//
// With --pid-file the program holds PATH locked and writes its process identifier into it
// while it runs; a second watchdog on the same file ends at once with status 1.
#include "service/WardlarkSvcThread.h"
#include "support/unitKeypoint.h"
#include "support/unitSystem.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

using namespace wardlark;

namespace
{

constexpr int32_t kKeypointCapacity = 1000;
constexpr uint32_t kKeypointFlushMs = 300000;

// Opens, locks and fills the pid file; -1 when another watchdog holds it or it cannot be made.
int ClaimPidFile(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kPrivateFileMode);
    if (fd < 0)
    {
        std::fprintf(stderr, "WardlarkSvc: cannot open %s: %s\n", path.c_str(), std::strerror(errno));
        return -1;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0)
    {
        std::fprintf(stderr, "WardlarkSvc: another watchdog holds %s\n", path.c_str());
        close(fd);
        return -1;
    }
    const std::string text = std::to_string(getpid()) + "\n";
    if (ftruncate(fd, 0) != 0 || pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
    {
        std::fprintf(stderr, "WardlarkSvc: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

int main(int argc, char** argv)
{
    std::string pidFile;
    for (int i = 1; i < argc; ++i)
    {
        const std::string argument = argv[i];
        if (argument == "--pid-file" && i + 1 < argc)
            pidFile = argv[++i];
        else if (argument == "--help" || argument == "-h")
        {
            std::printf("Usage: WardlarkSvc [--pid-file PATH]\n"
                        "Keeps the program Wardlark beside it running: every five seconds, when no Wardlark\n"
                        "of this user runs from this folder, it starts \"Wardlark /service\". Ends on SIGTERM.\n");
            return 0;
        }
        else
        {
            std::fprintf(stderr, "WardlarkSvc: unknown argument %s\n", argument.c_str());
            return 2;
        }
    }

    // Termination signals are taken by this thread alone; the watchdog inherits the mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    InitKeypoints(ProgramPath() + ".key", kKeypointCapacity, kKeypointFlushMs);
    int pidFd = -1;
    if (!pidFile.empty() && (pidFd = ClaimPidFile(pidFile)) < 0)
    {
        FinishKeypoints();
        return 1;
    }
    int status = 0;
    try
    {
        TWatchdogThread watchdog(ProgramFolder());
        watchdog.Start();
        int received = 0;
        sigwait(&signals, &received);
        watchdog.Terminate();
        watchdog.WaitFor();
    }
    catch (const std::exception& error)
    {
        std::fprintf(stderr, "WardlarkSvc: the watchdog did not start: %s\n", error.what());
        status = 1;
    }
    FinishKeypoints();
    if (pidFd >= 0)
    {
        // Emptied, not removed: removing would let a new watchdog lock a new file while this
        // one still holds the old. Let go last, when nothing is left to do.
        (void)!ftruncate(pidFd, 0);
        close(pidFd);
    }
    return status;
}
