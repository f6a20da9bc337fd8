#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "support/unitThreadAnnotations.h"

namespace wardlark
{

// A std::mutex that Clang's thread-safety analysis knows as a capability, so that members
// declared GUARDED_BY(it) are checked. Lock it with TMutexLock.
class CAPABILITY("mutex") TMutex
{
public:
    TMutex() = default;
    TMutex(const TMutex&) = delete;
    TMutex& operator=(const TMutex&) = delete;

    void Lock() ACQUIRE() { mutex_.lock(); }
    void Unlock() RELEASE() { mutex_.unlock(); }
    // Tells the analysis that the caller holds the mutex (for code it cannot follow).
    void AssertHeld() const ASSERT_CAPABILITY(this) {}

private:
    friend class TMutexLock;
    std::mutex mutex_;
};

// Holds a TMutex from construction to destruction, and waits on condition variables with it.
// The waits release the mutex while they wait and hold it again when they return, as
// std::condition_variable's do; the analysis sees the mutex held throughout, which is what the
// code around a wait relies on. Write the condition as a loop around Wait, not as a predicate
// lambda: the analysis does not look into lambdas.
//
// Thread safety: one thread owns a lock object.
class SCOPED_CAPABILITY TMutexLock
{
public:
    explicit TMutexLock(TMutex& mutex) ACQUIRE(mutex) : lock_(mutex.mutex_) {}
    ~TMutexLock() RELEASE() = default;
    TMutexLock(const TMutexLock&) = delete;
    TMutexLock& operator=(const TMutexLock&) = delete;

    // Waits until notified (or woken spuriously).
    void Wait(std::condition_variable& condition) { condition.wait(lock_); }
    // Waits until notified, woken spuriously or `timeout` passed; false on the time-out.
    template <class Rep, class Period>
    bool WaitFor(std::condition_variable& condition, std::chrono::duration<Rep, Period> timeout)
    {
        return condition.wait_for(lock_, timeout) == std::cv_status::no_timeout;
    }
    // Waits until notified, woken spuriously or `deadline` came; false once it came.
    template <class Clock, class Duration>
    bool WaitUntil(std::condition_variable& condition, std::chrono::time_point<Clock, Duration> deadline)
    {
        return condition.wait_until(lock_, deadline) == std::cv_status::no_timeout;
    }

private:
    std::unique_lock<std::mutex> lock_;
};

} // namespace wardlark
