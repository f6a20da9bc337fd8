#pragma once

#include <atomic>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace wardlark
{

// The watchdog: every five seconds it looks for a running monitoring program of its own
// installation and user and, when there is none, starts "Wardlark /service" from its own
// folder. Nothing is started while that file is missing. Every error is swallowed and the
// loop goes on; programs it started and that have ended are reaped, so none is left a zombie.
//
// Thread safety: Start, Terminate and WaitFor are called by the owner's thread; the loop runs
// on a thread of its own.
class TWatchdogThread
{
public:
    // `programFolder` (with "/") holds the monitoring program; `periodMs` is the wait between
    // two looks.
    explicit TWatchdogThread(std::string programFolder, int periodMs = 5000);
    ~TWatchdogThread();
    TWatchdogThread(const TWatchdogThread&) = delete;
    TWatchdogThread& operator=(const TWatchdogThread&) = delete;

    // Creates the thread; it runs at once. Throws std::system_error when it cannot be made.
    void Start();
    // Asks the loop to end; it ends within a 50 ms step of its wait.
    void Terminate() { terminated_ = true; }
    // Waits for the thread to end.
    void WaitFor();

    // Programs started so far (for the log of the tests).
    int StartedCount() const { return started_; }

private:
    void Execute();
    // One look: the processes found, and a start when there is none.
    void Check();

    std::string programFolder_;
    int periodMs_;
    std::atomic<bool> terminated_{false};
    std::atomic<int> started_{0};
    std::vector<std::string> found_; // the process search's list, loop thread only
    std::thread thread_;
};

// Starts `path` with `parameters` (one argument each) in `folder` (else the program's own
// folder) as a child in a session of its own, standard input, output and error on /dev/null,
// no descriptor inherited. Returns the new process's identifier, or 0 when the file does not
// exist or the start failed.
pid_t StartProgram(const std::string& path, const std::vector<std::string>& parameters, const std::string& folder);

// Reaps every child that has ended; returns how many were reaped.
int ReapChildren();

} // namespace wardlark
