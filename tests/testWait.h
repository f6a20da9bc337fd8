#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace wardlark::test
{

// How long a test waits for a state it expects before it gives up: far longer than any state
// takes to arrive on a loaded machine, far shorter than CTest's time-out.
inline constexpr int kWaitMs = 10000;

// Looks at `done` until it answers true or `timeoutMs` has passed; returns its last answer.
// The pause between two looks starts at a millisecond and grows to ten, so a state that is
// there at once costs nothing and a long wait leaves the CPU to the threads that bring it.
// For a state that needs the main thread, use THeadlessLoop::RunUntil instead.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = kWaitMs);

// The threads of this process (the entries of /proc/self/task).
std::size_t ThreadCount();

// Waits until this process has at most `count` threads. A thread that pthread_join has
// already returned for may still be listed for a moment while the kernel finishes its exit,
// so a count taken right after a join can be one too high on a loaded machine; a thread that
// really runs on keeps the count up and the wait fails. Returns the last count.
std::size_t WaitForThreadCount(std::size_t count, int timeoutMs = kWaitMs);

// The open file descriptors of this process (the entries of /proc/self/fd).
std::size_t DescriptorCount();

// Waits until this process has at most `count` open descriptors. A test server closes the
// far end of a connection on its own thread, a moment after the client has gone, so a count
// taken at once can be one too high; a descriptor that really leaked keeps the count up and
// the wait fails. Returns the last count.
std::size_t WaitForDescriptorCount(std::size_t count, int timeoutMs = kWaitMs);

// The child processes of this process, of whichever thread started them (the process ids
// listed in /proc/self/task/*/children). A child that has exited but was not reaped yet is
// still counted: it is a zombie that someone forgot to wait for.
std::size_t ChildProcessCount();

// Waits until this process has at most `count` child processes. Returns the last count.
std::size_t WaitForChildProcessCount(std::size_t count, int timeoutMs = kWaitMs);

// A watch over a call that can only fail by never returning (a shutdown that waits for a
// thread, a join, a call that only an abort ends): when the guard still lives `timeoutMs`
// after it was made, the test fails naming `what` and the process ends, at once and with a
// reason instead of at CTest's time-out.
//
//   {
//       test::TReturnsWithin guard("the shutdown");
//       project.reset();
//   }
class TReturnsWithin
{
public:
    explicit TReturnsWithin(std::string what, int timeoutMs = 3 * kWaitMs);
    ~TReturnsWithin();
    TReturnsWithin(const TReturnsWithin&) = delete;
    TReturnsWithin& operator=(const TReturnsWithin&) = delete;

private:
    std::mutex lock_;
    std::condition_variable returned_;
    bool done_ = false;
    std::thread watch_;
};

} // namespace wardlark::test
