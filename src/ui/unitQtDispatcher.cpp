/*
 * Runs calls and timer ticks on the creating thread by routing them through Qt's event loop. Post
 * appends to queue_ under lock_ and keeps at most one Drain event pending. Drain takes the whole
 * queue and runs it in order, then wakes any Synchronize caller waiting on the call's TWaiter.
 * Shutdown refuses later posts and wakes waiters as refused. Timers are single-shot QTimers keyed
 * by id in timers_, used only on the main thread.
 */
#include "ui/unitQtDispatcher.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>

namespace wardlark
{

namespace
{

// These are the values of TWaiter::done; Synchronize returns true only for kDoneRan.
constexpr int kDoneWaiting = 0;
constexpr int kDoneRan = 1;
constexpr int kDoneRefused = 2;

} // namespace

TQtDispatcher::TQtDispatcher() : mainThread_(std::this_thread::get_id())
{
}

TQtDispatcher::~TQtDispatcher()
{
    Shutdown();
    for (auto& [id, timer] : timers_)
        delete timer.timer;
}

bool TQtDispatcher::IsMainThread() const
{
    return std::this_thread::get_id() == mainThread_;
}

bool TQtDispatcher::Post(TPending pending)
{
    bool postDrain = false;
    {
        TMutexLock guard(lock_);
        if (shutdown_)
            return false;
        queue_.push_back(std::move(pending));
        postDrain = !drainPosted_;
        drainPosted_ = true;
    }
    // Posting outside the lock: the event loop may run Drain at once on the main thread.
    if (postDrain)
        QMetaObject::invokeMethod(this, &TQtDispatcher::Drain, Qt::QueuedConnection);
    return true;
}

bool TQtDispatcher::Queue(TMainThreadCall call)
{
    return Post({std::move(call), nullptr});
}

bool TQtDispatcher::Synchronize(TMainThreadCall call)
{
    // On the main thread the call runs inline, because waiting would block the very thread that
    // runs Drain.
    if (IsMainThread())
    {
        RunDispatchedCall(call);
        return true;
    }
    auto waiter = std::make_shared<TWaiter>();
    if (!Post({std::move(call), waiter}))
        return false;
    TMutexLock guard(lock_);
    // done is written under lock_ by Drain or Shutdown, so the loop checks it again after each
    // wake.
    while (waiter->done == kDoneWaiting)
        guard.Wait(waiter->finished);
    return waiter->done == kDoneRan;
}

void TQtDispatcher::Drain()
{
    std::vector<TPending> work;
    {
        TMutexLock guard(lock_);
        work.swap(queue_);
        // This is cleared before the taken calls run, so a call posted meanwhile posts a fresh
        // Drain.
        drainPosted_ = false;
    }
    // The calls run outside lock_, so workers can keep posting. Calls already taken into work
    // still run, even if Shutdown comes meanwhile.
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
}

TTimerId TQtDispatcher::AddTimer(int intervalMs, TMainThreadCall tick)
{
    const TTimerId id = nextTimer_++;
    TTimer& entry = timers_[id];
    // An interval of zero or less becomes 1 ms.
    entry.intervalMs = std::max(intervalMs, 1);
    entry.tick = std::move(tick);
    entry.timer = new QTimer(this);
    // The timer is single-shot and Tick restarts it after each tick, so a long tick never has
    // timeouts pile up behind it.
    entry.timer->setSingleShot(true);
    entry.timer->setTimerType(Qt::CoarseTimer);
    // The lambda captures the id, not the entry. A removed timer's id is no longer in timers_, so
    // Tick ignores it.
    connect(entry.timer, &QTimer::timeout, this, [this, id] { Tick(id); });
    entry.timer->start(entry.intervalMs);
    return id;
}

void TQtDispatcher::RemoveTimer(TTimerId id)
{
    const auto found = timers_.find(id);
    if (found == timers_.end())
        return;
    // The timer may be the one whose tick is running: delete it once control is back in the
    // event loop.
    found->second.timer->stop();
    found->second.timer->deleteLater();
    timers_.erase(found);
}

void TQtDispatcher::Tick(TTimerId id)
{
    auto found = timers_.find(id);
    if (found == timers_.end())
        return;
    // A copy: the tick may remove its own timer.
    const TMainThreadCall tick = found->second.tick;
    RunDispatchedCall(tick);
    // The next interval counts from the end of this tick.
    found = timers_.find(id);
    if (found != timers_.end())
        found->second.timer->start(found->second.intervalMs);
}

void TQtDispatcher::Shutdown()
{
    TMutexLock guard(lock_);
    shutdown_ = true;
    for (auto& pending : queue_)
        if (pending.waiter)
        {
            pending.waiter->done = kDoneRefused;
            pending.waiter->finished.notify_one();
        }
    queue_.clear();
}

size_t TQtDispatcher::PendingCalls() const
{
    TMutexLock guard(lock_);
    return queue_.size();
}

} // namespace wardlark
