/*
 * Tests TQtDispatcher. Calls queued from worker threads run on the main thread, in posting order,
 * whenever its event loop is pumped. Synchronize blocks a worker until its call has run, but runs
 * the call at once on the main thread. An exception thrown inside a call goes no further, Shutdown
 * releases a waiting worker and refuses later calls, and timers repeat until they are removed.
 */
#include "ui/unitQtDispatcher.h"

#include "testWait.h"
#include "uiTestSupport.h"

#include <atomic>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>
#include <vector>

namespace wardlark
{
namespace
{

TEST(QtDispatcher, CallsFromWorkersRunOnTheMainThreadInPostingOrder)
{
    TQtDispatcher dispatcher;
    const std::thread::id mainThread = std::this_thread::get_id();
    std::vector<int> order;
    bool allOnMainThread = true;
    std::thread worker(
        [&]
        {
            for (int i = 0; i < 1000; ++i)
                ASSERT_TRUE(dispatcher.Queue(
                    [&, i]
                    {
                        allOnMainThread = allOnMainThread && std::this_thread::get_id() == mainThread;
                        order.push_back(i);
                    }));
            // A blocking call after them returns only once they all ran.
            ASSERT_TRUE(dispatcher.Synchronize([&] { order.push_back(-1); }));
        });
    // The main thread pumps until all 1001 calls have run; joining the worker first would block,
    // because its Synchronize waits for this loop.
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return order.size() == 1001; }));
    worker.join();
    EXPECT_TRUE(allOnMainThread);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(order[static_cast<size_t>(i)], i);
    EXPECT_EQ(order.back(), -1);
}

TEST(QtDispatcher, SynchronizeOnTheMainThreadRunsAtOnceAndExceptionsStayInside)
{
    TQtDispatcher dispatcher;
    EXPECT_TRUE(dispatcher.IsMainThread());
    int ran = 0;
    EXPECT_TRUE(dispatcher.Synchronize([&] { ++ran; }));
    EXPECT_EQ(ran, 1);
    // Synchronize still reports true when its call throws.
    EXPECT_TRUE(dispatcher.Synchronize([] { throw std::runtime_error("dropped"); }));
    ASSERT_TRUE(dispatcher.Queue([] { throw std::runtime_error("dropped"); }));
    ASSERT_TRUE(dispatcher.Queue([&] { ++ran; }));
    // A queued call that throws does not stop the next queued call from running.
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return ran == 2; }));
}

TEST(QtDispatcher, ShutdownReleasesAWaitingWorkerAndRefusesLaterCalls)
{
    TQtDispatcher dispatcher;
    std::atomic<int> result{-1};
    bool ran = false;
    std::thread worker([&] { result = dispatcher.Synchronize([&] { ran = true; }) ? 1 : 0; });
    // The worker's call is queued and it waits; the main thread never runs the loop.
    ASSERT_TRUE(test::WaitUntil([&] { return dispatcher.PendingCalls() == 1; }));
    EXPECT_EQ(result.load(), -1);
    dispatcher.Shutdown();
    worker.join();
    // After Shutdown, the waiting Synchronize returns false without running its call.
    EXPECT_EQ(result.load(), 0);
    EXPECT_FALSE(dispatcher.Queue([&] { ran = true; }));
    std::thread late([&] { result = dispatcher.Synchronize([&] { ran = true; }) ? 1 : 0; });
    late.join();
    EXPECT_EQ(result.load(), 0);
    // A short pump shows that no refused call was kept for later.
    test::ProcessEventsUntil([] { return false; }, 50);
    EXPECT_FALSE(ran);
}

TEST(QtDispatcher, TimersRepeatUntilRemovedEvenFromTheirOwnTick)
{
    TQtDispatcher dispatcher;
    int fast = 0;
    int selfRemoving = 0;
    const TTimerId fastTimer = dispatcher.AddTimer(1, [&] { ++fast; });
    TTimerId selfTimer = 0;
    selfTimer = dispatcher.AddTimer(1,
                                    [&]
                                    {
                                        if (++selfRemoving == 3)
                                            dispatcher.RemoveTimer(selfTimer);
                                    });
    // The fast timer keeps ticking long after the other removed itself at its third tick.
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return fast >= 20; }));
    EXPECT_EQ(selfRemoving, 3);
    dispatcher.RemoveTimer(fastTimer);
    const int stoppedAt = fast;
    // A short pump after the removal must add no ticks.
    test::ProcessEventsUntil([] { return false; }, 30);
    EXPECT_EQ(fast, stoppedAt);
}

} // namespace
} // namespace wardlark
