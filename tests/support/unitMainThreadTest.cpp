#include "support/unitMainThread.h"
#include "testBlocking.h"
#include "testWait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <vector>

using namespace wardlark;

namespace
{

// True when thread `tid` of this process sleeps on a futex (a lock or a condition) now.
bool SleepsInFutex(pid_t tid)
{
    std::ifstream state("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    return static_cast<bool>(state >> number) && number == SYS_futex;
}

TEST(HeadlessLoop, SynchronizeRunsOnTheMainThreadAndWaits)
{
    THeadlessLoop loop;
    std::atomic<int> results{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < 8; ++i)
        workers.emplace_back(
            [&]
            {
                bool onMain = false;
                EXPECT_TRUE(loop.Synchronize([&] { onMain = loop.IsMainThread(); }));
                EXPECT_TRUE(onMain); // the worker reads it only after the call returned
                ++results;
            });
    EXPECT_TRUE(loop.RunUntil([&] { return results == 8; }, 10000));
    for (auto& worker : workers)
        worker.join();
}

TEST(HeadlessLoop, SynchronizeOnTheMainThreadRunsAtOnceAndSwallowsErrors)
{
    THeadlessLoop loop;
    int ran = 0;
    EXPECT_TRUE(loop.Synchronize([&] { ++ran; }));
    EXPECT_EQ(ran, 1);
    EXPECT_TRUE(loop.Synchronize([] { throw std::runtime_error("not across"); }));
}

TEST(HeadlessLoop, QueuedCallsRunInOrder)
{
    THeadlessLoop loop;
    std::vector<int> order;
    std::thread poster(
        [&]
        {
            for (int i = 0; i < 100; ++i)
                loop.Queue([&order, i] { order.push_back(i); });
        });
    poster.join();
    EXPECT_TRUE(loop.RunUntil([&] { return order.size() == 100; }, 5000));
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(order[static_cast<size_t>(i)], i);
}

TEST(HeadlessLoop, ShutdownReleasesWaitersAndRefusesNewCalls)
{
    // A waiter whose call is queued is released with a refusal; one that comes after the
    // shutdown is refused at once.
    for (const bool queuedFirst : {true, false})
    {
        SCOPED_TRACE(queuedFirst ? "queued before the shutdown" : "after the shutdown");
        THeadlessLoop loop;
        if (!queuedFirst)
            loop.Shutdown();
        std::atomic<int> answered{0};
        std::atomic<bool> result{true};
        std::thread waiter(
            [&]
            {
                result = loop.Synchronize([] {});
                ++answered;
            });
        if (queuedFirst)
        {
            ASSERT_TRUE(test::WaitUntil([&] { return loop.PendingCalls() == 1; }));
            EXPECT_EQ(answered.load(), 0);
            loop.Shutdown();
            EXPECT_EQ(loop.PendingCalls(), 0u);
        }
        {
            test::TReturnsWithin guard("the waiter");
            waiter.join();
        }
        EXPECT_EQ(answered.load(), 1);
        EXPECT_FALSE(result);
        EXPECT_FALSE(loop.Queue([] {}));
    }
}

TEST(HeadlessLoop, RepeatingTimerAndRemovalFromItsOwnTick)
{
    THeadlessLoop loop;
    int ticks = 0;
    TTimerId id = 0;
    id = loop.AddTimer(10,
                       [&]
                       {
                           if (++ticks == 3)
                               loop.RemoveTimer(id);
                       });
    // A second timer of the same interval keeps time: once it has ticked five times more than
    // the first one may, a removal that did not take would have shown.
    int witness = 0;
    loop.AddTimer(10, [&] { ++witness; });
    EXPECT_TRUE(loop.RunUntil([&] { return witness >= 8; }, test::kWaitMs));
    EXPECT_EQ(ticks, 3);
}

TEST(HeadlessLoop, QuitEndsRun)
{
    THeadlessLoop loop;
    std::thread quitter([&] { loop.Queue([&] { loop.Quit(); }); });
    {
        test::TReturnsWithin guard("Run");
        loop.Run();
    }
    quitter.join();
}

// Events a thread posts without waiting run on the main thread in posting order, and those
// posted before the main thread comes round cost the dispatcher one call, not one each.
TEST(MainThreadEvents, RunInOrderOneDispatcherCallPerBatch)
{
    THeadlessLoop loop;
    TMainThreadEvents events(loop);
    std::vector<int> order;
    bool offMain = false;
    std::thread poster(
        [&]
        {
            for (int i = 0; i < 100; ++i)
                EXPECT_TRUE(events.Post(
                    [&order, i, &loop, &offMain]
                    {
                        offMain = offMain || !loop.IsMainThread();
                        order.push_back(i);
                    }));
        });
    poster.join();
    EXPECT_EQ(loop.PendingCalls(), 1u);
    EXPECT_TRUE(events.Pending());
    EXPECT_TRUE(loop.RunUntil([&] { return !events.Pending(); }, test::kWaitMs));
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(order[static_cast<size_t>(i)], i);
    EXPECT_FALSE(offMain);
}

// After Close no event of the channel runs: neither those queued before (which may refer to an
// owner that is gone) nor later ones, and one that throws does not stop those after it.
TEST(MainThreadEvents, CloseDropsWhatHasNotRun)
{
    THeadlessLoop loop;
    auto events = std::make_unique<TMainThreadEvents>(loop);
    int ran = 0;
    std::thread poster(
        [&]
        {
            events->Post([] { throw std::runtime_error("dropped on the main thread"); });
            events->Post([&ran] { ++ran; });
        });
    poster.join();
    EXPECT_TRUE(loop.RunUntil([&] { return !events->Pending(); }, test::kWaitMs));
    EXPECT_EQ(ran, 1);

    std::thread late([&] { events->Post([&ran] { ++ran; }); });
    late.join();
    events.reset(); // closes on the main thread with the drain still queued
    EXPECT_TRUE(loop.RunUntil([&] { return loop.PendingCalls() == 0; }, test::kWaitMs));
    EXPECT_EQ(ran, 1);

    TMainThreadEvents closed(loop);
    closed.Close();
    EXPECT_FALSE(closed.Post([&ran] { ++ran; }));
    EXPECT_EQ(loop.PendingCalls(), 0u);
}

// Closed from another thread while one of its events runs, the channel waits for that event:
// the owner freed next may be what the event uses. The event ends only once the closing
// thread sleeps in the wait.
TEST(MainThreadEvents, CloseElsewhereWaitsForTheRunningEvent)
{
    THeadlessLoop loop;
    TMainThreadEvents events(loop);
    std::atomic<bool> inEvent{false};
    std::atomic<pid_t> closer{0};
    std::atomic<bool> eventEnded{false};
    std::atomic<bool> endedBeforeClose{false};
    events.Post(
        [&]
        {
            inEvent = true;
            test::WaitUntil([&] { return closer != 0 && SleepsInFutex(closer); });
            eventEnded = true;
        });
    std::thread closing(
        [&]
        {
            test::WaitUntil([&] { return inEvent.load(); });
            closer = test::CurrentThreadId();
            events.Close();
            endedBeforeClose = eventEnded.load();
        });
    EXPECT_TRUE(loop.RunUntil([&] { return eventEnded.load(); }, 2 * test::kWaitMs));
    closing.join();
    EXPECT_TRUE(endedBeforeClose);
}

} // namespace
