/*
 * Carries calls from any thread to the main thread. THeadlessLoop keeps a locked queue fed by
 * Queue and Synchronize, and a timer map used only on the main thread; Run and RunUntil drain both
 * through RunOnce. TMainThreadCaller queues each call with a record that Cancel can mark, which
 * releases the waiter and makes the late call do nothing. TMainThreadEvents batches posted events
 * into one queued Drain, whose shared state outlives the object.
 */
#include "support/unitMainThread.h"

#include <algorithm>
#include <vector>

namespace wardlark
{

using Clock = std::chrono::steady_clock;

namespace
{

// States of TWaiter::done; waiters loop while it is kDoneWaiting, since condition waits can wake
// spuriously.
constexpr int kDoneWaiting = 0;
constexpr int kDoneRan = 1;
constexpr int kDoneRefused = 2;

} // namespace

void RunDispatchedCall(const TMainThreadCall& call)
{
    try
    {
        call();
    }
    catch (...)
    {
        // No exception crosses the dispatcher.
    }
}

THeadlessLoop::THeadlessLoop() : mainThread_(std::this_thread::get_id())
{
}

THeadlessLoop::~THeadlessLoop()
{
    Shutdown();
}

bool THeadlessLoop::IsMainThread() const
{
    return std::this_thread::get_id() == mainThread_;
}

bool THeadlessLoop::Queue(TMainThreadCall call)
{
    {
        TMutexLock guard(lock_);
        if (shutdown_)
            return false;
        queue_.push_back({std::move(call), nullptr});
    }
    // Notified after unlocking, so the woken main thread does not block at once on lock_.
    wake_.notify_one();
    return true;
}

bool THeadlessLoop::Synchronize(TMainThreadCall call)
{
    // Queuing here would make the main thread wait for itself.
    if (IsMainThread())
    {
        RunDispatchedCall(call);
        return true;
    }
    auto waiter = std::make_shared<TWaiter>();
    TMutexLock guard(lock_);
    // Checked under the lock Shutdown takes, so the call is either refused here or found in the
    // queue and refused by Shutdown.
    if (shutdown_)
        return false;
    queue_.push_back({std::move(call), waiter});
    wake_.notify_one();
    while (waiter->done == kDoneWaiting)
        guard.Wait(waiter->finished);
    return waiter->done == kDoneRan;
}

TTimerId THeadlessLoop::AddTimer(int intervalMs, TMainThreadCall tick)
{
    // Ids only grow, so an id is never reused and removing it twice does nothing.
    const TTimerId id = nextTimer_++;
    timers_[id] = {std::max(intervalMs, 1), std::move(tick), Clock::now() + std::chrono::milliseconds(intervalMs)};
    return id;
}

void THeadlessLoop::RemoveTimer(TTimerId id)
{
    timers_.erase(id);
}

void THeadlessLoop::RunOnce(Clock::time_point deadline)
{
    std::deque<TPending> work;
    {
        TMutexLock guard(lock_);
        // Swapped out whole so the calls run without the lock; calls they queue wait for the next
        // pass.
        work.swap(queue_);
    }
    for (auto& pending : work)
    {
        RunDispatchedCall(pending.call);
        if (pending.waiter)
        {
            TMutexLock guard(lock_);
            pending.waiter->done = kDoneRan;
            pending.waiter->finished.notify_one();
        }
    }

    bool ranTimer = false;
    std::vector<TTimerId> due;
    // Due timers are collected first because a tick may add or remove timers.
    for (const auto& [id, timer] : timers_)
        if (timer.due <= Clock::now())
            due.push_back(id);
    for (const TTimerId id : due)
    {
        auto found = timers_.find(id);
        if (found == timers_.end())
            continue; // removed by an earlier tick
        // Copied so that a tick removing its own timer does not free the function it runs; the
        // entry is then looked up again and, if still present, rescheduled from the end of the
        // run.
        const TMainThreadCall tick = found->second.tick;
        RunDispatchedCall(tick);
        ranTimer = true;
        found = timers_.find(id);
        if (found != timers_.end())
            found->second.due = Clock::now() + std::chrono::milliseconds(found->second.intervalMs);
    }
    // After any work the caller loops again, since that work may have queued more.
    if (!work.empty() || ranTimer)
        return;

    Clock::time_point wakeAt = deadline;
    for (const auto& entry : timers_)
        wakeAt = std::min(wakeAt, entry.second.due);
    TMutexLock guard(lock_);
    // Sleeps until a call, Quit or Shutdown arrives or the earliest timer or deadline comes; false
    // from WaitUntil means that time came.
    while (queue_.empty() && !quit_ && !shutdown_)
        if (!guard.WaitUntil(wake_, wakeAt))
            return;
}

void THeadlessLoop::Run()
{
    for (;;)
    {
        {
            TMutexLock guard(lock_);
            if (quit_ || shutdown_)
            {
                // Cleared so a later Run waits for its own Quit; shutdown_ stays set.
                quit_ = false;
                return;
            }
        }
        RunOnce(Clock::now() + std::chrono::hours(1));
    }
}

bool THeadlessLoop::RunUntil(const std::function<bool()>& done, int timeoutMs)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done())
    {
        const Clock::time_point now = Clock::now();
        // done() is asked once more, so a condition met in the last pass still counts.
        if (now >= deadline)
            return done();
        // Conditions may change on other threads without waking the loop: look again often.
        RunOnce(std::min(deadline, now + std::chrono::milliseconds(5)));
    }
    return true;
}

void THeadlessLoop::Quit()
{
    {
        TMutexLock guard(lock_);
        quit_ = true;
    }
    wake_.notify_all();
}

void THeadlessLoop::Shutdown()
{
    {
        TMutexLock guard(lock_);
        shutdown_ = true;
        // Each waiter still queued is marked refused and woken, so its Synchronize returns false.
        for (auto& pending : queue_)
            if (pending.waiter)
            {
                pending.waiter->done = kDoneRefused;
                pending.waiter->finished.notify_one();
            }
        queue_.clear();
    }
    wake_.notify_all();
}

size_t THeadlessLoop::PendingCalls() const
{
    TMutexLock guard(lock_);
    return queue_.size();
}

bool TMainThreadCaller::Call(const std::function<void()>& call)
{
    if (dispatcher_.IsMainThread())
    {
        try
        {
            call();
        }
        catch (...)
        {
        }
        return true;
    }
    auto pending = std::make_shared<TCall>();
    {
        TMutexLock guard(lock_);
        if (closed_)
            return false;
        waiting_.push_back(pending);
    }
    // Queued rather than synchronised, so that Cancel can release the waiter: the queued call
    // then finds itself cancelled and touches nothing.
    const bool queued = dispatcher_.Queue(
        [pending, &call]
        {
            // The call runs under pending->lock, so Cancel waits for a call already running, and a
            // call reached after Cancel skips `call`, which may no longer exist.
            TMutexLock guard(pending->lock);
            if (pending->cancelled)
                return;
            try
            {
                call();
            }
            catch (...)
            {
            }
            pending->done = true;
            pending->finished.notify_one();
        });
    bool ran = false;
    {
        TMutexLock guard(pending->lock);
        while (queued && !pending->done && !pending->cancelled)
            guard.Wait(pending->finished);
        ran = pending->done;
        // Set on the way out so a call still queued skips `call` once Call has returned; woken by
        // Cancel with done false, Call returns false.
        pending->cancelled = true;
    }
    TMutexLock guard(lock_);
    std::erase(waiting_, pending);
    return ran;
}

void TMainThreadCaller::Cancel()
{
    TMutexLock guard(lock_);
    closed_ = true;
    for (const auto& pending : waiting_)
    {
        TMutexLock callGuard(pending->lock);
        pending->cancelled = true;
        pending->finished.notify_one();
    }
}

void TMainThreadCaller::Reopen()
{
    TMutexLock guard(lock_);
    closed_ = false;
}

TMainThreadEvents::TMainThreadEvents(IMainThreadDispatcher& dispatcher)
    : dispatcher_(dispatcher), shared_(std::make_shared<TShared>())
{
}

bool TMainThreadEvents::Post(TMainThreadCall event)
{
    {
        TMutexLock guard(shared_->lock);
        if (shared_->closed)
            return false;
        shared_->events.push_back(std::move(event));
        // Events posted while a drain is with the dispatcher ride along with it.
        if (shared_->drainQueued)
            return true;
        shared_->drainQueued = true;
    }
    // Outside the lock: a dispatcher on this very thread may run the call at once.
    if (dispatcher_.Queue([&dispatcher = dispatcher_, shared = shared_] { Drain(dispatcher, shared); }))
        return true;
    TMutexLock guard(shared_->lock);
    shared_->events.clear();
    shared_->drainQueued = false;
    return false;
}

void TMainThreadEvents::Drain(IMainThreadDispatcher& dispatcher, const std::shared_ptr<TShared>& shared)
{
    std::vector<TMainThreadCall> batch;
    {
        TMutexLock guard(shared->lock);
        batch.swap(shared->events);
    }
    for (TMainThreadCall& event : batch)
    {
        {
            TMutexLock guard(shared->lock);
            // Checked before each event, so Close stops a batch between events; running lets Close
            // on another thread wait for the event in progress.
            if (shared->closed)
                break;
            shared->running = true;
        }
        RunDispatchedCall(event);
        TMutexLock guard(shared->lock);
        shared->running = false;
        shared->finished.notify_all();
    }
    {
        TMutexLock guard(shared->lock);
        if (shared->closed || shared->events.empty())
        {
            shared->drainQueued = false;
            return;
        }
    }
    // Posted while this batch ran: a call of its own, so that other work of the main thread
    // is not held up behind a thread that keeps posting. The dispatcher outlives its users;
    // when it refuses, the events go with it.
    if (!dispatcher.Queue([&dispatcher, shared] { Drain(dispatcher, shared); }))
    {
        TMutexLock guard(shared->lock);
        shared->events.clear();
        shared->drainQueued = false;
    }
}

void TMainThreadEvents::Close()
{
    TMutexLock guard(shared_->lock);
    shared_->closed = true;
    shared_->events.clear();
    // On the main thread no event runs beside this call; elsewhere one may, and it may touch
    // what the owner is about to free.
    if (dispatcher_.IsMainThread())
        return;
    while (shared_->running)
        guard.Wait(shared_->finished);
}

bool TMainThreadEvents::Pending() const
{
    TMutexLock guard(shared_->lock);
    // drainQueued also covers events already swapped into a running batch.
    return !shared_->events.empty() || shared_->drainQueued;
}

} // namespace wardlark
