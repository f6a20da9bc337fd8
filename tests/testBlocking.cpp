#include "testBlocking.h"

#include "support/unitAbortToken.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

namespace wardlark::test
{

namespace
{

using TClock = std::chrono::steady_clock;

bool IsPollCall(long number)
{
#ifdef SYS_poll
    if (number == SYS_poll)
        return true;
#endif
    return number == SYS_ppoll;
}

} // namespace

pid_t CurrentThreadId()
{
    return static_cast<pid_t>(syscall(SYS_gettid));
}

bool IsBlockedInPoll(pid_t tid)
{
    // The first field is the number of the system call the thread sleeps in, or "running".
    std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
    std::string first;
    if (!(file >> first) || first.empty() || first.find_first_not_of("0123456789") != std::string::npos)
        return false;
    return IsPollCall(std::stol(first));
}

TAbortWhenBlocked::TAbortWhenBlocked(TAbortToken& token, std::function<bool()> ready, int timeoutMs)
    : TAbortWhenBlocked([&token] { token.Abort(); }, CurrentThreadId(), std::move(ready), timeoutMs)
{
}

TAbortWhenBlocked::TAbortWhenBlocked(std::function<void()> raise, pid_t tid, std::function<bool()> ready, int timeoutMs)
    : raise_(std::move(raise))
{
    thread_ = std::thread(
        [this, tid, ready = std::move(ready), timeoutMs]
        {
            const TClock::time_point deadline = TClock::now() + std::chrono::milliseconds(timeoutMs);
            bool isReady = !ready;
            while (TClock::now() < deadline)
            {
                isReady = isReady || ready();
                if (isReady && (tid == 0 || IsBlockedInPoll(tid)))
                {
                    atState_ = true;
                    break;
                }
                // The state is looked at every millisecond; the watched thread needs the CPU more.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            raise_();
        });
}

TAbortWhenBlocked::~TAbortWhenBlocked()
{
    Join();
}

bool TAbortWhenBlocked::Join()
{
    if (thread_.joinable())
        thread_.join();
    return atState_;
}

} // namespace wardlark::test
