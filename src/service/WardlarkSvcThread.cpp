/*
 * Runs the watchdog loop that restarts the monitoring program, along with the process helpers it
 * needs. Execute sleeps in 50 ms steps and reaps ended children after each step, then calls Check.
 * Check searches for running copies and calls StartProgram when it finds none. StartProgram forks
 * and executes the program, using a close-on-exec pipe so the parent learns whether the exec
 * failed. ReapChildren collects ended children without blocking.
 */
#include "service/WardlarkSvcThread.h"

#include "project/unitServiceControl.h"
#include "support/unitSystem.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace wardlark
{

namespace
{

// The step length bounds how long Terminate takes to end the loop and how often children are
// reaped.
constexpr int kStepMs = 50;

} // namespace

pid_t StartProgram(const std::string& path, const std::vector<std::string>& parameters, const std::string& folder)
{
    if (access(path.c_str(), F_OK) != 0)
        return 0;
    const std::string directory = !folder.empty() ? folder : ExtractFilePath(path);
    std::vector<std::string> arguments{path};
    arguments.insert(arguments.end(), parameters.begin(), parameters.end());
    // argv is built before fork, so the child needs no allocation.
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    int report[2];
    // On a successful exec, the close-on-exec write end closes and the parent's read returns 0. On
    // a failed exec, the child writes its errno into the pipe.
    if (pipe2(report, O_CLOEXEC) != 0)
        return 0;
    const pid_t child = fork();
    if (child < 0)
    {
        close(report[0]);
        close(report[1]);
        return 0;
    }
    if (child == 0)
    {
        // Only async-signal-safe calls from here on.
        setsid();
        // Signal masks are inherited across exec, so the mask that blocks SIGTERM and SIGINT is
        // cleared for the new program.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (chdir(directory.c_str()) != 0)
            (void)!chdir("/");
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0)
        {
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
        }
        // The write end is moved to descriptor 3 so that everything from 4 up can be closed. dup3
        // with O_CLOEXEC keeps it close-on-exec.
        if (report[1] != 3)
            dup3(report[1], 3, O_CLOEXEC);
        // If close_range fails, descriptors 4 to 65535 are closed one by one instead.
        if (close_range(4, ~0U, 0) != 0)
            for (int fd = 4; fd < 65536; ++fd)
                close(fd);
        execv(argv[0], argv.data());
        const int error = errno;
        (void)!write(3, &error, sizeof error);
        // _exit skips the exit handlers and stdio buffers copied from the parent.
        _exit(127);
    }
    close(report[1]);
    int error = 0;
    ssize_t got;
    // The read blocks until the exec succeeds or the child writes its error.
    while ((got = read(report[0], &error, sizeof error)) < 0 && errno == EINTR)
    {
    }
    close(report[0]);
    if (got == static_cast<ssize_t>(sizeof error))
    {
        // The exec failed: the child has ended or is about to; reap it now.
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR)
        {
        }
        return 0;
    }
    return child;
}

int ReapChildren()
{
    // Reaps any ended child of this process, not only those StartProgram made. It stops when
    // waitpid returns 0 (children still running) or fails with anything but EINTR.
    int reaped = 0;
    for (;;)
    {
        const pid_t pid = waitpid(-1, nullptr, WNOHANG);
        if (pid > 0)
        {
            ++reaped;
            continue;
        }
        if (pid < 0 && errno == EINTR)
            continue;
        return reaped;
    }
}

TWatchdogThread::TWatchdogThread(std::string programFolder, int periodMs)
    : programFolder_(WithTrailingDelimiter(programFolder)), periodMs_(periodMs)
{
}

TWatchdogThread::~TWatchdogThread()
{
    // The thread must end before the members it uses are destroyed, and it does so within one
    // step.
    Terminate();
    WaitFor();
}

void TWatchdogThread::Start()
{
    // A second Start while the thread runs does nothing.
    if (!thread_.joinable())
        thread_ = std::thread([this] { Execute(); });
}

void TWatchdogThread::WaitFor()
{
    if (thread_.joinable())
        thread_.join();
}

void TWatchdogThread::Execute()
{
    while (!terminated_)
    {
        // With the default 5000 ms period, this is up to 100 steps of 50 ms.
        for (int waited = 0; waited < periodMs_ && !terminated_; waited += kStepMs)
        {
            SleepMs(kStepMs);
            ReapChildren();
        }
        // A stop asked for during the wait ends the loop here: no program is started while the
        // service stops.
        if (terminated_)
            break;
        try
        {
            Check();
        }
        catch (...)
        {
            // Swallowed: the next look comes in five seconds.
        }
    }
    // Collects children that ended during the last step.
    ReapChildren();
}

void TWatchdogThread::Check()
{
    found_.clear();
    for (const pid_t pid : FindProgramProcesses(programFolder_, kMonitoringProgramName))
        found_.push_back(std::to_string(pid));
    if (!found_.empty())
        return;
    const std::string program = programFolder_ + kMonitoringProgramName;
    // started_ counts only successful starts; a missing program file or a failed exec returns 0.
    if (StartProgram(program, {kServiceSwitch}, programFolder_) > 0)
        ++started_;
}

} // namespace wardlark
