#include "testWait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define WARDLARK_HAS_TSAN 1
#endif
#endif
#ifndef WARDLARK_HAS_TSAN
#define WARDLARK_HAS_TSAN 0
#endif

namespace wardlark::test
{

namespace
{

using TClock = std::chrono::steady_clock;

// The entries of a folder under /proc/self.
std::size_t ListedEntries(const char* folder)
{
    std::size_t count = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        ++count;
    return count;
}

std::size_t ListedThreads()
{
    return ListedEntries("/proc/self/task");
}

} // namespace

bool WaitUntil(const std::function<bool()>& done, int timeoutMs)
{
    const TClock::time_point deadline = TClock::now() + std::chrono::milliseconds(timeoutMs);
    std::chrono::milliseconds pause(1);
    while (!done())
    {
        if (TClock::now() >= deadline)
            return done();
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(10));
    }
    return true;
}

std::size_t ThreadCount()
{
#if defined(__SANITIZE_THREAD__) || WARDLARK_HAS_TSAN
    // ThreadSanitizer starts a thread of its own with the first thread the process makes. It
    // is started here, so that a count taken before a test's first thread agrees with one
    // taken after it.
    static const bool started = []
    {
        const std::size_t before = ListedThreads();
        std::thread([] {}).join();
        WaitUntil([before] { return ListedThreads() <= before + 1; });
        return true;
    }();
    static_cast<void>(started);
#endif
    return ListedThreads();
}

std::size_t WaitForThreadCount(std::size_t count, int timeoutMs)
{
    std::size_t last = 0;
    WaitUntil(
        [&]
        {
            last = ThreadCount();
            return last <= count;
        },
        timeoutMs);
    return last;
}

std::size_t DescriptorCount()
{
    return ListedEntries("/proc/self/fd");
}

std::size_t WaitForDescriptorCount(std::size_t count, int timeoutMs)
{
    std::size_t last = 0;
    WaitUntil(
        [&]
        {
            last = DescriptorCount();
            return last <= count;
        },
        timeoutMs);
    return last;
}

std::size_t ChildProcessCount()
{
    std::size_t count = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end;
         it.increment(error))
    {
        std::FILE* file = std::fopen((it->path() / "children").c_str(), "r");
        if (file == nullptr)
            continue; // the thread ended meanwhile
        unsigned long pid = 0;
        while (std::fscanf(file, "%lu", &pid) == 1)
            ++count;
        std::fclose(file);
    }
    return count;
}

std::size_t WaitForChildProcessCount(std::size_t count, int timeoutMs)
{
    std::size_t last = 0;
    WaitUntil(
        [&]
        {
            last = ChildProcessCount();
            return last <= count;
        },
        timeoutMs);
    return last;
}

TReturnsWithin::TReturnsWithin(std::string what, int timeoutMs)
{
    watch_ = std::thread(
        [this, what = std::move(what), timeoutMs]
        {
            std::unique_lock guard(lock_);
            if (returned_.wait_for(guard, std::chrono::milliseconds(timeoutMs), [this] { return done_; }))
                return;
            ADD_FAILURE() << what << " did not return within " << timeoutMs << " ms";
            std::fflush(stdout);
            std::fflush(stderr);
            // Whatever blocks would keep the test until CTest's time-out.
            std::_Exit(EXIT_FAILURE);
        });
}

TReturnsWithin::~TReturnsWithin()
{
    {
        std::lock_guard guard(lock_);
        done_ = true;
    }
    returned_.notify_all();
    watch_.join();
}

} // namespace wardlark::test
