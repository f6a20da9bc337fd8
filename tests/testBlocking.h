#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace wardlark
{
class TAbortToken;
}

namespace wardlark::test
{

// The kernel's id of the calling thread.
pid_t CurrentThreadId();

// True when thread `tid` of this process sleeps in poll() or ppoll() at this moment: the wait
// every blocking network call (and the console runner) makes. Read from
// /proc/self/task/<tid>/syscall.
bool IsBlockedInPoll(pid_t tid);
// True when thread `tid` of this process sleeps in nanosleep() or clock_nanosleep() at this
// moment (a retry's pause, SleepMs).
bool IsBlockedInSleep(pid_t tid);

// Raises an abort from a thread of its own at a known state: once `ready` answers true (when
// given; a server's "the request has arrived") and then the watched thread sleeps in poll(),
// so the abort reaches a call that really blocks instead of one that has not started its wait
// yet. Both waits are bounded by `timeoutMs` together; when the state is not reached in time
// the abort is raised anyway, so that the test ends, and Join() answers false. A Join() on the
// watched thread before the state (its call returned without blocking) raises at once and
// answers false. The call must return once the abort is raised: when Join() has not come 30 s after
// it, the test fails and the process ends, instead of waiting for CTest's time-out.
//
//   TAbortToken abort;
//   socket.SetAbortToken(&abort);
//   test::TAbortWhenBlocked aborter(abort);
//   EXPECT_FALSE(socket.RecvString(-1) ...);
//   EXPECT_TRUE(aborter.Join());
class TAbortWhenBlocked
{
public:
    // Raises `token`; watches the thread that makes the object.
    explicit TAbortWhenBlocked(TAbortToken& token, std::function<bool()> ready = {}, int timeoutMs = 10000);
    // Calls `raise`; watches thread `tid`, or no thread when `tid` is 0 (then only `ready` counts).
    TAbortWhenBlocked(std::function<void()> raise, pid_t tid, std::function<bool()> ready = {}, int timeoutMs = 10000);
    // Joins.
    ~TAbortWhenBlocked();
    TAbortWhenBlocked(const TAbortWhenBlocked&) = delete;
    TAbortWhenBlocked& operator=(const TAbortWhenBlocked&) = delete;

    // Waits for the abort to have been raised; true when it was raised at the state asked for.
    bool Join();

private:
    std::function<void()> raise_;
    std::atomic<bool> atState_{false};
    const pid_t tid_;
    std::mutex lock_;
    std::condition_variable joining_;
    bool joined_ = false;   // guarded by lock_
    bool returned_ = false; // the watched thread joined; guarded by lock_
    std::thread thread_;
};

} // namespace wardlark::test
