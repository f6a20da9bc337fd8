#include "testBlocking.h"

#include "support/unitAbortToken.h"
#include "testWait.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace wardlark::test
{

namespace
{

// How long the call may take to return once the abort was raised.
constexpr int kReturnAfterAbortMs = 30000;

bool IsPollCall(long number)
{
#ifdef SYS_poll
    if (number == SYS_poll)
        return true;
#endif
    return number == SYS_ppoll;
}

bool IsSleepCall(long number)
{
    return number == SYS_nanosleep || number == SYS_clock_nanosleep;
}

// The number of the system call thread `tid` sleeps in, or -1 while it runs (or is gone).
long BlockingCall(pid_t tid)
{
    // The first field is the number of the system call the thread sleeps in, or "running".
    std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
    std::string first;
    if (!(file >> first) || first.empty() || first.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return std::stol(first);
}

} // namespace

pid_t CurrentThreadId()
{
    return static_cast<pid_t>(syscall(SYS_gettid));
}

bool IsBlockedInPoll(pid_t tid)
{
    const long call = BlockingCall(tid);
    return call >= 0 && IsPollCall(call);
}

bool IsBlockedInSleep(pid_t tid)
{
    const long call = BlockingCall(tid);
    return call >= 0 && IsSleepCall(call);
}

TAbortWhenBlocked::TAbortWhenBlocked(TAbortToken& token, std::function<bool()> ready, int timeoutMs)
    : TAbortWhenBlocked([&token] { token.Abort(); }, CurrentThreadId(), std::move(ready), timeoutMs)
{
}

TAbortWhenBlocked::TAbortWhenBlocked(std::function<void()> raise, pid_t tid, std::function<bool()> ready, int timeoutMs)
    : raise_(std::move(raise)), tid_(tid)
{
    thread_ = std::thread(
        [this, ready = std::move(ready), timeoutMs]
        {
            bool isReady = !ready;
            bool returned = false;
            const bool atState = WaitUntil(
                [&]
                {
                    {
                        std::lock_guard guard(lock_);
                        returned = returned_;
                    }
                    if (returned)
                        return true;
                    isReady = isReady || ready();
                    return isReady && (tid_ == 0 || IsBlockedInPoll(tid_));
                },
                timeoutMs);
            atState_ = atState && !returned;
            raise_();
            std::unique_lock guard(lock_);
            if (joining_.wait_for(guard, std::chrono::milliseconds(kReturnAfterAbortMs), [this] { return joined_; }))
                return;
            ADD_FAILURE() << "the blocked call did not return within " << kReturnAfterAbortMs << " ms after the abort";
            std::fflush(stdout);
            std::fflush(stderr);
            // The call blocks on: the test would otherwise wait for CTest's time-out.
            std::_Exit(EXIT_FAILURE);
        });
}

TAbortWhenBlocked::~TAbortWhenBlocked()
{
    Join();
}

bool TAbortWhenBlocked::Join()
{
    {
        std::lock_guard guard(lock_);
        joined_ = true;
        // Joined by the watched thread itself: its call has returned, it can no longer block.
        if (tid_ != 0 && CurrentThreadId() == tid_)
            returned_ = true;
    }
    joining_.notify_all();
    if (thread_.joinable())
        thread_.join();
    return atState_;
}

} // namespace wardlark::test
